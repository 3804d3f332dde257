// Mercator projection and the fixed-point point units of the kxb file:
// x in arc-seconds of longitude, y in 0.00001 of the Mercator ordinate.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "mapfile/mercator_tables.h"

namespace kx::mapfile {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kXScale = 3600.0;
constexpr double kYScale = 100000.0;
constexpr double kOriginYScale = 100.0;
constexpr std::int32_t kOriginXMultiplier = 3600;
constexpr std::int32_t kOriginYMultiplier = 1000;
constexpr std::int32_t kSpanLimit = 32767;

// ln(tan(45 + latitude/2)), evaluated step by step in this order so that
// every rounding matches the files converted before.
inline double mercator_y(double latitude) {
    double h = 0.5 * latitude;
    double g = h + 45.0;
    double r = g * kDegreesToRadians;
    return std::log(std::tan(r));
}

inline double inverse_mercator(double y) {
    double t = std::atan(std::exp(y));
    double d = t * kRadiansToDegrees;
    return (d - 45.0) * 2.0;
}

// Rounds halves away from zero, taking the sign from the input coordinate
// (sign_source), not from the scaled value. Values beyond the 32-bit range
// saturate and NaN gives 0: callers refuse such coordinates first, this
// only keeps the conversion defined.
inline std::int32_t signed_round(double value, double sign_source) {
    double v = sign_source > 0 ? value + 0.5 : value - 0.5;
    if (!(v > -2147483649.0)) return std::isnan(v) ? 0 : INT32_MIN;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

// 32-bit two's-complement arithmetic, as the file's fields wrap.
inline std::int32_t wrap32(std::int64_t v) {
    return static_cast<std::int32_t>(v);
}

struct Origin {
    std::int32_t origin_x;  // whole degrees
    std::int32_t origin_y;  // hundredths of the ordinate
};

// Origin y of a segment, as the file has always had it.
inline std::int32_t origin_y_exact(double lat) {
    return signed_round(mercator_y(lat) * kOriginYScale, lat);
}

inline std::int32_t point_x(double lon) {
    return signed_round(lon * kXScale, lon);
}
// Y of a point, as the file has always had it: from the library's tan and log.
inline std::int32_t point_y_exact(double lat) {
    return signed_round(mercator_y(lat) * kYScale, lat);
}

namespace detail {

// ln(w) for a positive normal w, to within a few units of 1e-16: the
// exponent, a step of [1, 2) from the table, and a short series for the
// remaining factor (within 1/256 of 1).
inline double fast_log(double w) {
    std::uint64_t bits;
    std::memcpy(&bits, &w, sizeof bits);
    const int exponent = static_cast<int>(bits >> 52) - 1023;
    const std::uint64_t fraction_bits = bits & ((std::uint64_t{1} << 52) - 1);
    const mercator_tables::LogStep& step = mercator_tables::kLogSteps[fraction_bits >> 45];
    const std::uint64_t one_to_two = fraction_bits | (std::uint64_t{1023} << 52);
    double f;
    std::memcpy(&f, &one_to_two, sizeof f);
    const double u = f * step.inverse - 1.0;
    // u - u^2/2 + u^3/3 - u^4/4 + u^5/5 - u^6/6, in pairs: a short chain of dependent steps.
    const double u2 = u * u;
    const double u4 = u2 * u2;
    const double series =
        (u + u2 * -0.5) + u2 * (u * (1.0 / 3) + u2 * -0.25) + u4 * u2 * (u * 0.2 + u2 * (-1.0 / 6));
    return static_cast<double>(exponent) * 0.6931471805599453 + step.log + series;
}

// ln(tan(r)) for the radians r of a latitude strictly between the poles, to
// within about 1e-15: ln(tan(w)) = ln(w) + ln(tan(w) / w), with w the nearer
// of r and pi/2 - r (tan(pi/2 - w) = 1 / tan(w)).
inline double fast_ln_tan(double r) {
    constexpr double kQuarterPi = 0.7853981633974483;
    constexpr double kHalfPiHigh = 1.5707963267948966;    // pi/2 to double
    constexpr double kHalfPiLow = 6.123233995736766e-17;  // and what it lacks
    const bool upper = r > kQuarterPi;
    // Exact subtraction (r lies within a factor 2 of pi/2), then the rest of pi/2.
    const double w = upper ? (kHalfPiHigh - r) + kHalfPiLow : r;
    const double z = w * w;
    // c0 + c1 z + ... + c11 z^11 by Estrin's scheme: pairs, then fours, so
    // that the steps depend on each other four deep rather than eleven.
    const double* c = mercator_tables::kTanRatio;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double p0 = (c[0] + c[1] * z) + z2 * (c[2] + c[3] * z);
    const double p1 = (c[4] + c[5] * z) + z2 * (c[6] + c[7] * z);
    const double p2 = (c[8] + c[9] * z) + z2 * (c[10] + c[11] * z);
    const double ratio = p0 + z4 * (p1 + z4 * p2);
    const double ln_tan = fast_log(w) + z * ratio;
    return upper ? -ln_tan : ln_tan;
}

// The Mercator ordinate of a latitude strictly between the poles, to within
// about 1e-14: below kPieceLimit degrees a short polynomial from the table
// (a few multiplications and one load); nearer the poles, where the
// ordinate grows too fast for that, ln(tan(r)) as above.
inline double fast_ordinate(double lat) {
    const double a = std::fabs(lat);
    if (a < mercator_tables::kPieceLimit) {
        const int piece = static_cast<int>(a * mercator_tables::kPiecesPerDegree);
        const double t = a - (piece + 0.5) / mercator_tables::kPiecesPerDegree;
        const double* c = mercator_tables::kPieces[piece];
        const double t2 = t * t;
        const double y = (c[0] + c[1] * t) + t2 * ((c[2] + c[3] * t) + t2 * (c[4] + c[5] * t));
        return lat < 0 ? -y : y;
    }
    // The radians exactly as mercator_y computes them.
    const double h = 0.5 * lat;
    const double g = h + 45.0;
    const double r = g * kDegreesToRadians;
    return fast_ln_tan(r);
}

}  // namespace detail

// How near Y's scaled value may come to a rounding boundary (a half unit)
// before the fast ordinate hands over to the exact one: far more than the
// two can differ (below 1e-9 units), and rare enough (2 in 10^7) to cost
// nothing.
constexpr double kFastYMargin = 1e-7;

namespace detail {

// value * scale for the Mercator ordinate of a latitude, rounded to a whole
// number, computed without the library's tan and log, when it settles the
// rounding the same way as the exact ordinate would: false when the latitude
// is not a 32-bit float strictly between the poles, or when the scaled value
// lies within kFastYMargin of a half unit. Away from a half unit, rounding
// to nearest is rounding halves away from zero.
inline bool fast_scaled_ordinate(double lat, double scale, std::int32_t& rounded) {
    if (!(lat > -90.0 && lat < 90.0) || static_cast<double>(static_cast<float>(lat)) != lat)
        return false;
    const double scaled = fast_ordinate(lat) * scale;
    // |scaled| < 2e6. Adding 1.5 * 2^52 rounds it to the nearest whole
    // number, which then stands in the low 32 bits of the sum as two's
    // complement; taking the shift off again gives that number exactly, and
    // the distance to it is exact too. Cheaper than converting to an integer
    // and back, which takes the processor many cycles each way.
    constexpr double kRoundingShift = 0x1.8p52;
    const double shifted = scaled + kRoundingShift;
    const double nearest = shifted - kRoundingShift;
    if (!(std::fabs(scaled - nearest) < 0.5 - kFastYMargin)) return false;
    std::uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    rounded = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    return true;
}

}  // namespace detail

// Y of a point without the library's tan and log, which cost more than
// everything else done with a point, for the latitudes the reader delivers
// (32-bit floats strictly between the poles). Y is an integer, so an
// ordinate that differs in its last bits gives the same Y unless the scaled
// value lies right at a half unit: there, and for any other latitude, it
// returns false and leaves the answer to point_y_exact.
// bench/mercator/check.cpp proves it equal to point_y_exact over every float
// latitude, and fast_origin_y (the same for a segment's origin) equal to
// origin_y_exact.
inline bool fast_point_y(double lat, std::int32_t& y) {
    return detail::fast_scaled_ordinate(lat, kYScale, y);
}

inline bool fast_origin_y(double lat, std::int32_t& origin_y) {
    return detail::fast_scaled_ordinate(lat, kOriginYScale, origin_y);
}

// Y of a point: the same as point_y_exact for every latitude.
inline std::int32_t point_y(double lat) {
    std::int32_t y;
    return fast_point_y(lat, y) ? y : point_y_exact(lat);
}

inline Origin origin_of(double lon, double lat) {
    std::int32_t origin_y;
    if (!fast_origin_y(lat, origin_y)) origin_y = origin_y_exact(lat);
    return Origin{signed_round(lon, lon), origin_y};
}

inline bool within_span(std::int32_t d) {
    return d >= -kSpanLimit && d <= kSpanLimit;
}

}  // namespace kx::mapfile
