// The number form of a point line: two decimal numbers read as 32-bit floats.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

// fast_float (header only) rounds exactly as from_chars and strtof do and
// inlines into the scanner, where libstdc++'s from_chars is an out-of-line
// call; the programs build without it (KX_WITHOUT_FAST_FLOAT tries that).
#if __has_include(<fast_float/fast_float.h>) && !defined(KX_WITHOUT_FAST_FLOAT)
#include <fast_float/fast_float.h>
#define KX_INPUT_FAST_FLOAT 1
#endif

namespace kx::input {

// Parses one piece as "%f %f" would, with the number form restricted to an
// optional sign, digits with at most one decimal point (at least one digit)
// and an optional complete exponent; no inf, nan or hexadecimal forms. White
// space before each number is skipped, parsing stops at a NUL byte, and
// anything after the second number is ignored. Each number is rounded
// straight from its decimal text to float. False when fewer than two numbers
// were found (lat and lon then mean nothing).
bool parse_point(std::string_view piece, float& lat, float& lon);

namespace detail {

// isspace in the C locale, whatever the process locale is, but for the
// newline: a piece holds one only at its end, so stopping there is the same
// as skipping it, and the scanner can parse before it knows where the piece
// ends.
inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || (c >= '\v' && c <= '\r');
}
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// strtof's value for a number that from_chars finds out of float range.
float convert_out_of_range(const char* begin, const char* end);

// The value of the number of the accepted form at [p, end), by the general
// conversion: from_chars takes exactly that form but for a "+" sign, which
// the caller has skipped. Null when it finds no number.
inline const char* convert_number(const char* p, [[maybe_unused]] const char* start,
                                  const char* end, float& value) {
#ifdef KX_INPUT_FAST_FLOAT
    // Out of range it gives strtof's infinity or rounded tiny value itself.
    const auto [ptr, ec] = fast_float::from_chars(p, end, value);
    if (ec != std::errc()) return nullptr;
#else
    const auto [ptr, ec] = std::from_chars(p, end, value);
    if (ec == std::errc::invalid_argument) return nullptr;
    if (ec != std::errc()) value = convert_out_of_range(start, ptr);
#endif
    return ptr;
}

// Powers of ten from 1e-22 to 1e22 (index power + 22) as doubles: exact from
// 1e0 up, correctly rounded below.
inline constexpr double kPowersOfTen[] = {
    1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11,
    1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,
    1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,
    1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22};

// Appends the decimal digits at q to significand (which wraps past 19
// digits) and returns the first character after them.
inline const char* take_digits(const char* q, std::uint64_t& significand) {
    // Two at a time: the second is read only after a digit, so never past the bound.
    for (;;) {
        const auto first = static_cast<unsigned>(static_cast<unsigned char>(q[0])) - '0';
        if (first > 9) return q;
        const auto second = static_cast<unsigned>(static_cast<unsigned char>(q[1])) - '0';
        if (second > 9) {
            significand = significand * 10 + first;
            return q + 1;
        }
        significand = significand * 100 + (first * 10 + second);
        q += 2;
    }
}

// Scans the longest number of the accepted form (an optional sign, digits
// with at most one decimal point and at least one digit, an optional
// exponent with digits) starting at p, in text that ends with a NUL byte.
// Returns its end, or null when no number starts at p.
//
// The usual map coordinate (at most 19 digits, a significand up to 2^53 and
// a power of ten from -22 to 22) is converted here in the same pass, with one
// multiplication: the significand is an exact double, and so is a power of
// ten from 1e0 up, which makes the product the correctly rounded double of
// the exact value. A negative power is rounded itself (a division would be
// exact but costs several times as much), so the product is then within two
// units of its last place of the exact value. Rounding the product to float
// rounds the exact value correctly too, unless a midpoint between two floats
// lies within those two units (a midpoint is a double itself, so an exact
// value that is far enough from one never rounds onto its other side): a
// product within four units of a midpoint, and every other number, go to the
// general conversion.
inline const char* scan_number(const char* p, float& value) {
    const char* const start = p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::uint64_t significand = 0;
    const char* q = take_digits(p, significand);
    auto digits = q - p;
    std::ptrdiff_t fraction_digits = 0;
    if (*q == '.') {
        const char* const first = q + 1;
        q = take_digits(first, significand);
        fraction_digits = q - first;
    }
    if (digits + fraction_digits == 0) return nullptr;  // no digit: no number ("inf", "-.")
    digits += fraction_digits;
    long exponent = 0;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        const bool exponent_negative = *e == '-';
        if (*e == '+' || *e == '-') ++e;
        if (is_digit(*e)) {  // else the "e" is not part of the number
            for (; is_digit(*e); ++e) {
                if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
            }
            if (exponent_negative) exponent = -exponent;
            q = e;
        }
    }
    const long power = exponent - fraction_digits;
    if (digits <= 19 && significand <= (std::uint64_t{1} << 53) &&
        static_cast<unsigned long>(power + 22) <= 44) {  // -22 <= power <= 22
        const double d = static_cast<double>(significand) * kPowersOfTen[power + 22];
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        // The 29 bits that rounding to float drops: a one and 28 zeros is the
        // midpoint; outside 0x10000000 +- 4 it is far enough.
        if ((bits & 0x1FFFFFFFu) - (0x10000000u - 4u) > 8u) {
            const auto f = static_cast<float>(d);
            value = negative ? -f : f;
            return q;
        }
    }
    // The sign goes along: from_chars takes a "-" but no "+".
    return convert_number(negative ? start : p, start, q, value);
}

}  // namespace detail

// The scanner's form of parse_point: parses the piece's characters at p, in
// one pass, up to a NUL byte that the caller has put where the piece can end
// at the latest (or its newline, or a NUL byte of its own, whichever comes
// first). *stop is where parsing stopped: never past the piece's newline, so
// the line end can be looked for from there.
inline bool parse_point_at(const char* p, float& lat, float& lon, const char** stop) {
    while (detail::is_blank(*p)) ++p;
    const char* q = detail::scan_number(p, lat);
    if (q == nullptr) {
        *stop = p;
        return false;
    }
    while (detail::is_blank(*q)) ++q;
    const char* r = detail::scan_number(q, lon);
    *stop = r == nullptr ? q : r;
    return r != nullptr;
}

}  // namespace kx::input
