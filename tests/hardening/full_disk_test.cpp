// The built program writing until no more fits: under a file size limit
// (anywhere), and on a real tmpfs of a few pages mounted by the test (as
// root, where the sandbox allows it). The stream is write-back, so the
// failure shows at a buffer flush, part of whose bytes may have landed.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hardening/left_file.h"
#include "hardening/measured_process.h"
#include "support/process.h"

namespace kx::hardening {
namespace {

struct Room {
    long bytes;  // what the disk takes of the output
    int points;
    const char* where;
};

// 40 000 points make 165 376 bytes; 800 000 make 3.3 MB, more than the room
// and the stream's 1 MiB buffer together.
const Room kRooms[] = {
    {64 << 10, 40'000, "at the final flush, the whole file still in the buffer"},
    {1536 << 10, 800'000, "at a buffer flush in mid-run"},
};

// The room's input, and its clean conversion where nothing runs out.
struct Source {
    explicit Source(const Room& room) {
        // 240 points, 992 bytes a segment: the 1057th segment ends at exactly
        // 1 MiB, where the stream's buffer is full; a flush that stopped there
        // would leave a file that passes for a whole map if a later flush fails.
        test::write_file(dir / "map.kxa", polylines(room.points, 240));
        const Measured clean = run_measured({"map"}, dir.path());
        EXPECT_EQ(clean.status, 0);
        const std::string bytes = test::read_file(dir / "map.kxb");
        clean_bytes.assign(bytes.begin(), bytes.end());
        EXPECT_GT(static_cast<long>(bytes.size()),
                  room.bytes + (room.points > 100'000 ? 1 << 20 : 0));
    }
    // A link to the input from where the output is to go.
    void link_into(const std::string& where) const {
        ASSERT_EQ(symlink((dir / "map.kxa").c_str(), (where + "/map.kxa").c_str()), 0);
    }
    test::TempDir dir;
    std::vector<std::uint8_t> clean_bytes;
};

class FullDisk : public ::testing::Test {
  protected:
    // The run failed with the write messages and left no file, or one whose
    // every record is right up to its unfinished segment, and which
    // therefore checks as partial, never as valid.
    void expect_stopped_cleanly(const Measured& m, const std::string& dir,
                                const std::vector<std::uint8_t>& clean) {
        EXPECT_EQ(m.status, 1);
        EXPECT_EQ(m.err, "");
        const std::string messages =
            "\nError writing \"map.kxb\".\n\nWrite error on file map.kxb\n";
        ASSERT_GE(m.out.size(), messages.size());
        EXPECT_EQ(m.out.substr(m.out.size() - messages.size()), messages);
        bool exists = false;
        const std::string left = test::read_file(dir + "/map.kxb", &exists);
        if (exists) {
            EXPECT_FALSE(left.empty()) << "a failed run left an empty file";
            EXPECT_EQ(check_left_file({left.begin(), left.end()}, 1, &clean), "");
        }
    }
};

TEST_F(FullDisk, FileSizeLimit) {
    for (const Room& room : kRooms) {
        SCOPED_TRACE(room.where);
        const Source source(room);
        test::TempDir dir;
        source.link_into(dir.path());
        expect_stopped_cleanly(run_measured({"map"}, dir.path(), room.bytes), dir.path(),
                               source.clean_bytes);
    }
}

class SmallDisk {
  public:
    explicit SmallDisk(long bytes) {
        if (geteuid() != 0) {
            why_not = "not running as root";
        } else if (mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                         ("size=" + std::to_string(bytes)).c_str()) != 0) {
            why_not = std::string("mount refused: ") + std::strerror(errno);
        } else {
            mounted = true;
        }
    }
    ~SmallDisk() {
        if (mounted) umount2(dir.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    test::TempDir dir;
    bool mounted = false;
    std::string why_not;
};

TEST_F(FullDisk, SmallTmpfs) {
    for (const Room& room : kRooms) {
        SCOPED_TRACE(room.where);
        SmallDisk disk(room.bytes);
        if (!disk.mounted) {
            GTEST_SKIP() << "real full disk not tested: a small tmpfs cannot be mounted here ("
                         << disk.why_not << "); the file size limit test stands in for it";
        }
        // The input lives elsewhere: only the output fills the small disk.
        const Source source(room);
        source.link_into(disk.dir.path());
        expect_stopped_cleanly(run_measured({"map"}, disk.dir.path()), disk.dir.path(),
                               source.clean_bytes);
    }
}

}  // namespace
}  // namespace kx::hardening
