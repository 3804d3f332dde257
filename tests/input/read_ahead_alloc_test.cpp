// An allocation that fails on the read-ahead thread must reach the reader,
// which reports it and ends the input like any fatal read condition. This
// executable replaces the global allocation functions with ones that a test
// can make fail on every thread but its own, so it runs on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "input/reader.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/read_ahead.h"

namespace {

std::atomic<bool> g_fail_other_threads{false};
std::thread::id g_allowed_thread;

}  // namespace

void* operator new(std::size_t size) {
    if (g_fail_other_threads.load(std::memory_order_acquire) &&
        std::this_thread::get_id() != g_allowed_thread) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kx::input {
namespace {

// Allocations fail on every other thread while it lives.
class OtherThreadsCannotAllocate {
  public:
    OtherThreadsCannotAllocate() {
        g_allowed_thread = std::this_thread::get_id();
        g_fail_other_threads.store(true, std::memory_order_release);
    }
    ~OtherThreadsCannotAllocate() { g_fail_other_threads.store(false, std::memory_order_release); }
    OtherThreadsCannotAllocate(const OtherThreadsCannotAllocate&) = delete;
    OtherThreadsCannotAllocate& operator=(const OtherThreadsCannotAllocate&) = delete;
};

std::vector<char>* volatile g_sink;

// A regular file read 8 bytes at a time, whose reads allocate once 96 bytes
// were read: on the scanner's thread, as the file is read ahead.
class AllocatingReads : public kx::InputFile {
  public:
    explicit AllocatingReads(std::unique_ptr<kx::InputFile> file) : file_(std::move(file)) {}
    long read(char* buffer, std::size_t size) override {
        if (delivered_ >= 96) {
            g_sink = new std::vector<char>(64);
            delete g_sink;
        }
        const long n = file_->read(buffer, size < 8 ? size : 8);
        if (n > 0) delivered_ += n;
        return n;
    }
    bool is_regular_file() const override { return true; }

  private:
    std::unique_ptr<kx::InputFile> file_;
    long delivered_ = 0;
};

class AllocatingFiles : public PosixFileSystem {
  public:
    std::unique_ptr<kx::InputFile> open_read(const std::string& path) override {
        std::unique_ptr<kx::InputFile> file = PosixFileSystem::open_read(path);
        if (!file) return file;
        return std::make_unique<AllocatingReads>(std::move(file));
    }
};

TEST(ReadAhead, AllocationFailureOnTheScannerThreadEndsTheInput) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kx_alloc_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string base = (dir / "map").string();
    {
        std::ofstream kxa(base + ".kxa");
        for (int i = 0; i < 100; ++i) kxa << i << " 2\n";
    }

    StringConsole console;
    AllocatingFiles files;
    CoordinateReader reader(console, files);
    reader.read_ahead_policy = kx::testing::read_ahead_always(true);
    std::vector<int> results;
    {
        OtherThreadsCannotAllocate failing;
        double lat = 0;
        double lon = 0;
        for (int i = 0; i < 100; ++i) {
            results.push_back(reader.read_next_point(base, lat, lon));
            if (results.back() == READ_FATAL || results.back() == READ_END) break;
        }
    }
    EXPECT_NE(dynamic_cast<PointPipeline*>(reader.state.scanner.get()), nullptr)
        << "the file was not read ahead";
    // The points read before the failure, then the failure.
    ASSERT_GE(results.size(), 3u);
    std::vector<int> expected(results.size() - 1, READ_SAME_POLYLINE);
    expected.front() = READ_NEW_POLYLINE;
    expected.push_back(READ_FATAL);
    EXPECT_EQ(results, expected);
    EXPECT_EQ(reader.state.line_number, static_cast<int>(results.size()) - 1);
    EXPECT_EQ(console.text, "\nOut of memory reading file " + base + ".kxa\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kx::input
