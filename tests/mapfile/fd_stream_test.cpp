// The write-back file stream must behave exactly like a plain file under any
// mix of appends, rewrites and reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "support/memory_stream.h"

namespace kx {
namespace {

// mkstemp reserves a unique name. The file is closed and unlinked at once so that callers can
// create it again with O_EXCL.
std::string temp_path() {
    char name[] = "/tmp/kx_stream_XXXXXX";
    int fd = mkstemp(name);
    ::close(fd);
    ::unlink(name);
    return name;
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FdOutput, MatchesAPlainFileUnderRandomOperations) {
    // Buffer capacities of 64 and 100, both small, and 4096, so appends and rewrites straddle
    // buffer boundaries at different alignments.
    for (std::size_t capacity : {64u, 100u, 4096u}) {
        SCOPED_TRACE(capacity);
        const std::string path = temp_path();
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        auto stream = make_fd_output(fd, capacity);
        test::MemoryStream model;
        std::uint64_t seed = capacity;
        auto rnd = [&seed](std::uint64_t n) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return (seed >> 33) % n;
        };
        // An in-memory model gets every operation too. After each step the stream's position must
        // equal the model's, and at the end the file must hold the model's bytes.
        for (int step = 0; step < 20000; ++step) {
            const auto size = static_cast<std::int64_t>(model.data.size());
            switch (rnd(6)) {
                case 0:
                    ASSERT_TRUE(stream->seek_end());
                    model.seek_end();
                    break;
                case 1: {
                    // Targets range over 0 to size inclusive, so a seek may land exactly at the
                    // end.
                    const auto to =
                        static_cast<std::int64_t>(rnd(static_cast<std::uint64_t>(size) + 1));
                    ASSERT_TRUE(stream->seek_set(to));
                    model.seek_set(to);
                    break;
                }
                case 2:
                case 3: {
                    // One write in three has 1 to 200 bytes. The rest have 4 to 32 in steps of 4.
                    std::vector<std::uint8_t> bytes(rnd(3) == 0 ? 1 + rnd(200) : 4 * (1 + rnd(8)));
                    for (auto& b : bytes) b = static_cast<std::uint8_t>(rnd(256));
                    ASSERT_TRUE(stream->write(bytes.data(), bytes.size()));
                    model.write(bytes.data(), bytes.size());
                    break;
                }
                case 4: {
                    std::vector<std::uint8_t> got(1 + rnd(80)), want(got.size());
                    const std::size_t n = stream->read(got.data(), got.size());
                    ASSERT_EQ(n, model.read(want.data(), want.size()));
                    got.resize(n);
                    want.resize(n);
                    ASSERT_EQ(got, want);
                    ASSERT_EQ(stream->at_eof(), model.at_eof());
                    break;
                }
                case 5:
                    // Flushes come rarely, about 1 step in 300, so the buffer mostly fills and
                    // drains on its own.
                    if (rnd(50) == 0) {
                        ASSERT_TRUE(stream->flush());
                    }
                    break;
            }
            ASSERT_EQ(stream->tell(), model.pos);
        }
        ASSERT_TRUE(stream->close());
        EXPECT_EQ(file_bytes(path), model.data);
        ::unlink(path.c_str());
    }
}

TEST(FdOutput, ReportsWritesThatCannotReachTheFile) {
    const std::string path = temp_path();
    { std::ofstream(path) << ""; }
    // The descriptor is opened read-only, so any attempt to put bytes into the file fails.
    int fd = ::open(path.c_str(), O_RDONLY);  // every write to it fails
    ASSERT_GE(fd, 0);
    auto stream = make_fd_output(fd, 64);
    const char bytes[40] = {};
    EXPECT_TRUE(stream->write(bytes, sizeof bytes));   // still in the buffer
    // 40 + 40 exceeds the 64-byte buffer, so the buffer must go to the file first, and that fails.
    EXPECT_FALSE(stream->write(bytes, sizeof bytes));  // needs the buffer out first
    EXPECT_FALSE(stream->flush());
    EXPECT_FALSE(stream->close());
    EXPECT_FALSE(stream->write(bytes, 4));  // closed
    ::unlink(path.c_str());
}

TEST(PosixFileSystem, CreatesExclusivelyAndRefusesDirectories) {
    PosixFileSystem fs;
    const std::string path = temp_path();
    std::unique_ptr<OutputStream> out;
    ASSERT_EQ(fs.create_exclusive(path, out), CreateResult::created);
    std::unique_ptr<OutputStream> again;
    EXPECT_EQ(fs.create_exclusive(path, again), CreateResult::exists);
    EXPECT_EQ(fs.create_exclusive("/nonexistent-dir/x.kxb", again), CreateResult::failed);
    EXPECT_EQ(fs.open_read("/tmp"), nullptr);
    EXPECT_NE(fs.open_read(path), nullptr);
    out->close();
    // Nothing was written, so the file is empty and removed, and opening it afterwards fails.
    fs.remove_if_empty(path);
    EXPECT_EQ(fs.open_read(path), nullptr);
}

}  // namespace
}  // namespace kx
