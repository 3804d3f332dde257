// Micro-benchmarks of the hot paths: the reader (cutting and parsing lines),
// the encoder (projection and rounding) and the writer (point entries).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "input/parse_point.h"
#include "input/point_scanner.h"
#include "mapfile/map_record.h"
#include "mapfile/map_writer.h"
#include "mapfile/projection.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

// A kxa text of n points along a coast-like walk, in memory.
std::string sample_text(int n) {
    std::string text;
    double lat = -33.5, lon = 151.25;
    for (std::int64_t i = 0; i < n; ++i) {
        if (i % 500 == 0) text += "\n";
        lat += static_cast<double>((i * 7919) % 200 - 100) * 0.0001;
        lon += static_cast<double>((i * 104729) % 200 - 100) * 0.0001;
        char line[64];
        std::snprintf(line, sizeof line, "%.4f %.4f\n", lat, lon);
        text += line;
    }
    return text;
}

class MemoryInput : public kx::InputFile {
  public:
    explicit MemoryInput(const std::string& text) : text_(text) {}
    long read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, text_.size() - at_);
        std::memcpy(buffer, text_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }

  private:
    const std::string& text_;
    std::size_t at_ = 0;
};

void BM_ParsePoint(benchmark::State& state) {
    const std::string piece = "-33.8568 151.2153\n";
    float lat = 0, lon = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kx::input::parse_point(piece, lat, lon));
        benchmark::DoNotOptimize(lat);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParsePoint);

void BM_ScanFile(benchmark::State& state) {
    const std::string text = sample_text(100000);
    for (auto _ : state) {
        MemoryInput input(text);
        kx::input::PointScanner scanner(input);
        kx::input::PointLine line{};
        while (scanner.next(line) == kx::input::PointSource::POINT) benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ScanFile);

// Coordinates as the reader delivers them: 32-bit floats.
void BM_ProjectPoint(benchmark::State& state) {
    float lat = -33.8568f, lon = 151.2153f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kx::mapfile::point_x(lon));
        benchmark::DoNotOptimize(kx::mapfile::point_y(lat));
        lat = std::nextafter(lat, 90.0f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProjectPoint);

// The library's tan and log, as for a latitude that is no float (a meridian crossing).
void BM_ProjectPointExact(benchmark::State& state) {
    float lat = -33.8568f, lon = 151.2153f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kx::mapfile::point_x(lon));
        benchmark::DoNotOptimize(kx::mapfile::point_y_exact(lat));
        lat = std::nextafter(lat, 90.0f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProjectPointExact);

void BM_EncodeRecord(benchmark::State& state) {
    kx::mapfile::MapRecord record;
    record.type = 2;
    record.length = 1234;
    for (auto _ : state) {
        auto bytes = kx::mapfile::encode_record(record);
        benchmark::DoNotOptimize(bytes);
        ++record.min_x;
    }
}
BENCHMARK(BM_EncodeRecord);

// Points through the writer into a real file on /dev/null-like storage
// (a temporary file), segments of 200 points.
void BM_WritePoints(benchmark::State& state) {
    char name[] = "/tmp/kx_bench_XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    kx::StringConsole console;
    kx::mapfile::MapWriter writer(console);
    writer.region(0).file = kx::make_fd_output(fd);
    writer.region(0).file_name = "bench.kxb";
    std::int64_t points = 0;
    double lon = 10.0;
    for (auto _ : state) {
        if (points % 200 == 0) {
            writer.end_segment(0);
            writer.begin_segment(0, 2, lon, 45.0);
        }
        benchmark::DoNotOptimize(
            writer.write_point(0, lon + static_cast<double>(points % 200) * 1e-4, 45.0));
        ++points;
        // Keep the file small: start over now and then.
        if (points % 2000000 == 0)
            state.PauseTiming(), writer.close_region(0), state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WritePoints);

}  // namespace

BENCHMARK_MAIN();
