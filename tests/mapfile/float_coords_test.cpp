// The floats that --kxa writes, checked against every float in a range:
// exact wherever some float converts to the point unit (and origin) asked
// for, the nearest possible where none does, and written as text that the
// converter's own parser reads back as the same float.
#include "mapfile/float_coords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "input/parse_point.h"
#include "mapfile/projection.h"
#include "mapfile/reported_coords.h"

namespace kx::mapfile {
namespace {

float next_up(float f) {
    return std::nextafter(f, std::numeric_limits<float>::infinity());
}

// What every float of [from, to] converts to: y, and the origin words with each y.
struct Reach {
    std::set<std::int32_t> y;
    std::set<std::pair<std::int32_t, std::int32_t>> y_origin;
};

Reach latitudes_between(float from, float to) {
    Reach r;
    for (float f = from; f <= to; f = next_up(f)) {
        const std::int32_t y = point_y(f);
        r.y.insert(y);
        r.y_origin.emplace(y, origin_of(0.0, f).origin_y);
    }
    return r;
}

// The origins that points in the unit around value (degrees or hundredths)
// can round to, halves away from zero: one, or two where the unit straddles
// a half.
std::pair<std::int32_t, std::int32_t> origins_around(double value, double half_unit) {
    const double sign = value < 0 ? -1 : 1, size = std::fabs(value);
    const auto a = static_cast<std::int32_t>(sign * std::floor(size + 0.5 - half_unit));
    const auto b = static_cast<std::int32_t>(sign * std::floor(size + 0.5 + half_unit));
    return {std::min(a, b), std::max(a, b)};
}

std::int64_t distance_to_reach(const std::set<std::int32_t>& reach, std::int32_t y) {
    const auto above = reach.lower_bound(y);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    if (above != reach.end()) best = std::int64_t{*above} - y;
    if (above != reach.begin()) best = std::min(best, std::int64_t{y} - *std::prev(above));
    return best;
}

// Within 0.6 degrees of the pole a float step is more than a point unit of
// y: some y have no float at all, and some origins cannot go with their y.
TEST(FloatCoords, NearThePoleExactWherePossibleAndNearestElse) {
    for (const float sign : {1.0f, -1.0f}) {
        SCOPED_TRACE(sign);
        const float lo = sign > 0 ? 89.3f : -89.5f, hi = sign > 0 ? 89.5f : -89.3f;
        const Reach reach = latitudes_between(lo, hi);
        // Inner values only: near the band's edges floats outside it count too.
        const std::int32_t first = *std::next(reach.y.begin(), 4);
        const std::int32_t last = *std::prev(reach.y.end(), 5);
        int unreachable = 0, lonely_origins = 0;
        for (std::int32_t y = first; y <= last; ++y) {
            const FloatCoordinate c = latitude_for(y);
            const bool reachable = reach.y.count(y) != 0;
            ASSERT_EQ(c.point_exact, reachable) << y;
            ASSERT_EQ(std::llabs(std::int64_t{point_y(c.value)} - y), distance_to_reach(reach.y, y))
                << y;
            if (!reachable) ++unreachable;
            // Both origins that can go with y: the rounding of y / 1000 either way.
            for (const std::int32_t origin : {y / 1000, y / 1000 + (y > 0 ? 1 : -1)}) {
                const bool pair = reach.y_origin.count({y, origin}) != 0;
                const FloatCoordinate o = latitude_for(y, origin);
                ASSERT_EQ(o.exact(), pair) << y << " " << origin;
                ASSERT_EQ(o.point_exact, reachable) << y << " " << origin;
                if (reachable && !pair && std::abs(y % 1000) == 500) ++lonely_origins;
            }
        }
        EXPECT_GT(unreachable, 1000);  // the band shows what it is for
        EXPECT_GT(lonely_origins, 0);
    }
}

// Everywhere up to 88 degrees every y has its floats, and a y that lies on
// a half of the origin grid can go with either origin.
TEST(FloatCoords, LatitudesUpTo88DegreesAreAllExact) {
    const std::int32_t top = point_y(88.0);
    std::vector<std::int32_t> ys;
    for (std::int32_t k = -top / 1000; k <= top / 1000; ++k)
        for (const std::int32_t d : {-1, 0, 1}) ys.push_back(k * 1000 + 500 * (k < 0 ? -1 : 1) + d);
    for (std::int32_t y = -3000; y <= 3000; ++y) ys.push_back(y);  // the smallest latitudes
    for (std::int32_t y = top - 3000; y <= top; ++y) ys.push_back(y), ys.push_back(-y);
    for (const std::int32_t y : ys) {
        ASSERT_TRUE(latitude_for(y).exact()) << y;
        const auto [low, high] = origins_around(y / 1000.0, 0.0005);
        for (std::int32_t origin = low; origin <= high; ++origin) {
            const FloatCoordinate c = latitude_for(y, origin);
            ASSERT_TRUE(c.exact()) << y << " " << origin;
            ASSERT_EQ(point_y(c.value), y);
            ASSERT_EQ(origin_of(0.0, c.value).origin_y, origin);
        }
        // An origin more than half a grid step away cannot be had: the point still is.
        const FloatCoordinate far = latitude_for(y, high + 1);
        ASSERT_TRUE(far.point_exact && !far.origin_exact) << y;
    }
}

TEST(FloatCoords, LongitudesWithTheirOrigins) {
    std::vector<std::int32_t> xs;
    for (std::int32_t x = -5000; x <= 5000; ++x) xs.push_back(x);
    for (std::int32_t x = 640000; x <= 648000; ++x) xs.push_back(x), xs.push_back(-x);
    for (std::int32_t k = -180; k < 180; ++k)
        for (const std::int32_t d : {-1, 0, 1}) xs.push_back(k * 3600 + 1800 + d);
    for (const std::int32_t x : xs) {
        const FloatCoordinate c = longitude_for(x);
        ASSERT_TRUE(c.exact()) << x;
        ASSERT_EQ(point_x(c.value), x);
        const auto [low, high] = origins_around(x / 3600.0, 0.5 / 3600);
        for (std::int32_t origin = low; origin <= high; ++origin) {
            const FloatCoordinate o = longitude_for(x, origin);
            ASSERT_TRUE(o.exact()) << x << " " << origin;
            ASSERT_EQ(origin_of(o.value, 0.0).origin_x, origin);
        }
    }
    // Beyond what the converter takes (32767 degrees), or what floats resolve.
    EXPECT_FALSE(longitude_for(32768 * 3600).point_exact);
    EXPECT_FALSE(longitude_for(INT32_MAX).point_exact);
    EXPECT_FALSE(latitude_for(INT32_MAX).point_exact);
}

TEST(FloatCoords, TextReadsBackAsTheSameFloat) {
    std::uint32_t bits = 0x3F800000;
    std::vector<float> values = {0.0f, -0.0f, 180.0f, -180.0f, 89.99999f, 1e-7f, -32767.0f, 0.1f};
    for (int i = 0; i < 20000; ++i) {
        bits = bits * 1664525u + 1013904223u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f) && std::fabs(f) < 1e6f && std::fabs(f) > 1e-6f) values.push_back(f);
    }
    for (const float v : values) {
        const std::string lat = float_text(v), lon = float_text(-v);
        ASSERT_EQ(lat.find_first_of("eE"), std::string::npos) << lat;
        float read_lat = 1, read_lon = 1;
        ASSERT_TRUE(input::parse_point(lat + " " + lon, read_lat, read_lon)) << lat;
        ASSERT_EQ(read_lat, v) << lat;
        ASSERT_EQ(read_lon, -v) << lon;
    }
    EXPECT_EQ(float_text(-0.0f), "0");
    EXPECT_EQ(float_text(0.1f), "0.1");
    EXPECT_EQ(float_text(-180.0f), "-180");
}

