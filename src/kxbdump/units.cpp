/*
 * Turns degrees into short text: to_chars writes fixed notation with six decimals, then trailing
 * zeros and a bare point are trimmed. degrees_text wraps put_degrees in a string.
 */
#include "kxbdump/units.h"

#include <charconv>
#include <cstring>

namespace kx::kxbdump {

char* put_degrees(char* out, double degrees) {
    const auto [end, error] =
        std::to_chars(out, out + kDegreesChars, degrees, std::chars_format::fixed, 6);
    if (error != std::errc()) {
        // When to_chars cannot fit the text in kDegreesChars, "nan" is written instead.
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    char* p = end;
    while (p[-1] == '0') --p;  // six decimals: there is a point to stop at
    if (p[-1] == '.') --p;
    // A tiny negative such as -0.0000001 trims to "-0", which is then written as "0".
    if (p - out == 2 && out[0] == '-' && out[1] == '0') {
        out[0] = '0';
        p = out + 1;
    }
    return p;
}

std::string degrees_text(double degrees) {
    char text[kDegreesChars];
    return std::string(text, put_degrees(text, degrees));
}

}  // namespace kx::kxbdump
