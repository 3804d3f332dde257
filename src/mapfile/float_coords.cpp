#include "mapfile/float_coords.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "mapfile/projection.h"

namespace kx::mapfile {
namespace {

// Beyond these the converter refuses a coordinate outright.
constexpr double kMaxLongitude = 32767.0;
constexpr double kPole = 90.0;
// Below this latitude a float's step is a small part of a point unit of y.
constexpr double kSureLatitude = 80.0;

// Floats tried on each side of a start value. The start lies inside the
// wanted interval, so a handful suffices wherever one float fits; the rest
// is margin for the rounding of the projection.
constexpr int kSteps = 48;

constexpr std::int64_t kUnusable = std::numeric_limits<std::int64_t>::max();

// How far a candidate misses: 0 when exact; a point unit weighs more than
// the origin, so that an exact point always wins over an exact origin.
std::int64_t miss(std::int32_t got, std::int32_t want, bool origin_missed) {
    return std::llabs(static_cast<std::int64_t>(got) - want) * 2 + (origin_missed ? 1 : 0);
}

struct Best {
    float value = 0;
    std::int64_t cost = kUnusable;
};

// Walks the floats outward from start, keeping the one that misses least.
template <class Cost>
void search(double start, Cost cost, Best& best) {
    const float first = static_cast<float>(start);
    if (!std::isfinite(first)) return;
    auto consider = [&](float f) {
        const std::int64_t c = cost(f);
        if (c < best.cost) best = Best{f, c};
        return c == 0;
    };
    if (consider(first)) return;
    float up = first, down = first;
    for (int i = 0; i < kSteps; ++i) {
        up = std::nextafter(up, std::numeric_limits<float>::infinity());
        down = std::nextafter(down, -std::numeric_limits<float>::infinity());
        if (consider(up) || consider(down)) return;
    }
}

// The middle of [lo1, hi1] and [lo2, hi2], where they overlap.
std::optional<double> overlap_middle(double lo1, double hi1, double lo2, double hi2) {
    const double lo = std::max(lo1, lo2), hi = std::min(hi1, hi2);
    if (lo > hi) return std::nullopt;
    return lo + (hi - lo) / 2;
}

FloatCoordinate result(const Best& best, std::optional<std::int32_t> origin) {
    FloatCoordinate c;
    c.value = best.value;
    c.point_exact = best.cost != kUnusable && best.cost / 2 == 0;
    c.origin_exact = !origin || (best.cost != kUnusable && best.cost % 2 == 0);
    return c;
}

}  // namespace

FloatCoordinate longitude_for(std::int32_t x, std::optional<std::int32_t> origin_x) {
    auto cost = [&](float f) {
        const double lon = f;
        if (!(std::fabs(lon) <= kMaxLongitude)) return kUnusable;
        return miss(point_x(lon), x, origin_x && origin_of(lon, 0.0).origin_x != *origin_x);
    };
    const double scale = mapfile::kXScale;
    Best best;
    if (origin_x) {
        const auto middle =
            overlap_middle((x - 0.5) / scale, (x + 0.5) / scale, *origin_x - 0.5, *origin_x + 0.5);
        if (middle) search(*middle, cost, best);
    }
    if (best.cost != 0) search(x / scale, cost, best);
    return result(best, origin_x);
}

FloatCoordinate latitude_for(std::int32_t y, std::optional<std::int32_t> origin_y) {
    auto cost = [&](float f) {
        const double lat = f;
        if (!(std::fabs(lat) < kPole)) return kUnusable;
        return miss(point_y(lat), y, origin_y && origin_of(0.0, lat).origin_y != *origin_y);
    };
    // Intervals of the Mercator ordinate, turned into latitudes at the end.
    const double scale = mapfile::kYScale, origin_scale = mapfile::kOriginYScale;
    if (!origin_y) {
        // Short of the poles a point unit spans dozens of floats, and the one
        // nearest its middle misses the middle by a few hundredths of the
        // unit at most: it is the one the search would find first, found
        // without projecting it (the GIS driver asks for every point).
        const double middle = mapfile::inverse_mercator(y / scale);
        if (std::fabs(middle) < kSureLatitude) {
            FloatCoordinate c;
            c.value = static_cast<float>(middle);
            c.point_exact = c.origin_exact = true;
            return c;
        }
    }
    Best best;
    if (origin_y) {
        const auto middle =
            overlap_middle((y - 0.5) / scale, (y + 0.5) / scale, (*origin_y - 0.5) / origin_scale,
                           (*origin_y + 0.5) / origin_scale);
        if (middle) search(mapfile::inverse_mercator(*middle), cost, best);
    }
    if (best.cost != 0) search(mapfile::inverse_mercator(y / scale), cost, best);
    return result(best, origin_y);
}

std::string float_text(float v) {
    if (v == 0) return "0";  // never "-0"
    char text[64];           // fixed notation of the largest float has 39 digits
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

}  // namespace kx::mapfile
