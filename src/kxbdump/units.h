// Point units back to degrees, and degrees as short decimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mapfile/projection.h"

namespace kx::kxbdump {

inline double longitude_of(std::int32_t x) {
    return x / mapfile::kXScale;
}
inline double latitude_of(std::int32_t y) {
    return mapfile::inverse_mercator(y / mapfile::kYScale);
}

// Fixed notation with at most six decimals (about a tenth of a metre, finer
// than a point unit) and no trailing zeros: "-85.609", "180", "0.000278".
std::string degrees_text(double degrees);

// The same text written at out, for the exports' inner loops; returns its
// end. Room for kDegreesChars characters is needed, enough for any degrees
// that point units stand for (at most 596524).
constexpr std::size_t kDegreesChars = 48;
char* put_degrees(char* out, double degrees);

}  // namespace kx::kxbdump
