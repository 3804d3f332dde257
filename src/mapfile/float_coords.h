// Degrees that the converter turns back into given point units. It reads
// each number as a 32-bit float, so what has to be found is a float, and the
// text written for it must read back as that very float.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx::mapfile {

struct FloatCoordinate {
    float value = 0;
    bool point_exact = false;   // value converts to the asked point unit
    bool origin_exact = false;  // and to the asked origin word (true when none was asked)
    bool exact() const { return point_exact && origin_exact; }
};

// A longitude whose conversion gives x arc-seconds, and, for the first point
// of a segment, whose rounding to whole degrees gives origin_x, so that the
// segment gets the same origin back. When no float does, the nearest.
FloatCoordinate longitude_for(std::int32_t x, std::optional<std::int32_t> origin_x = {});

// The same for a latitude, y in 0.00001 of the Mercator ordinate and
// origin_y in hundredths of it.
FloatCoordinate latitude_for(std::int32_t y, std::optional<std::int32_t> origin_y = {});

// The shortest fixed-notation text that reads back as v ("45.00001", "-180").
std::string float_text(float v);

}  // namespace kx::mapfile
