// The number form of a point line: two decimal numbers read as 32-bit floats.
#pragma once

#include <string_view>

namespace kx::input {

// Parses one piece as "%f %f" would, with the number form restricted to an
// optional sign, digits with at most one decimal point (at least one digit)
// and an optional complete exponent; no inf, nan or hexadecimal forms. White
// space before each number is skipped, parsing stops at a NUL byte, and
// anything after the second number is ignored. Each number is rounded
// straight from its decimal text to float. False when fewer than two numbers
// were found (lat and lon then mean nothing).
bool parse_point(std::string_view piece, float& lat, float& lon);

}  // namespace kx::input