// The GIS driver's degrees of a point. bench/mercator/reported_check proves
// the fast functions over every unit a file can hold (a few seconds); here
// every latitude unit of the table, every longitude unit of a map's range
// and a sample of the rest, compared bit for bit. The fast functions must
// also answer nearly everything themselves, or reading gets slow again.
TEST(ReportedCoords, FastDegreesAreTheExactOnes) {
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const std::int32_t y_limit = inverse_mercator_tables::kPieces
                                 << inverse_mercator_tables::kPieceShift;
    std::int64_t fast = 0, units = 0;
    for (std::int32_t y = -y_limit; y <= y_limit; ++y, ++units) {
        double got;
        if (!fast_reported_latitude(y, got)) continue;
        ++fast;
        ASSERT_TRUE(same(got, reported_latitude(y))) << "y " << y;
    }
    EXPECT_GT(fast, units * 99 / 100);

    const std::int32_t map_x = 200 * 3600, file_x = 32767 * 3600 + 32767;
    fast = units = 0;
    for (std::int64_t x = -file_x - 1; x <= file_x; x += std::abs(x) <= map_x ? 1 : 101) {
        double got;
        const bool in_map = std::abs(x) <= map_x;
        units += in_map;
        if (!fast_reported_longitude(static_cast<std::int32_t>(x), got)) continue;
        fast += in_map;
        ASSERT_TRUE(same(got, reported_longitude(static_cast<std::int32_t>(x)))) << "x " << x;
    }
    EXPECT_GT(fast, units * 999 / 1000);
}

// Remembered degrees are the degrees: units met again, units sharing a slot
// (65,536 apart), units the fast way leaves to the exact one, in any order.
TEST(ReportedCoords, RememberedDegreesAreTheReportedOnes) {
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    ReportedDegrees degrees;
    const std::int32_t units[] = {
        0,       1,       -1,          36000,  36000 + 65536, 36000, -36000,  -36000 - 65536,
        648000,  -648000, 32767 * 3600 + 32767, -32768 * 3600 - 32768, 7368000, 8192 * 3600,
        330000,  -330000, 380000,      -380000, 3000,  3000 + 65536,  3000,    INT32_MIN + 1,
    };
    for (int round = 0; round < 3; ++round) {
        for (const std::int32_t u : units) {
            ASSERT_TRUE(same(degrees.longitude(u), reported_longitude(u))) << "x " << u;
            ASSERT_TRUE(same(degrees.latitude(u), reported_latitude(u))) << "y " << u;
        }
    }
}

// The double of the shortest decimal that reads back as the float; the fast
// way declines a power of two (and zero) and leaves it to the exact one.
TEST(ReportedCoords, ShortestDecimals) {
    const struct {
        float f;
        double expected;
        bool fast;
    } cases[] = {
        {10.000236f, 10.000236, true},
        {-59.571667f, -59.571667, true},
        {45.5f, 45.5, true},
        {0.1f, 0.1, true},
        {179.99972f, 179.99973, true},
        {-85.609011f, -85.60901, true},
        {64.0f, 64.0, false},
        {0.0f, 0.0, false},
        {1e-30f, static_cast<double>(1e-30f), false},
        {32767.0f, 32767.0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest_decimal(c.f), c.expected) << c.f;
        double fast = -1;
        EXPECT_EQ(fast_shortest_decimal(c.f, fast), c.fast) << c.f;
        if (c.fast) {
            EXPECT_EQ(fast, c.expected) << c.f;
        }
    }
}

}  // namespace
}  // namespace kx::mapfile
