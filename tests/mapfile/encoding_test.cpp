/*
 * Checks the projection that turns degrees into integer point units and origin words, and the byte
 * layout of records and point entries. Known latitudes and longitudes are traced to their exact
 * units. The rounding, Mercator and span helpers are tested at their edges. A fast path for y and
 * origin_y must agree with the exact functions on a spread of float latitudes, and must decline
 * inputs it cannot handle. Header and point encodings are compared byte for byte and decoded back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "mapfile/map_record.h"
#include "mapfile/projection.h"

namespace kx::mapfile {
namespace {

struct PointCase {
    double lon, lat;
    std::int32_t origin_x, x, origin_y, y;
};

TEST(Projection, OriginAndPointUnits) {
    // x is degrees × 3600, so 0.5 gives 1800. origin_x is the whole degree, halves away from zero:
    // 0.5 → 1, -0.5 → -1, 179.75 → 180. y is mercator_y × 100000, so 45° gives 0.88137 → 88137.
    // origin_y is y / 1000 rounded: 131696 → 132, 32865 → 33.
    const PointCase cases[] = {
        {0.5, 45.0, 1, 1800, 88, 88137},
        {-0.5, -45.0, -1, -1800, -88, -88137},
        {0.0, 0.0, 0, 0, 0, 0},
        {0.75, 60.0, 1, 2700, 132, 131696},
        {10.25, 30.0, 10, 36900, 55, 54931},
        {-10.25, 85.0, -10, -36900, 313, 313130},
        {179.75, 18.0, 180, 647100, 32, 31946},
        {0.0, 18.5, 0, 0, 33, 32865},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lon << " " << c.lat);
        const Origin o = origin_of(c.lon, c.lat);
        EXPECT_EQ(o.origin_x, c.origin_x);
        EXPECT_EQ(o.origin_y, c.origin_y);
        EXPECT_EQ(point_x(c.lon), c.x);
        EXPECT_EQ(point_y(c.lat), c.y);
    }
}

TEST(Projection, MercatorAndInverse) {
    EXPECT_NEAR(mercator_y(45.0), 0.88137359, 1e-8);
    EXPECT_NEAR(mercator_y(60.0), 1.31695790, 1e-8);
    EXPECT_EQ(inverse_mercator(0.0), 0.0);
    EXPECT_NEAR(inverse_mercator(mercator_y(45.0)), 45.0, 1e-12);
    EXPECT_NEAR(inverse_mercator(mercator_y(-72.5)), -72.5, 1e-12);
}

TEST(Projection, SignedRoundingTakesTheSignFromTheCoordinate) {
    // Halves round away from zero in the direction of the second argument's sign. A zero sign
    // source rounds the half down.
    EXPECT_EQ(signed_round(2.5, 1.0), 3);
    EXPECT_EQ(signed_round(-2.5, -1.0), -3);
    EXPECT_EQ(signed_round(2.5, 0.0), 2);  // a zero sign source rounds down
    EXPECT_EQ(signed_round(0.4, -1.0), 0);
    // Out of range and NaN stay defined.
    EXPECT_EQ(signed_round(1e300, 1.0), INT32_MAX);
    EXPECT_EQ(signed_round(-1e300, -1.0), INT32_MIN);
    EXPECT_EQ(signed_round(std::nan(""), 1.0), 0);
}

// The exhaustive proof is bench/mercator/check.cpp; here a spread sample of
// float latitudes, and the inputs that must go the exact way.
TEST(Projection, FastOrdinatesMatchTheExactOnes) {
    // Steps through non-negative float bit patterns by 7919, and tries each with the sign bit
    // clear and set. memcpy reinterprets the bits as a float.
    for (std::uint32_t magnitude = 0; magnitude < 0x42B40000u; magnitude += 7919) {
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            const std::uint32_t bits = magnitude | sign;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            ASSERT_EQ(point_y(f), point_y_exact(f)) << f;
            ASSERT_EQ(origin_of(0.0, f).origin_y, origin_y_exact(f)) << f;
        }
    }
    // Not floats (a crossing latitude), at or past the poles, not numbers.
    const double others[] = {10.500000001,
                             -45.123456789012,
                             89.99999999,
                             90.0,
                             -90.0,
                             1e300,
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    // Each of these inputs must be declined by both fast functions. The public point_y and
    // origin_of must still match the exact versions, so they have to fall back.
    for (double lat : others) {
        std::int32_t y = 0;
        EXPECT_FALSE(fast_point_y(lat, y)) << lat;
        EXPECT_FALSE(fast_origin_y(lat, y)) << lat;
        EXPECT_EQ(point_y(lat), point_y_exact(lat)) << lat;
        EXPECT_EQ(origin_of(0.0, lat).origin_y, origin_y_exact(lat)) << lat;
    }
    // An ordinary latitude takes the fast path.
    std::int32_t y = 0;
    EXPECT_TRUE(fast_point_y(45.0, y));
    EXPECT_EQ(y, 88137);
}

TEST(Projection, SpanBounds) {
    EXPECT_TRUE(within_span(32767));
    EXPECT_TRUE(within_span(-32767));
    EXPECT_FALSE(within_span(32768));
    // The span is symmetric at ±32767. -32768 is outside it, which is why the checker flags a
    // point offset of -32768 as never written.
    EXPECT_FALSE(within_span(-32768));
}

TEST(Records, HeaderLaysOutFieldByFieldLittleEndian) {
    MapRecord h;
    h.type = 1;
    h.length = 0x01020304;
    h.min_x = -2;
    h.max_x = kEmptyMax;
    h.min_y = kEmptyMin;
    h.max_y = 7;
    h.fixed_word_a() = kFixedWordA;
    h.fixed_word_b() = kFixedWordB;
    h.map_id() = 0x1234;
    h.min_zoom() = 5;
    h.max_zoom() = 0xFFFF;
    // Fields are stored little-endian in a 32-byte record: type at byte 0, and the length
    // 0x01020304 at bytes 2 to 5 as 4, 3, 2, 1. Decoding must give back an equal record.
    const RecordBytes b = encode_record(h);
    const RecordBytes expected = {1,    0,    4,    3,    2,    1,    0xfe, 0xff, 0xff, 0xff, 1,
                                  0,    0,    0x80, 0xff, 0xff, 0xff, 0x7f, 7,    0,    0,    0,
                                  0xb0, 0xbb, 4,    0,    0x34, 0x12, 5,    0,    0xff, 0xff};
    EXPECT_EQ(b, expected);
    EXPECT_EQ(decode_record(b.data()), h);

    std::uint8_t p[4];
    // A point entry is two little-endian 16-bit deltas: -1800 is 0xF8F8 and 137 is 0x0089.
    encode_point(PointDelta{-1800, 137}, p);
    EXPECT_EQ(p[0], 0xf8);
    EXPECT_EQ(p[1], 0xf8);
    EXPECT_EQ(p[2], 0x89);
    EXPECT_EQ(p[3], 0x00);
    EXPECT_EQ(decode_point(p), (PointDelta{-1800, 137}));
}

}  // namespace
}  // namespace kx::mapfile
