// The degrees the GIS driver reports for a point's units: the 32-bit float
// that the converter turns back into the same units (float_coords.h), given
// as the double of its shortest decimal ("10.00024", not
// 10.000235557556152), so that the text of the number converts back to the
// very same file.
//
// The exact functions search for the float and try every count of decimals.
// The fast ones, for a point other than a segment's first (no origin to
// match), take the float from one division (longitude) or a table of
// polynomials (latitude) and try one or two counts of decimals; whatever
// they cannot settle they leave to the exact ones. bench/mercator/
// reported_check.cpp proves them equal to the exact ones over every point
// unit that a file can hold.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <cstdlib>
#include <memory>

#include "mapfile/inverse_mercator_tables.h"
#include "mapfile/projection.h"

namespace kx::mapfile {

// The double of the decimal with the fewest decimals (0 to 22) that reads
// back as f: the nearest n-decimal number, computed as one correctly
// rounded division, which is the double its text reads as. f itself when
// none does.
double shortest_decimal(float f);

// What is reported for point units x and y; origin_x and origin_y for a
// segment's first point, whose float must also give the segment's origin.
// A unit that no float reaches (far outside what the converter accepts) is
// reported as the degrees of its own middle.
double reported_longitude(std::int32_t x, std::optional<std::int32_t> origin_x = {});
double reported_latitude(std::int32_t y, std::optional<std::int32_t> origin_y = {});

namespace detail {

inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Per biased exponent of a float, 10^(t - 1) and 10^t, with t the fewest
// decimals whose step is at most the float's spacing there. NaN for zero,
// subnormals, floats from 2^24 up (all whole) and where t would be 0 or
// above 22: a rounding by NaN reads back as no float.
struct DecimalSteps {
    double fewer;
    double more;
};
constexpr std::array<DecimalSteps, 256> decimal_steps() {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    std::array<DecimalSteps, 256> table{};
    for (std::size_t biased = 0; biased < 256; ++biased) {
        table[biased] = {kNaN, kNaN};
        const int e = static_cast<int>(biased) - 127;
        if (biased == 0 || e >= 24) continue;
        double spacing = 1;  // 2^(e - 23)
        for (int i = e - 23; i < 0; ++i) spacing /= 2;
        for (int i = 0; i < e - 23; ++i) spacing *= 2;
        if (1 <= spacing) continue;  // t would be 0
        for (std::size_t t = 1; t < 23; ++t) {
            if (1 / kPowersOfTen[t] <= spacing) {
                table[biased] = {kPowersOfTen[t - 1], kPowersOfTen[t]};
                break;
            }
        }
    }
    return table;
}
inline constexpr std::array<DecimalSteps, 256> kDecimalSteps = decimal_steps();

// v rounded to the decimals of p = 10^n as shortest_decimal rounds it: to
// nearest, ties to even (std::nearbyint's way), by adding and taking off
// 1.5 * 2^52, which holds for |v * p| < 2^51 (here below 2^29).
inline double rounded_to_decimals(double v, double p) {
    constexpr double kShift = 0x1.8p52;
    return ((v * p + kShift) - kShift) / p;
}

}  // namespace detail

// shortest_decimal(f) in one or two roundings. With t the count of the
// table, the floats that read back as f span less than a step of t - 1
// decimals, so they hold at most one number of t - 1 decimals or fewer: if
// the rounding to t - 1 decimals reads back, it is that number, which
// every shorter count that reads back gives too (the same quotient, so the
// same double); if not, no shorter count reads back either, and t decimals,
// a step within the span, do. False for zero, subnormals and floats from
// 2^24 up (NaN steps), for a power of two (whose span is lopsided), and when
// t decimals do not read back (a tie); the exact way then answers.
inline bool fast_shortest_decimal(float f, double& out) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const detail::DecimalSteps& steps = detail::kDecimalSteps[(bits >> 23) & 0xFF];
    if ((bits & 0x7FFFFF) == 0) return false;
    const double v = f;
    double d = detail::rounded_to_decimals(v, steps.fewer);
    if (static_cast<float>(d) != f) {
        d = detail::rounded_to_decimals(v, steps.more);
        if (static_cast<float>(d) != f) return false;
    }
    out = d;
    return true;
}

// reported_longitude(x) of a point that is not a segment's first. Below
// 2048 degrees floats lie closer than a point unit, so the float nearest
// the unit's middle is in the unit; beyond, it is tried as the search
// tries it.
inline bool fast_reported_longitude(std::int32_t x, double& out) {
    const double middle = x / kXScale;
    const float f = static_cast<float>(middle);
    if (!(std::fabs(middle) < 2048.0) && !(std::fabs(f) <= 32767.0f && point_x(f) == x))
        return false;
    return fast_shortest_decimal(f, out);
}

