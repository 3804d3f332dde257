// kxb -> kxa -> kxb: the text that --kxa writes converts back to the same
// points. The property, on generated and real maps: converted again with the
// same modifiers, a map that the converter made comes back byte for byte
// (same segments, origins, points and boxes) whenever kxbdump gives no
// warning; it warns only for points within about a degree of a pole, where
// 32-bit floats are coarser than the point units (see float_coords_test).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "convert.h"
#include "mapfile/projection.h"

namespace kx::kxbdump::test {
namespace {

std::string repo_file(const std::string& name) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    double uniform(double lo, double hi) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return lo + (hi - lo) * static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    int below(int n) { return static_cast<int>(uniform(0, n)); }

  private:
    std::uint64_t state_;
};

// Random walks that the converter takes whole: steps below 8 degrees of
// longitude and 28000 units of y, so every span overflow is cured by one
// restart; crossings of the 180 meridian, points exactly on it and steps
// from -180 to 180; repeated points; polylines of one point; various
// numbers of decimals and kinds of break lines.
std::string generated_kxa(Rng& rng, double max_lat) {
    const double max_y = mapfile::mercator_y(max_lat);
    const char* const breaks[] = {"\n", "x\n", " \t\n", "12.5\n", "1,2\n"};
    std::string text;
    const int polylines = 1 + rng.below(6);
    for (int p = 0; p < polylines; ++p) {
        if (p > 0) text += breaks[rng.below(5)];
        double lon = rng.uniform(-180, 180), y = rng.uniform(-max_y, max_y);
        const int points = 1 + rng.below(p == 0 ? 80 : 30);
        for (int i = 0; i < points; ++i) {
            const double lat = mapfile::inverse_mercator(y);
            text += format("%.*f %.*f\n", 4 + rng.below(4), lat, 2 + rng.below(6), lon);
            const int kind = rng.below(20);
            if (kind == 0) continue;  // the same point again
            if (kind == 1 && std::fabs(lon) > 172) {
                lon = lon > 0 ? 180.0 : -180.0;
                continue;
            }
            if (lon == -180.0 && kind < 10) {
                lon = 180.0;  // the same meridian from the other side
                continue;
            }
            const bool long_step = kind >= 16;
            lon += rng.uniform(-1, 1) * (long_step ? 7.9 : 1.5);
            y += rng.uniform(-1, 1) * (long_step ? 0.28 : 0.04);
            if (lon > 180) lon -= 360;
            if (lon < -180) lon += 360;
            y = std::clamp(y, -max_y, max_y);
        }
    }
    return text;
}

struct Export {
    Outcome dump;
    Conversion again;
};

Export export_and_convert(const Bytes& kxb, const std::vector<std::string>& modifiers) {
    Export e;
    e.dump = run_dump({"--kxa", "map.kxb"}, kxb);
    e.again = convert(e.dump.out, modifiers);
    return e;
}

// Every segment's origin words and absolute points, in file order.
struct Segments : mapfile::KxbVisitor {
    struct Segment {
        std::uint16_t origin_x, origin_y;
        std::vector<std::pair<std::int32_t, std::int32_t>> points;
        bool operator==(const Segment&) const = default;
    };
    void on_segment_begin(std::int64_t, const mapfile::MapRecord& s, std::int64_t, bool) override {
        list.push_back({s.origin_x(), s.origin_y(), {}});
    }
    void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) override {
        list.back().points.emplace_back(x, y);
    }
    std::vector<Segment> list;
};

Segments segments_of(const Bytes& kxb) {
    mapfile::MemorySource source(kxb);
    Segments segments;
    mapfile::walk_kxb(source, segments);
    return segments;
}

TEST(KxbdumpRoundTrip, GeneratedMapsComeBackByteForByte) {
    Rng rng(20240611);
    int meridian_starts = 0, restarts = 0, warned = 0, identical = 0;
    for (int map = 0; map < 300; ++map) {
        SCOPED_TRACE("map " + std::to_string(map));
        // One map in five reaches within a tenth of a degree of a pole.
        const double max_lat = map % 5 == 4 ? 89.9 : 88.0;
        const std::string kxa = generated_kxa(rng, max_lat);
        const std::vector<std::string> modifiers = {
            format("/layer=%d", rng.below(256)), format("/id=%d", rng.below(65536)),
            format("/minzoom=%d", rng.below(20)), format("/maxzoom=%d", rng.below(20))};
        const Conversion first = convert(kxa, modifiers);
        if (first.console.find("span overflow") != std::string::npos) ++restarts;
        for (const auto& segment : segments_of(first.kxb).list)
            if (std::abs(static_cast<std::int16_t>(segment.origin_x)) == 180) ++meridian_starts;

        const Export e = export_and_convert(first.kxb, modifiers);
        // Large steps at the meridian restart like any other overflow: every map converts.
        ASSERT_EQ(first.status, 0) << first.console;
        ASSERT_EQ(e.again.status, 0) << e.again.console;
        ASSERT_EQ(e.dump.status, 0) << e.dump.err;
        if (!e.dump.err.empty()) {
            EXPECT_EQ(max_lat, 89.9) << e.dump.err;  // only near the poles
            ++warned;
            continue;
        }
        EXPECT_TRUE(e.again.kxb == first.kxb) << kxa;
        ++identical;
    }
    // The generator reached what it is for.
    EXPECT_GT(meridian_starts, 50);
    EXPECT_GT(restarts, 50);
    EXPECT_GT(identical, 250);
    std::printf(
        "%d identical, %d warned; %d segments starting at the meridian, %d maps with restarts\n",
        identical, warned, meridian_starts, restarts);
}

TEST(KxbdumpRoundTrip, BundledSampleComesBackByteForByte) {
    const Conversion first = convert(repo_file("data/ne_110m_land.kxa"));
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.kxb.size(), 32924u);
    const Export e = export_and_convert(first.kxb, {});
    EXPECT_EQ(e.dump.status, 0);
    EXPECT_EQ(e.dump.err, "");
    EXPECT_EQ(e.again.status, 0);
    EXPECT_TRUE(e.again.kxb == first.kxb);
}

// A file that a stopped conversion left: the text holds its unfinished
// segment too, and the new file has every segment finished.
TEST(KxbdumpRoundTrip, PartialSampleComesBackFinished) {
    const Conversion first = convert(repo_file("data/ne_110m_land_raw.kxa"));
    ASSERT_EQ(first.status, 1);
    ASSERT_EQ(first.kxb.size(), 22000u);
    const Export e = export_and_convert(first.kxb, {});
    EXPECT_EQ(e.dump.status, 1);
    EXPECT_EQ(e.dump.err,
              "kxbdump: map.kxb: partial: unfinished segment at offset 21964: a conversion "
              "stopped before finishing it\n");
    ASSERT_EQ(e.again.status, 0);
    EXPECT_EQ(run_dump({"--check", "map.kxb"}, e.again.kxb).out,
              "map.kxb: valid: 1 section, 236 segments, 3604 points\n");
    EXPECT_TRUE(segments_of(e.again.kxb).list == segments_of(first.kxb).list);
}

}  // namespace
}  // namespace kx::kxbdump::test
