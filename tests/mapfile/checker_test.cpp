// The file checker's verdicts on small hand-damaged maps.
#include <unistd.h>

#include <cstdlib>

#include "writer_fixture.h"

namespace kx::mapfile {
namespace {

// Extends the writer fixture with a builder for a known-good map that the damage cases and the
// partial-file tests all start from.
class CheckerTest : public WriterTest {
  public:
    // Two finished segments: records at 32 and 76 (3 and 2 points).
    std::vector<std::uint8_t> two_segments() {
        // Layout that the damage offsets below rely on: a 32-byte header at 0, then the first
        // segment record at 32, 32 bytes plus 3 four-byte points, ending at 76. The second record
        // at 76 is 32 plus 2 points, so the file and the header length are 116.
        segment({{1.0, 1.0}, {1.1, 1.1}, {1.2, 1.2}});
        EXPECT_EQ(writer.end_segment(0), 0);
        segment({{2.0, 2.0}, {2.1, 2.1}});
        EXPECT_EQ(writer.end_segment(0), 0);
        return bytes();
    }
};

// One damage case: a label for the trace, a mutation applied to a copy of the good file, and the
// expected start of the checker's first message.
struct Damage {
    const char* name;
    void (*apply)(std::vector<std::uint8_t>&);
    std::string first_problem;
};

TEST_F(CheckerTest, ReportsEachKindOfDamageWithItsOffset) {
    const std::vector<std::uint8_t> good = two_segments();
    KxbSummary summary;
    // The undamaged file must give no problems at all, and its summary counts 2 segments and 3 + 2
    // = 5 points.
    ASSERT_TRUE(check_kxb(good, &summary).empty());
    EXPECT_EQ(summary.segments, 2);
    EXPECT_EQ(summary.points, 5);

    // Each message starts with the byte offset of the fault. 34 is the low length byte of the
    // record at 32, and 46 - 32 = 14 is not a multiple of 4. 38 is 32 + 6, the segment's box.
    // Writing 76 into byte 2 makes the header cover only the first segment, and the first
    // complaint is then about the header box at 6. Bytes 64 and 65 are the first point entry of
    // the first segment.
    const Damage cases[] = {
        {"unknown record type", [](auto& b) { b[76] = 9; },
         "76: lost sync: record type 9 is not a segment"},
        {"not starting with a header", [](auto& b) { b[0] = 2; },
         "0: expected a header record (type 1), found type 2"},
        {"truncated", [](auto& b) { b.resize(90); },
         "2: header length 116 runs past the end of the file (90 bytes remain)"},
        {"header length short of the file", [](auto& b) { b[2] = 76; }, "6: header box"},
        {"segment length off", [](auto& b) { b[34] = 46; },
         "34: segment length 46 is not 32 plus whole point entries"},
        {"segment box wrong", [](auto& b) { b[38] ^= 1; }, "38: segment box x 3601..4320"},
        {"header box wrong", [](auto& b) { b[10] ^= 1; }, "6: header box"},
        {"offset -32768",
         [](auto& b) {
             b[64] = 0x00;
             b[65] = 0x80;
         },
         "64: point offset of -32768 (never written)"},
        {"fixed word", [](auto& b) { b[24] = 5; }, "24: fixed word is 5, not 4"},
        {"reserved byte", [](auto& b) { b[33] = 1; }, "33: reserved byte is 1, not 0"},
        {"marker word", [](auto& b) { b[58] = 0; }, "58: marker word is 0xFF00, not 0xFFFF"},
    };
    // Every case damages a fresh copy, so faults never pile up. Only a prefix of the first problem
    // is compared, so a message may carry more detail after it.
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<std::uint8_t> b = good;
        d.apply(b);
        const auto problems = check_kxb(b);
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(problems[0].substr(0, d.first_problem.size()), d.first_problem);
    }
}

TEST_F(CheckerTest, EmptyFileAndEmptySectionAreValid) {
    EXPECT_TRUE(check_kxb({}).empty());
    writer.region(0).segment_image.marker_word() = 0xFFFF;
    ASSERT_EQ(writer.begin_segment(0, 2, 1.0, 1.0), 0);  // header and one record, no points
    // A segment closed with no points leaves just the header and one bare record, 64 bytes, and
    // the checker accepts that as well.
    ASSERT_EQ(writer.end_segment(0), 0);
    EXPECT_TRUE(check_kxb(bytes()).empty());
}

TEST_F(CheckerTest, RecognisesWhatAStoppedConversionLeaves) {
    two_segments();
    // The third segment begins at 116, straight after the two finished ones, which is the offset
    // named in the reason below.
    segment({{3.0, 3.0}, {3.1, 3.1}});  // begun, never ended
    KxbSummary summary;
    // An unfinished tail is not a problem. The summary flags it as partial and still counts it as
    // a third segment.
    EXPECT_TRUE(check_kxb(bytes(), &summary).empty());
    EXPECT_TRUE(summary.partial);
    EXPECT_EQ(summary.partial_reason,
              "unfinished segment at offset 116: a conversion stopped before finishing it");
    EXPECT_EQ(summary.segments, 3);

    // Stopped between finishing the segment record and updating the header.
    attach(0);
    // A fresh stream with the header flag cleared makes the writer write a new header, so the
    // second scenario starts from an empty file.
    writer.region(0).has_header = 0;
    two_segments();
    segment({{3.0, 3.0}});
    // Within end_segment the first write rewrites the segment record and the second rewrites the
    // header. Failing the second leaves a finished segment that the header does not count.
    streams[0]->fail_at[test::MemoryStream::WRITE] =
        streams[0]->calls[test::MemoryStream::WRITE] + 2;
    ASSERT_EQ(writer.end_segment(0), 1);
    EXPECT_TRUE(check_kxb(bytes(), &summary).empty());
    EXPECT_TRUE(summary.partial);
    EXPECT_EQ(summary.partial_reason.substr(0, 38), "segment at offset 116 is not counted i");
}

}  // namespace
}  // namespace kx::mapfile