namespace detail {

// The latitude of a point unit's Y from the table, within about 5e-14 of
// the library's inverse_mercator (and of the true value); false beyond the
// table (about 85.6 degrees) and in its first piece (below 0.59 degrees),
// where that is not small beside the latitude.
inline bool table_latitude(std::int32_t y, double& latitude) {
    namespace t = inverse_mercator_tables;
    const std::int32_t a = y < 0 ? -y : y;  // a file's y lies within +-33 million
    const std::int32_t piece = a >> t::kPieceShift;
    if (static_cast<std::uint32_t>(piece - 1) >= static_cast<std::uint32_t>(t::kPieces - 1))
        return false;
    const double d = static_cast<double>(a - (piece << t::kPieceShift) - (1 << t::kPieceShift) / 2);
    const double* c = t::kLatitudePieces[piece];
    const double d2 = d * d;
    const double value =
        (c[0] + c[1] * d) + d2 * ((c[2] + c[3] * d) + d2 * ((c[4] + c[5] * d) + d2 * c[6]));
    latitude = y < 0 ? -value : value;
    return true;
}

// How near the latitude may come to the middle between two floats, in
// units of its last bit (2^-52 of it): 2^-36 of the latitude, above 7e-12
// degrees from the table's 0.59 degrees up, far more than the table and the
// library differ, and a tiny share of a float's spacing (2^-23 of it).
constexpr std::uint64_t kLatitudeMargin = std::uint64_t{1} << 16;

// Whether the latitude rounds to a float without coming within the margin
// of a tie: the 29 bits that the rounding drops are compared with half of
// their range.
inline bool clear_of_float_tie(double latitude) {
    std::uint64_t bits;
    std::memcpy(&bits, &latitude, sizeof bits);
    const std::uint64_t dropped = bits & ((std::uint64_t{1} << 29) - 1);
    return dropped - ((std::uint64_t{1} << 28) - kLatitudeMargin) >= 2 * kLatitudeMargin;
}

}  // namespace detail

// reported_latitude(y) of a point that is not a segment's first. The exact
// way takes the float nearest inverse_mercator of the unit's middle (short
// of 80 degrees without trying it, beyond if it converts back to y); the
// table gives the same float wherever its value lies farther than the
// margin from the middle between two floats.
inline bool fast_reported_latitude(std::int32_t y, double& out) {
    double latitude;
    if (!detail::table_latitude(y, latitude)) return false;
    if (!detail::clear_of_float_tie(latitude)) return false;
    const float f = static_cast<float>(latitude);
    if (std::fabs(latitude) >= 79.9 && point_y(f) != y) return false;
    return fast_shortest_decimal(f, out);
}

// reported_longitude and reported_latitude of points that are not a
// segment's first, remembered by unit in a direct-mapped table for each.
// A map's points lie on a coarse grid and come back to the same units
// again and again (shared borders, and coastlines denser than the grid):
// the 545,202 points of the 1:10m countries hold 90,426 distinct x and
// 86,721 distinct y. Most points then cost two look-ups; the others go the
// fast way or the exact one, and are remembered.
class ReportedDegrees {
  public:
    ReportedDegrees();
    double longitude(std::int32_t x) {
        const Slot& slot = x_.get()[index(x)];
        return slot.key == key(x) ? slot.degrees : remember_longitude(x);
    }
    double latitude(std::int32_t y) {
        const Slot& slot = y_.get()[index(y)];
        return slot.key == key(y) ? slot.degrees : remember_latitude(y);
    }

  private:
    // 2^16 slots each, 1 MiB each: neighbouring units go to neighbouring
    // slots, and the points of a segment lie close together.
    static constexpr std::uint32_t kMask = (1u << 16) - 1;
    // The tables come zeroed from calloc, untouched pages costing nothing,
    // so that a dataset that reads a few points pays for a few: the key 0
    // stands for INT32_MIN, which is no unit (a file's lie within +-118
    // million).
    struct Slot {
        std::uint32_t key;
        double degrees;
    };
    struct Free {
        void operator()(Slot* slots) const { std::free(slots); }
    };
    static std::uint32_t index(std::int32_t unit) {
        return static_cast<std::uint32_t>(unit) & kMask;
    }
    static std::uint32_t key(std::int32_t unit) {
        return static_cast<std::uint32_t>(unit) ^ 0x80000000u;
    }
    static std::unique_ptr<Slot, Free> make_table();
    double remember_longitude(std::int32_t x);
    double remember_latitude(std::int32_t y);

    std::unique_ptr<Slot, Free> x_, y_;
};

}  // namespace kx::mapfile
