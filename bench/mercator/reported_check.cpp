// reported_check: proves the fast degrees of a point (fast_reported_longitude and
// fast_reported_latitude in src/mapfile/reported_coords.h) equal, bit for bit, to the exact
// ones (reported_longitude and reported_latitude without an origin) for every point unit that
// a kxb file can hold: x from -32768 * 3600 - 32768 to 32767 * 3600 + 32767 (an origin word in
// degrees and a 16-bit offset), and every y of the latitude table (beyond it the fast function
// declines, and the exact one answers).
//
//   reported_check [--step N] [--threads N]
//
// About 236 million longitudes and 641 thousand latitudes: a few seconds on one core.
// --step N takes every Nth unit instead, for a quick look. Prints the units checked, how many
// the fast functions left to the exact ones, the largest difference between the latitude
// table and the library's inverse_mercator, and every mismatch (none means proven); the exit
// status is 1 on a mismatch.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mapfile/reported_coords.h"

namespace {

using kx::mapfile::inverse_mercator_tables::kPieces;
using kx::mapfile::inverse_mercator_tables::kPieceShift;

constexpr std::int64_t kMinX = -32768LL * 3600 - 32768;
constexpr std::int64_t kMaxX = 32767LL * 3600 + 32767;
constexpr std::int64_t kLatitudeLimit = static_cast<std::int64_t>(kPieces) << kPieceShift;

struct Tally {
    std::uint64_t checked = 0;
    std::uint64_t handed_over = 0;
    std::uint64_t mismatches = 0;
    double table_error = 0;  // the largest |table - inverse_mercator|, degrees
};

std::mutex print_lock;

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_unit(const char* what, std::int32_t unit, bool (*fast)(std::int32_t, double&),
                double (*exact)(std::int32_t, std::optional<std::int32_t>), Tally& tally) {
    ++tally.checked;
    double got;
    if (!fast(unit, got)) {
        ++tally.handed_over;
        return;
    }
    const double want = exact(unit, std::nullopt);
    if (!same_bits(got, want)) {
        ++tally.mismatches;
        const std::lock_guard<std::mutex> lock(print_lock);
        std::printf("MISMATCH %s %" PRId32 ": fast %.17g, exact %.17g\n", what, unit, got, want);
    }
}

// Units [first, last) of one kind, every step-th on the global grid.
void check_range(bool longitude, std::int64_t first, std::int64_t last, std::int64_t step,
                 Tally& tally) {
    const std::int64_t origin = longitude ? kMinX : -kLatitudeLimit + 1;
    for (std::int64_t u = first + ((origin - first) % step + step) % step; u < last; u += step) {
        const auto unit = static_cast<std::int32_t>(u);
        if (longitude) {
            check_unit("x", unit, kx::mapfile::fast_reported_longitude,
                       kx::mapfile::reported_longitude, tally);
        } else {
            check_unit("y", unit, kx::mapfile::fast_reported_latitude,
                       kx::mapfile::reported_latitude, tally);
            double table;
            if (kx::mapfile::detail::table_latitude(unit, table)) {
                const double library = kx::mapfile::inverse_mercator(unit / kx::mapfile::kYScale);
                tally.table_error = std::max(tally.table_error, std::fabs(table - library));
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t step = 1;
    unsigned threads = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
        if (option == "--step" && value >= 1) {
            step = static_cast<std::int64_t>(value);
        } else if (option == "--threads" && value >= 1 && value <= 64) {
            threads = static_cast<unsigned>(value);
        } else {
            std::fputs("usage: reported_check [--step N] [--threads N]\n", stderr);
            return 2;
        }
    }
    // Slices of both kinds handed out in turn, latitudes first (they are few).
    struct Slice {
        bool longitude;
        std::int64_t first, last;
    };
    std::vector<Slice> slices;
    constexpr std::int64_t kSlice = 1 << 20;
    for (std::int64_t u = -kLatitudeLimit + 1; u < kLatitudeLimit; u += kSlice)
        slices.push_back({false, u, std::min(u + kSlice, kLatitudeLimit)});
    for (std::int64_t u = kMinX; u <= kMaxX; u += kSlice)
        slices.push_back({true, u, std::min(u + kSlice, kMaxX + 1)});
    std::atomic<std::size_t> next{0};
    std::vector<Tally> x_tallies(threads), y_tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::size_t i; (i = next.fetch_add(1)) < slices.size();) {
                const Slice& s = slices[i];
                check_range(s.longitude, s.first, s.last, step,
                            s.longitude ? x_tallies[t] : y_tallies[t]);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    Tally x, y;
    for (unsigned t = 0; t < threads; ++t) {
        for (auto [total, part] : {std::pair{&x, &x_tallies[t]}, std::pair{&y, &y_tallies[t]}}) {
            total->checked += part->checked;
            total->handed_over += part->handed_over;
            total->mismatches += part->mismatches;
            total->table_error = std::max(total->table_error, part->table_error);
        }
    }
    std::printf("step %" PRId64 ": %" PRIu64 " longitude units checked, %" PRIu64
                " left to the exact path, %" PRIu64 " mismatches\n",
                step, x.checked, x.handed_over, x.mismatches);
    std::printf("step %" PRId64 ": %" PRIu64 " latitude units checked, %" PRIu64
                " left to the exact path, %" PRIu64
                " mismatches; table within %.3g degrees of inverse_mercator\n",
                step, y.checked, y.handed_over, y.mismatches, y.table_error);
    return x.mismatches + y.mismatches == 0 ? 0 : 1;
}
