// Features pushed through the shared loop give the very bytes kxatokxb makes
// from the same points; what kxatokxb must refuse is refused whole or bridged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <optional>
#include <string>
#include <vector>

#include "conversion/feature_writer.h"
#include "input/reader.h"
#include "kxatokxb/converter.h"
#include "mapfile/kxb_check.h"
#include "mapfile/projection.h"
#include "support/kxatokxb_run.h"
#include "support/memory_stream.h"
#include "support/process.h"

namespace kx::conversion {
namespace {

struct Sink {
    Sink() : writer(console) {
        auto out = std::make_unique<test::MemoryStream>();
        stream = out.get();
        writer.region(0).file = std::move(out);
        writer.region(0).file_name = "map.kxb";
        writer.current_region = &writer.region(0);
    }
    std::string bytes() const { return std::string(stream->data.begin(), stream->data.end()); }

    StringConsole console;
    mapfile::MapWriter writer;
    test::MemoryStream* stream = nullptr;
};

// One feature per polyline, as a GIS source of lines would give them.
std::string through_features(const std::vector<Polyline>& lines, std::uint16_t layer,
                             std::uint16_t map_id, FeatureOptions options = {}) {
    Sink sink;
    sink.writer.region(0).header_image.map_id() = map_id;
    FeatureWriter features(sink.writer, 0, options);
    for (const Polyline& line : lines) {
        FeatureProblem problem;
        EXPECT_EQ(features.add_feature({line}, layer, problem), FeatureResult::written)
            << problem.message;
    }
    EXPECT_TRUE(features.finish());
    EXPECT_EQ(features.inserted_points(), 0);
    return sink.bytes();
}

void expect_identical(const std::string& kxa, const std::string& label) {
    SCOPED_TRACE(label);
    test::TempDir dir;
    test::write_file(dir / "map.kxa", kxa);
    const test::KxatokxbRun reference = test::run_kxatokxb_on(dir.path(), {"/layer=7", "/id=4242"});
    ASSERT_EQ(reference.status, 0);
    const std::string ours = through_features(test::kxa_polylines(dir / "map"), 7, 4242);
    EXPECT_TRUE(ours == reference.kxb) << ours.size() << " and " << reference.kxb.size();
}

TEST(FeatureWriter, SameBytesAsKxatokxbOnTheSamePoints) {
    expect_identical(test::read_file(std::string(KX_SOURCE_DIR) + "/data/ne_110m_land.kxa"),
                     "bundled sample");
    // Restarts on both axes, crossings, points on ±180, crossings out of reach.
    expect_identical(
        "0 0\n0 5\n0 10\n0 15\n\n0 0\n10 0\n20 0\n\n10 179.5\n11 -179.5\n\n-10 -180\n-11 180\n"
        "-12 179.5\n\n0 179\n18 179.9\n22 -179.9\n\n10 167\n10 175\n10 -177\n\n45 180\n45 -180\n",
        "hand-made");
    for (int seed = 1; seed <= 4; ++seed) {
        test::TempDir dir;
        const auto run = test::run_process(
            KXAGEN_PATH, {"--seed", std::to_string(seed), "--points", "30000", "-o", dir / "g.kxa"},
            dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        expect_identical(test::read_file(dir / "g.kxa"), "kxagen seed " + std::to_string(seed));
    }
}

TEST(FeatureWriter, SeveralPartsOfOneFeatureAreSeveralPolylines) {
    test::TempDir dir;
    test::write_file(dir / "map.kxa", "1 1\n1 2\n\n2 2\n2 3\n2 4\n");
    const test::KxatokxbRun reference = test::run_kxatokxb_on(dir.path(), {});
    Sink sink;
    FeatureWriter features(sink.writer, 0, {});
    FeatureProblem problem;
    ASSERT_EQ(features.add_feature({{{1, 1}, {2, 1}}, {{2, 2}, {3, 2}, {4, 2}}}, 0, problem),
              FeatureResult::written);
    ASSERT_TRUE(features.finish());
    EXPECT_TRUE(sink.bytes() == reference.kxb);
}

TEST(FeatureWriter, UnconvertibleFeatureIsRefusedWholeBeforeWriting) {
    struct Case {
        const char* name;
        Polyline line;
        FeatureOptions options;
        std::size_t point;
    };
    FeatureOptions no_split;
    no_split.split_long_steps = false;
    const Case cases[] = {
        {"north pole", {{10, 80}, {10, 90}}, {}, 1},
        {"beyond the south pole", {{10, -95}}, {}, 0},
        {"not a number", {{10, 10}, {NAN, 10}}, {}, 1},
        {"longitude beyond the origin word", {{40000, 10}}, {}, 0},
        {"long step without splitting", {{0, 0}, {1, 0}, {20, 0}}, no_split, 2},
        {"long crossing without splitting", {{170, 0}, {179, 0}, {-179, 50}}, no_split, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        FeatureWriter features(sink.writer, 0, c.options);
        FeatureProblem problem;
        ASSERT_EQ(features.add_feature({{{0, 0}, {1, 1}}}, 0, problem), FeatureResult::written);
        const std::string before = sink.bytes();
        EXPECT_EQ(features.add_feature({{{5, 5}}, c.line}, 0, problem), FeatureResult::refused);
        EXPECT_EQ(problem.part, 1u);
        EXPECT_EQ(problem.point, c.point);
        EXPECT_FALSE(problem.message.empty());
        EXPECT_EQ(sink.bytes(), before);  // not a byte of it
        ASSERT_TRUE(features.finish());
        EXPECT_TRUE(mapfile::check_kxb(sink.stream->data).empty());
    }
}

// Every point of the map, in point units, in file order.
std::vector<std::pair<std::int32_t, std::int32_t>> points_of(const std::vector<std::uint8_t>& kxb) {
    struct Points : mapfile::KxbVisitor {
        void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) override {
            all.emplace_back(x, y);
        }
        std::vector<std::pair<std::int32_t, std::int32_t>> all;
    } points;
    mapfile::MemorySource source(kxb);
    const mapfile::KxbSummary summary = mapfile::walk_kxb(source, points);
    EXPECT_EQ(summary.problems, 0);
    return points.all;
}

TEST(FeatureWriter, LongStepsAreBridgedOnTheStraightLineOfTheMap) {
    struct Case {
        const char* name;
        Polyline line;
    };
    const Case cases[] = {
        {"east along the equator", {{0, 0}, {1, 0}, {40, 0}}},
        {"north at once", {{10, 0}, {10, 70}}},
        {"diagonal after a point", {{-20, -30}, {-19, -30}, {30, 60}, {31, 60}}},
        {"across the meridian, far in latitude", {{179, 0}, {-179, 50}}},
        {"across the meridian after a restart", {{170, 0}, {179, 0}, {-179, 50}}},
        {"crossing then beyond reach", {{178, 0}, {179, 0}, {-170, 0}}},
        {"the long way round", {{179, 0}, {-164, 0}}},
        {"near the pole", {{0, 89.5}, {60, 89.9}, {60, -89.9}}},
        {"beyond the meridian", {{190, 0}, {191, 0}, {230, 10}}},
        {"west of -180", {{-200, 5}, {-199, 5}, {-240, -30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        FeatureWriter features(sink.writer, 0, {});
        FeatureProblem problem;
        ASSERT_EQ(features.add_feature({c.line}, 3, problem), FeatureResult::written)
            << problem.message;
        ASSERT_TRUE(features.finish());
        EXPECT_GT(features.inserted_points(), 0);
        const auto points = points_of(sink.stream->data);
        // Every input point is there, in order; every point between two of
        // them lies on the straight line joining them in the map's plane.
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.line.size(); ++i) {
            const std::int32_t x = mapfile::point_x(static_cast<float>(c.line[i].lon));
            const std::int32_t y = mapfile::point_y(static_cast<float>(c.line[i].lat));
            const std::size_t start = at;
            while (at < points.size() && points[at] != std::make_pair(x, y)) ++at;
            ASSERT_LT(at, points.size()) << "input point " << i << " missing";
            if (i == 0) continue;
            const auto [x0, y0] = points[start];
            // A gap under 17° across the meridian is crossed the short way:
            // measure on the unwrapped line.
            const double lon0 = c.line[i - 1].lon, lon1 = c.line[i].lon;
            const bool crossing =
                std::fabs(lon0 - (lon1 + 360)) < 17 || std::fabs(lon0 - (lon1 - 360)) < 17;
            const auto unwrap = [&](double px) {
                if (crossing && std::fabs(px - x0) > 180 * 3600.0)
                    px += px < x0 ? 360 * 3600.0 : -360 * 3600.0;
                return px;
            };
            const double qx = unwrap(x);
            for (std::size_t k = start + 1; k < at; ++k) {
                const double px = unwrap(points[k].first);
                const double cross = (qx - x0) * (points[k].second - y0) - (y - y0) * (px - x0);
                const double length = std::hypot(qx - x0, static_cast<double>(y - y0));
                // Crossing points are placed by the loop's own rule, linear in
                // latitude over one short step.
                const double tolerance = std::fabs(points[k].first) == 180 * 3600 ? 1000.0 : 30.0;
                EXPECT_LT(std::fabs(cross) / length, tolerance) << "point " << k << " off the line";
            }
        }
    }
}

// Beyond ±180 the loop's crossing rule can stop part way through a bridged
// step: the feature is then tried in memory first, and either goes in whole
// or leaves no byte behind.
TEST(FeatureWriter, BeyondTheMeridianAFeatureIsWholeOrAbsent) {
    const Polyline cases[] = {
        {{185, 0}, {186, 0}, {-170, 40}},     {{181, 0}, {-175, 60}}, {{179, 0}, {-181, 50}},
        {{-185, 10}, {-186, 10}, {170, -50}}, {{200, 0}, {-160, 0}},
    };
    for (const Polyline& line : cases) {
        SCOPED_TRACE(testing::Message() << line.front().lon);
        Sink sink;
        FeatureWriter features(sink.writer, 0, {});
        FeatureProblem problem;
        ASSERT_EQ(features.add_feature({{{0, 0}, {1, 1}}}, 0, problem), FeatureResult::written);
        const std::string before = sink.bytes();
        const FeatureResult result = features.add_feature({line}, 0, problem);
        ASSERT_NE(result, FeatureResult::write_failed);
        if (result == FeatureResult::refused) {
            EXPECT_EQ(sink.bytes(), before);
        }
        ASSERT_TRUE(features.finish());
        EXPECT_TRUE(mapfile::check_kxb(sink.stream->data).empty());
    }
}

// The proof behind kBridgeableLatitude, over every float latitude from 80°
// toward either pole (below 80° neighbouring floats lie under a unit apart
// in y): each step to the next float fits a segment begun at the one before,
// with the room a bridged step needs, up to the limit; the two steps beyond
// it do not fit wherever the segment's origin is rounded to.
TEST(FeatureWriter, NeighbouringFloatLatitudesFitASegmentUpToTheBridgeableLimit) {
    const float limit = static_cast<float>(kBridgeableLatitude);
    ASSERT_EQ(static_cast<double>(limit), kBridgeableLatitude);
    ASSERT_EQ(static_cast<float>(kMaxClampLatitude), limit);
    for (const float sign : {1.0f, -1.0f}) {
        SCOPED_TRACE(sign);
        const auto gap = [sign](float a, float b) {
            return std::abs(mapfile::point_y(sign * b) - mapfile::point_y(sign * a));
        };
        std::int32_t widest = 0;
        for (float a = 80.0f; a < limit; a = std::nextafter(a, 90.0f)) {
            const float b = std::nextafter(a, 90.0f);
            widest = std::max(widest, gap(a, b));
            const mapfile::Origin origin = mapfile::origin_of(0, sign * a);
            ASSERT_TRUE(mapfile::within_span(mapfile::point_y(sign * b) - origin.origin_y * 1000))
                << b;
        }
        EXPECT_LE(widest, 30000);  // well within the 32266 a bridged step may take
        const float beyond = std::nextafter(limit, 90.0f);
        EXPECT_GT(gap(limit, beyond) - 500, 32767);
        EXPECT_GT(gap(beyond, std::nextafter(beyond, 90.0f)) - 500, 32767);
        EXPECT_EQ(std::nextafter(std::nextafter(beyond, 90.0f), 90.0f), 90.0f);
    }
}

// A step toward a pole is bridged whenever the float latitudes allow it and
// otherwise refused whole, naming the point, before a byte is written.
TEST(FeatureWriter, StepsTowardAPoleAreBridgedOrRefusedWhole) {
    const double u = std::ldexp(1.0, -17);  // float spacing just below 90
    struct Case {
        double lat;  // north; each case runs for the south pole too
        bool bridged;
    };
    const Case cases[] = {
        {89.99, true},      {90 - 22 * u, true}, {90 - 7 * u, true},        {89.99995, true},
        {90 - 4 * u, true}, {90 - 3 * u, true},  {kMaxClampLatitude, true}, {90 - 2 * u, false},
        {89.999985, false}, {90 - u, false},     {89.99999, false},
    };
    for (const Case& c : cases) {
        for (const double sign : {1.0, -1.0}) {
            const double lat = sign * c.lat;
            SCOPED_TRACE(testing::Message() << std::setprecision(17) << lat);
            // Straight up, slanting, and back down from the pole's side.
            const Polyline lines[] = {{{0, sign * 80}, {0, lat}},
                                      {{-30, sign * 70}, {-29, sign * 70}, {50, lat}},
                                      {{5, lat}, {5, sign * 89}, {6, sign * 89}}};
            for (const Polyline& line : lines) {
                Sink sink;
                FeatureWriter features(sink.writer, 0, {});
                FeatureProblem problem;
                ASSERT_EQ(features.add_feature({{{0, 0}, {1, 1}}}, 0, problem),
                          FeatureResult::written);
                const std::string before = sink.bytes();
                const FeatureResult result = features.add_feature({{{5, 5}}, line}, 0, problem);
                if (c.bridged) {
                    EXPECT_EQ(result, FeatureResult::written) << problem.message;
                } else {
                    EXPECT_EQ(result, FeatureResult::refused);
                    EXPECT_EQ(problem.part, 1u);
                    EXPECT_EQ(problem.point, line.front().lat == lat ? 1u : line.size() - 1);
                    EXPECT_NE(problem.message.find("pole"), std::string::npos) << problem.message;
                    EXPECT_NE(problem.message.find("CLAMP_LATITUDE"), std::string::npos);
                    EXPECT_EQ(sink.bytes(), before);
                }
                ASSERT_TRUE(features.finish());
                EXPECT_TRUE(mapfile::check_kxb(sink.stream->data).empty());
                if (result != FeatureResult::written) continue;
                // The step ends on its own point, not near it.
                const auto points = points_of(sink.stream->data);
                const LonLat& last = line.back();
                EXPECT_EQ(points.back(),
                          std::make_pair(mapfile::point_x(static_cast<float>(last.lon)),
                                         mapfile::point_y(static_cast<float>(last.lat))));
            }
        }
    }
}

// Clamped to any limit up to the largest, every feature can be written, also
// polygons that reach the poles; along the last float below a pole a long
// step is bridged in longitude alone.
TEST(FeatureWriter, ClampedToTheLargestLimitEverythingIsWritten) {
    struct Case {
        const char* name;
        std::optional<double> clamp;
        Polyline ring;
    };
    const Case cases[] = {
        {"world box",
         kMaxClampLatitude,
         {{-180, -90}, {0, -90}, {180, -90}, {180, 90}, {0, 90}, {-180, 90}, {-180, -90}}},
        {"cap with a slanting edge",
         kMaxClampLatitude,
         {{-170, 60}, {170, 89.999}, {100, 90}, {-170, 60}}},
        {"low limit", 1e-9, {{-10, -90}, {10, 90}}},
        {"along the last float", std::nullopt, {{0, 89.99999}, {60, 89.99999}, {-60, 89.99999}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureOptions options;
        options.clamp_latitude = c.clamp;
        Sink sink;
        FeatureWriter features(sink.writer, 0, options);
        FeatureProblem problem;
        EXPECT_EQ(features.add_feature({c.ring}, 0, problem), FeatureResult::written)
            << problem.message;
        ASSERT_TRUE(features.finish());
        EXPECT_TRUE(mapfile::check_kxb(sink.stream->data).empty());
    }
}

TEST(FeatureWriter, ClampedLatitudesAndSections) {
    FeatureOptions clamp;
    clamp.clamp_latitude = 85.0511;
    Sink sink;
    sink.writer.region(0).header_image.map_id() = 9;
    FeatureWriter features(sink.writer, 0, clamp);
    FeatureProblem problem;
    ASSERT_EQ(features.add_feature({{{-180, -90}, {-170, -90}, {-170, 10}}}, 1, problem),
              FeatureResult::written)
        << problem.message;
    ASSERT_TRUE(features.end_section());
    ASSERT_EQ(features.add_feature({{{0, 0}, {1, 1}}}, 2, problem), FeatureResult::written);
    ASSERT_TRUE(features.finish());
    mapfile::KxbSummary summary;
    EXPECT_TRUE(mapfile::check_kxb(sink.stream->data, &summary).empty());
    EXPECT_EQ(summary.sections, 2);
    const std::int32_t south = mapfile::point_y(static_cast<float>(-85.0511));
    EXPECT_EQ(points_of(sink.stream->data).front(), std::make_pair(-180 * 3600, south));
}

}  // namespace
}  // namespace kx::conversion

namespace kx::conversion {
namespace {

// The raw sample has a step kxatokxb must refuse; through features it
// converts, and only that step gains points.
TEST(FeatureWriter, RawSampleConvertsWithItsLongStepBridged) {
    const std::string data = std::string(KX_SOURCE_DIR) + "/data";
    const std::vector<Polyline> lines = test::kxa_polylines(data + "/ne_110m_land_raw");
    Sink sink;
    FeatureWriter features(sink.writer, 0, {});
    std::size_t input_points = 0;
    for (const Polyline& line : lines) {
        FeatureProblem problem;
        ASSERT_EQ(features.add_feature({line}, 0, problem), FeatureResult::written)
            << problem.message;
        input_points += line.size();
    }
    ASSERT_TRUE(features.finish());
    EXPECT_GT(features.inserted_points(), 0);
    EXPECT_LT(features.inserted_points(), 10);
    mapfile::KxbSummary summary;
    EXPECT_TRUE(mapfile::check_kxb(sink.stream->data, &summary).empty());
    EXPECT_GE(static_cast<std::size_t>(summary.points),
              input_points + static_cast<std::size_t>(features.inserted_points()));
}

}  // namespace
}  // namespace kx::conversion
