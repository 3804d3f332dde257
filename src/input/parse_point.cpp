#include "input/parse_point.h"

#include <locale.h>
#include <stdlib.h>

#include <string>

namespace kx::input {

namespace detail {

// Out of float range: from_chars leaves the value unset, while the result
// must be what strtof gives (infinity, or the rounded subnormal or signed
// zero). Rare, so the locale object is made on the spot.
float convert_out_of_range(const char* begin, const char* end) {
    const std::string text(begin, end);
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    float value;
    if (c_locale != static_cast<locale_t>(nullptr)) {
        value = strtof_l(text.c_str(), nullptr, c_locale);
        freelocale(c_locale);
    } else {
        value = strtof(text.c_str(), nullptr);
    }
    return value;
}

}  // namespace detail

bool parse_point(std::string_view piece, float& lat, float& lon) {
    const char* stop = nullptr;
    return parse_point_at(piece.data(), piece.data() + piece.size(), lat, lon, &stop);
}

}  // namespace kx::input
