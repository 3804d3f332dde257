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
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "input/reader.h"
#include "platform/console.h"
#include "platform/files.h"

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

TEST(ReadAhead, AllocationFailureOnTheScannerThreadEndsTheInput) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kx_alloc_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string base = (dir / "map").string();
    // A number beyond float range and too long for a string's inner buffer:
    // converting it allocates, on the scanner's thread for a regular file.
    const std::string huge = "1" + std::string(40, '0') + "e99999";
    std::ofstream(base + ".kxa") << "1 2\n3 4\n" << huge << " 5\n6 7\n";

    StringConsole console;
    PosixFileSystem files;
    CoordinateReader reader(console, files);
    std::vector<int> results;
    {
        OtherThreadsCannotAllocate failing;
        double lat = 0;
        double lon = 0;
        for (int i = 0; i < 4; ++i) {
            results.push_back(reader.read_next_point(base, lat, lon));
            if (results.back() == READ_FATAL || results.back() == READ_END) break;
        }
    }
    EXPECT_NE(dynamic_cast<PointPipeline*>(reader.state.scanner.get()), nullptr)
        << "the file was not read ahead";
    EXPECT_EQ(results, (std::vector<int>{READ_NEW_POLYLINE, READ_SAME_POLYLINE, READ_FATAL}));
    EXPECT_EQ(reader.state.line_number, 3);
    EXPECT_EQ(console.text, "\nOut of memory reading file " + base + ".kxa\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kx::input
