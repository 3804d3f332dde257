// mercator_check: proves the fast Y of a point and origin y of a segment (fast_point_y and
// fast_origin_y in src/mapfile/projection.h) equal to the exact ones over every 32-bit float
// latitude strictly between the poles, the only latitudes they take (the reader delivers
// floats; anything else goes the exact way).
//
//   mercator_check [--step N] [--threads N]
//
// Every float from -90 to 90 exclusive, both signs, zeros and subnormals included: about
// 2.24e9 values, a few minutes on one core. --step N takes every Nth bit pattern instead, for a
// quick look. Prints the values checked, how many the fast path left to the exact one, and
// every mismatch (none means proven); the exit status is 1 on a mismatch.

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mapfile/projection.h"

namespace {

constexpr std::uint32_t kNinetyBits = 0x42B40000u;  // 90.0f; every pattern below it is < 90

struct Tally {
    std::uint64_t checked = 0;
    std::uint64_t handed_over = 0;
    std::uint64_t origins_handed_over = 0;
    std::uint64_t mismatches = 0;
};

// The fast function against the exact rounding of the scaled ordinate; a
// value the fast function declines is counted as handed over.
void check_one(const char* what, std::uint32_t bits, double lat,
               bool (*fast_function)(double, std::int32_t&), double scaled,
               std::uint64_t& handed_over, Tally& tally) {
    std::int32_t fast = 0;
    if (!fast_function(lat, fast)) {
        ++handed_over;
        return;
    }
    const std::int32_t exact = kx::mapfile::signed_round(scaled, lat);
    if (fast != exact) {
        ++tally.mismatches;
        std::printf("MISMATCH %s lat %.9g (0x%08" PRIx32 "): fast %" PRId32 ", exact %" PRId32 "\n",
                    what, lat, bits, fast, exact);
    }
}

void check_range(std::uint32_t first, std::uint32_t last, std::uint32_t step, Tally& tally) {
    for (std::uint64_t magnitude = first; magnitude < last; magnitude += step) {
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            const std::uint32_t bits = static_cast<std::uint32_t>(magnitude) | sign;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            const double lat = f;
            ++tally.checked;
            // The exact ordinate once, scaled both ways as the two exact functions scale it.
            const double ordinate = kx::mapfile::mercator_y(lat);
            check_one("y", bits, lat, kx::mapfile::fast_point_y, ordinate * kx::mapfile::kYScale,
                      tally.handed_over, tally);
            check_one("origin", bits, lat, kx::mapfile::fast_origin_y,
                      ordinate * kx::mapfile::kOriginYScale, tally.origins_handed_over, tally);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t step = 1;
    unsigned threads = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
        if (option == "--step" && value >= 1) {
            step = static_cast<std::uint32_t>(value);
        } else if (option == "--threads" && value >= 1 && value <= 64) {
            threads = static_cast<unsigned>(value);
        } else {
            std::fputs("usage: mercator_check [--step N] [--threads N]\n", stderr);
            return 2;
        }
    }
    // Interleaved slices, so that every thread gets as many slow (large) latitudes.
    const std::uint32_t slice = 1u << 20;
    std::atomic<std::uint32_t> next{0};
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (;;) {
                const std::uint32_t start = next.fetch_add(slice);
                if (start >= kNinetyBits) return;
                // Keep the step's grid global: the first multiple of step in the slice.
                const std::uint32_t first = (start + step - 1) / step * step;
                const std::uint32_t last =
                    start + slice < kNinetyBits ? start + slice : kNinetyBits;
                if (first < last) check_range(first, last, step, tallies[t]);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    Tally total;
    for (const Tally& t : tallies) {
        total.checked += t.checked;
        total.handed_over += t.handed_over;
        total.origins_handed_over += t.origins_handed_over;
        total.mismatches += t.mismatches;
    }
    std::printf("%" PRIu64 " latitudes checked (step %" PRIu32 "); left to the exact path: %" PRIu64
                " point Y, %" PRIu64 " origin y; %" PRIu64 " mismatches\n",
                total.checked, step, total.handed_over, total.origins_handed_over,
                total.mismatches);
    return total.mismatches == 0 ? 0 : 1;
}