namespace kx::mapfile {
namespace {

// A file on disk for FileSource, removed at the end.
class DiskFile {
  public:
    // mkstemp creates the file and fills in the XXXXXX part of the name. The bytes are written in
    // one call and must all land. The destructor unlinks the file.
    explicit DiskFile(const std::vector<std::uint8_t>& bytes) {
        char name[] = "/tmp/kx_source_XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    ~DiskFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Reads of every size, through a window smaller than many of them, give
// what the bytes hold.
TEST(FileSource, ReadsThroughItsWindowAsFromMemory) {
    // Each byte is i * 7 + 3 mod 256, so a read from a wrongly shifted position gives different
    // bytes unless the shift is a multiple of 256.
    std::vector<std::uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    DiskFile file(bytes);
    std::string error;
    // A 64-byte window is smaller than many of the reads below, which are up to 199 bytes. Those
    // reads must be served across several window refills.
    const auto source = FileSource::open(file.path(), error, 64);
    ASSERT_NE(source, nullptr) << error;
    MemorySource memory(bytes);
    EXPECT_EQ(source->size(), 5000);
    std::uint64_t seed = 99;
    for (int i = 0; i < 3000; ++i) {
        // A linear congruential step gives repeatable offsets from 0 to 5000, one past the end
        // included, and lengths from 0 to 199. Both buffers start zeroed, so bytes beyond what was
        // read still compare equal.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto offset = static_cast<std::int64_t>((seed >> 33) % 5001);
        const auto n = static_cast<std::int64_t>((seed >> 20) % 200);
        std::vector<std::uint8_t> a(200, 0), b(200, 0);
        ASSERT_EQ(source->read_at(offset, a.data(), n), memory.read_at(offset, b.data(), n));
        ASSERT_EQ(a, b) << offset << " " << n;
    }
    std::uint8_t byte;
    // A read that starts exactly at the end yields 0 bytes. Starting past the end is an error, -1.
    EXPECT_EQ(source->read_at(5000, &byte, 1), 0);
    EXPECT_EQ(source->read_at(5001, &byte, 1), -1);
}

TEST(FileSource, RefusesWhatIsNoFile) {
    std::string error;
    EXPECT_EQ(FileSource::open("/nonexistent/map.kxb", error), nullptr);
    // The error text is the system's description of the errno, here for a missing path and then
    // for a directory.
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(FileSource::open("/tmp", error), nullptr);
    EXPECT_EQ(error, "Is a directory");
}

TEST_F(CheckerTest, WalksAFileOnDiskLikeMemory) {
    two_segments();
    segment({{3.0, 3.0}, {3.1, 3.1}});  // left unfinished
    DiskFile file(bytes());
    std::string error;
    // A 40-byte window is smaller than the first segment record with its points (44 bytes), so
    // walking must cross window refills inside a record.
    const auto source = FileSource::open(file.path(), error, 40);
    ASSERT_NE(source, nullptr);
    KxbVisitor nothing;
    const KxbSummary disk = walk_kxb(*source, nothing);
    MemorySource memory(bytes());
    const KxbSummary mem = walk_kxb(memory, nothing);
    EXPECT_EQ(disk.segments, 3);
    EXPECT_EQ(disk.points, mem.points);
    EXPECT_EQ(disk.problems, 0);
    // The default visitor does nothing, so only the summaries are compared. The disk walk must see
    // the unfinished third segment just as the walk in memory does.
    EXPECT_EQ(disk.partial_reason, mem.partial_reason);
}

}  // namespace
}  // namespace kx::mapfile
