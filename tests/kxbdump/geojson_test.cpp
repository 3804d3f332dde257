// --geojson parsed back by an independent JSON parser: an RFC 7946
// FeatureCollection whose positions are the file's points.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "convert.h"
#include "kxbdump/units.h"

namespace kx::kxbdump::test {
namespace {

using nlohmann::json;

struct Points : mapfile::KxbVisitor {
    void on_segment_begin(std::int64_t, const mapfile::MapRecord&, std::int64_t, bool) override {
        segments.emplace_back();
    }
    void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) override {
        segments.back().emplace_back(longitude_of(x), latitude_of(y));
    }
    std::vector<std::vector<std::pair<double, double>>> segments;
};

// Parses the export and checks it against the file's own points.
json exported(const Bytes& kxb, int status = 0) {
    const Outcome result = run_dump({"--geojson", "map.kxb"}, kxb);
    EXPECT_EQ(result.status, status) << result.err;
    const json doc = json::parse(result.out);  // throws, failing the test, on anything not JSON

    mapfile::MemorySource source(kxb);
    Points points;
    mapfile::walk_kxb(source, points);
    EXPECT_EQ(doc.at("type"), "FeatureCollection");
    const json& features = doc.at("features");
    EXPECT_EQ(features.size(), points.segments.size());
    for (std::size_t i = 0; i < features.size() && i < points.segments.size(); ++i) {
        SCOPED_TRACE("feature " + std::to_string(i));
        const json& f = features[i];
        EXPECT_EQ(f.at("type"), "Feature");
        EXPECT_EQ(f.at("properties").at("segment"), i + 1);
        const auto& want = points.segments[i];
        const json& g = f.at("geometry");
        if (want.empty()) {
            EXPECT_TRUE(g.is_null());
            continue;
        }
        // A LineString needs two positions at least; one point is a Point.
        json positions = g.at("coordinates");
        if (want.size() == 1) {
            EXPECT_EQ(g.at("type"), "Point");
            positions = json::array({positions});
        } else {
            EXPECT_EQ(g.at("type"), "LineString");
        }
        EXPECT_EQ(positions.size(), want.size());
        for (std::size_t p = 0; p < positions.size() && p < want.size(); ++p) {
            EXPECT_EQ(positions[p].size(), 2u);
            EXPECT_NEAR(positions[p][0].get<double>(), want[p].first, 5e-7);  // longitude first
            EXPECT_NEAR(positions[p][1].get<double>(), want[p].second, 5e-7);
        }
    }
    return doc;
}

TEST(KxbdumpGeoJson, EveryKindOfSegment) {
    const Bytes map = make_section({{10, 500, {{100, -200}, {-3000, 400}, {0, 0}}, 3},
                                    {-180, -50, {{0, 0}}, 7},
                                    {0, 0, {}, 0}}) +
                      unfinished_segment(179, 880, {{1800, 0}, {1700, 20}});
    const json doc = exported(map, 1);
    const json& f = doc.at("features");
    EXPECT_EQ(f[0].at("properties"), json::parse(R"({"segment":1,"layer":3,"offset":32})"));
    EXPECT_EQ(f[1].at("properties").at("layer"), 7);
    EXPECT_EQ(f[3].at("properties"),
              json::parse(R"({"segment":4,"layer":0,"offset":144,"unfinished":true})"));
}

TEST(KxbdumpGeoJson, EmptyFileIsAnEmptyCollection) {
    EXPECT_EQ(exported({}), json::parse(R"({"type":"FeatureCollection","features":[]})"));
}

// On the sample: the converter's cut at the 180 meridian leaves no
// LineString that crosses it, as RFC 7946 asks.
TEST(KxbdumpGeoJson, SampleOpensWithoutAntimeridianCrossings) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/data/ne_110m_land.kxa");
    const Conversion map = convert({std::istreambuf_iterator<char>(in), {}});
    ASSERT_EQ(map.status, 0);
    const json doc = exported(map.kxb);
    ASSERT_EQ(doc.at("features").size(), 358u);
    int on_meridian = 0, points = 0;
    for (const json& f : doc.at("features")) {
        const json& g = f.at("geometry");
        json line = g.at("coordinates");
        if (g.at("type") == "Point") line = json::array({line}), ++points;
        for (std::size_t p = 0; p < line.size(); ++p) {
            const double lon = line[p][0], lat = line[p][1];
            ASSERT_LE(std::fabs(lon), 180.0);
            ASSERT_LE(std::fabs(lat), 90.0);
            if (std::fabs(lon) == 180.0) ++on_meridian;
            if (p > 0) {
                ASSERT_LT(std::fabs(lon - line[p - 1][0].get<double>()), 180.0);
            }
        }
    }
    EXPECT_GE(on_meridian, 12);  // the six splits, each on both sides
    EXPECT_EQ(points, 1);        // Wrangel Island's step from -180 to 180 left one alone
}

}  // namespace
}  // namespace kx::kxbdump::test
