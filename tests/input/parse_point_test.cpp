#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "input/parse_point.h"

namespace kx::input {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct PointCase {
    std::string text;
    bool is_point;
    float lat;
    float lon;
};

// Bit patterns, so that -0 and +0 differ.
std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

void expect_parse(const PointCase& c) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    float lat = 12345;
    float lon = 12345;
    const bool ok = parse_point(c.text, lat, lon);
    ASSERT_EQ(ok, c.is_point);
    if (!ok) return;
    EXPECT_EQ(bits(lat), bits(c.lat)) << lat << " expected " << c.lat;
    EXPECT_EQ(bits(lon), bits(c.lon)) << lon << " expected " << c.lon;
}

TEST(ParsePoint, SeparatorsAndWhatFollows) {
    const PointCase cases[] = {
        {"10 20", true, 10, 20},     {"  \t10\t \v\f20\r\n", true, 10, 20},
        {"10 20 30", true, 10, 20},                              // the third number is ignored
        {"10-20", true, 10, -20},                                // a sign starts the second number
        {"1-2-3", true, 1, -2},      {"1..2 3", true, 1, 0.2f},  // "1." then ".2"
        {"10 20junk", true, 10, 20}, {"10", false, 0, 0},
        {"10,20", false, 0, 0},      {"", false, 0, 0},
        {" \t\r\n", false, 0, 0},    {"text 10 20", false, 0, 0},
        {"- 1 2", false, 0, 0},      {"+-1 2", false, 0, 0},
        {". 1 2", false, 0, 0},
    };
    for (const PointCase& c : cases) expect_parse(c);
}

TEST(ParsePoint, NumberForms) {
    const PointCase cases[] = {
        {"+1.5 -2.25", true, 1.5f, -2.25f},
        {".5 5.", true, 0.5f, 5.0f},
        {"-.5 +.25", true, -0.5f, 0.25f},
        {"-0 0", true, -0.0f, 0.0f},
        {"1e3 2E-2", true, 1000.0f, 0.02f},
        {"1.5e+2 -3e-1x", true, 150.0f, -0.3f},
        {"10 20e", true, 10, 20},  // an exponent without digits is not part of the number
        {"10 20e+", true, 10, 20},
        {"10 2e5e", true, 10, 200000.0f},
        {"1e 2", false, 0, 0},  // the "e" stops the scan before the second number
        {"1e+ 2", false, 0, 0},
        {"0.1 179.9", true, 0.1f, 179.9f},
        {"inf 1", false, 0, 0},
        {"nan 1", false, 0, 0},
        {"1 inf", false, 0, 0},
        {"1 -nan", false, 0, 0},
        {"0x10 5", false, 0, 0},  // "0" then "x10"
        {"5 0x10", true, 5, 0},
    };
    for (const PointCase& c : cases) expect_parse(c);
}

TEST(ParsePoint, StopsAtNulByte) {
    const PointCase cases[] = {
        {std::string("1\0 2", 4), false, 0, 0},
        {std::string("1 2\0junk", 8), true, 1, 2},
        {std::string("1 2\0", 4), true, 1, 2},
        {std::string("1 \0 2", 5), false, 0, 0},
        {std::string("\0 1 2", 5), false, 0, 0},
        {std::string("12\0"
                     "34 5",
                     7),
         false, 0, 0},
    };
    for (const PointCase& c : cases) expect_parse(c);
}

// Rounded once, straight from the decimal text, with strtof's results outside the float range.
TEST(ParsePoint, RoundsDecimalTextStraightToFloat) {
    const PointCase cases[] = {
        // Just above the midpoint between 1 and the next float: through a
        // double it would round to the midpoint and then down to 1.
        {"1.00000005960464477539062500001 0", true, 0x1.000002p0f, 0},
        // Just below the midpoint of two floats whose upper one is even: a
        // double would round up to the midpoint and then on to the even one.
        {"-1.000000178813934326171874999 0", true, -0x1.000002p0f, 0},
        {"3.4028235e38 -3.4028235e38", true, std::numeric_limits<float>::max(),
         -std::numeric_limits<float>::max()},
        {"3.40282357e38 -1e39", true, kInf, -kInf},
        {"1e99999999999999999999 1E+39", true, kInf, kInf},
        {"1e-40 -1.4e-45", true, 1e-40f, -0x1p-149f},  // subnormals
        {"7.1e-46 7e-46", true, 0x1p-149f, 0.0f},      // either side of half the least subnormal
        {"1e-50 -1e-50", true, 0.0f, -0.0f},
        {"-1e-99999999999999999999 0e99999999999", true, -0.0f, 0.0f},
        {"000000000000000000000000000000000000000000000000000000000000000000001.5 "
         "0.00000000000000000000000000000000000000000000000000000000000000000025e66",
         true, 1.5f, 0.25f},
        {"33554431 16777217", true, 33554432.0f, 16777216.0f},  // ties to even
    };
    for (const PointCase& c : cases) expect_parse(c);
}

// The decimal point stays '.' whatever locale the process runs in.
TEST(ParsePoint, IgnoresProcessLocale) {
    const char* const names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"};
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char* found = nullptr;
    for (const char* name : names) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            found = name;
            break;
        }
    }
    if (found == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
    expect_parse({"1.5 2,5", true, 1.5f, 2.0f});
    expect_parse({"1.5e-50 -2.5e39", true, 0.0f, -kInf});
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace kx::input
