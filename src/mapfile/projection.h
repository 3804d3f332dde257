// Mercator projection and the fixed-point point units of the kxb file:
// x in arc-seconds of longitude, y in 0.00001 of the Mercator ordinate.
#pragma once

#include <cmath>
#include <cstdint>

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

inline Origin origin_of(double lon, double lat) {
    return Origin{signed_round(lon, lon), signed_round(mercator_y(lat) * kOriginYScale, lat)};
}

inline std::int32_t point_x(double lon) {
    return signed_round(lon * kXScale, lon);
}
inline std::int32_t point_y(double lat) {
    return signed_round(mercator_y(lat) * kYScale, lat);
}

inline bool within_span(std::int32_t d) {
    return d >= -kSpanLimit && d <= kSpanLimit;
}

}  // namespace kx::mapfile
