#include "input/parse_point.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <string>
#include <system_error>

namespace kx::input {
namespace {

// isspace in the C locale, whatever the process locale is.
inline bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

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

// Scans the longest number of the accepted form starting at p. Returns its
// end, or null when no number starts at p.
//
// from_chars matches exactly that form (sign, digits with at most one point,
// an exponent only when it has digits) and finds its end in the same pass,
// with two exceptions checked first: it knows no "+" sign, and it also reads
// "inf" and "nan", which are not numbers here.
const char* scan_number(const char* p, const char* end, float& value) {
    const char* const start = p;
    if (p != end && *p == '+') ++p;
    const char* first = p;  // the first character after any sign
    if (first != end && *first == '-' && p == start) ++first;
    if (first == end || !(is_digit(*first) || *first == '.')) return nullptr;
    const auto [ptr, ec] = std::from_chars(p, end, value);
    if (ec == std::errc::invalid_argument) return nullptr;  // "." or "-." without digits
    if (ec != std::errc()) value = convert_out_of_range(start, ptr);
    return ptr;
}

}  // namespace

bool parse_point(std::string_view piece, float& lat, float& lon) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p != end && is_space(*p)) ++p;
    p = scan_number(p, end, lat);
    if (p == nullptr) return false;
    while (p != end && is_space(*p)) ++p;
    return scan_number(p, end, lon) != nullptr;
}

}  // namespace kx::input
