// --svg: well-formed XML (checked by xmllint), every segment one path in
// its layer's colour, the headers' boxes drawn, the picture around them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "convert.h"
#include "support/process.h"

namespace kx::kxbdump::test {
namespace {

std::string svg_of(const Bytes& kxb, int status = 0) {
    const Outcome result = run_dump({"--svg", "map.kxb"}, kxb);
    EXPECT_EQ(result.status, status) << result.err;
    kx::test::TempDir dir;
    kx::test::write_file(dir / "map.svg", result.out);
    const auto lint = kx::test::run_process(KX_XMLLINT, {"--noout", dir / "map.svg"}, "");
    EXPECT_EQ(lint.status, 0) << lint.err;
    EXPECT_EQ(lint.err, "");
    return result.out;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

std::vector<double> view_box(const std::string& svg) {
    std::smatch m;
    const std::regex box("viewBox=\"([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)\"");
    EXPECT_TRUE(std::regex_search(svg, m, box));
    return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

TEST(KxbdumpSvg, SampleShowsTheWorldCutAtTheMeridian) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/data/ne_110m_land.kxa");
    const Conversion map = convert({std::istreambuf_iterator<char>(in), {}});
    ASSERT_EQ(map.status, 0);
    const std::string svg = svg_of(map.kxb);
    EXPECT_EQ(count(svg, "<path class=\"l0\" d=\"M"), 358);  // one per segment
    // The header's box, which reaches both sides of the meridian.
    EXPECT_EQ(count(svg,
                    "<rect class=\"box\" x=\"-648000\" y=\"-326133\" width=\"1296000\" "
                    "height=\"615245\"/>"),
              1);
    EXPECT_EQ(count(svg, " M-648000,"), 1);  // the meridians in the grid
    EXPECT_EQ(count(svg, " M648000,"), 1);
    // The picture holds the map with a margin: x from -180 to 180 degrees,
    // y (drawn upside down and 2.06 times taller) from -85.6 to 83.6.
    const auto v = view_box(svg);
    EXPECT_LT(v[0], -648000);
    EXPECT_GT(v[0] + v[2], 648000);
    EXPECT_LT(v[1], -289112 * 2.0626);
    EXPECT_GT(v[1] + v[3], 326133 * 2.0626);
}

TEST(KxbdumpSvg, LayersDotsUnfinishedSegmentsAndLeftOutPoints) {
    std::vector<mapfile::PointDelta> close;  // within a tenth of a pixel, bar the last
    for (int i = 0; i < 30; ++i) close.push_back({static_cast<std::int16_t>(i / 3), 0});
    close.push_back({20000, 5000});
    const Bytes map =
        make_section({{0, 0, {{0, 0}, {30000, 30000}}, 3}, {10, 10, {{5, 5}}, 7}, {20, 0, {}, 7}}) +
        make_section({{-20, -100, close, 3}}) + unfinished_segment(30, 50, {{0, 0}, {100, 100}});
    const std::string svg = svg_of(map, 1);
    EXPECT_EQ(count(svg, "<rect class=\"box\""), 2);
    EXPECT_EQ(count(svg, ">layer 0</text>"), 1);
    EXPECT_EQ(count(svg, ">layer 3</text>"), 1);
    EXPECT_EQ(count(svg, ">layer 7</text>"), 1);
    EXPECT_EQ(count(svg, "<path class=\"l3\" d=\"M0,0 30000,30000\"/>"), 1);
    EXPECT_EQ(count(svg, "<path class=\"l7\" d=\"M36005,10005 36005,10005\"/>"), 1);  // a dot
    EXPECT_EQ(count(svg, "<path class=\"l3\" d=\"M-72000,-100000 -52000,-95000\"/>"), 1);
    EXPECT_EQ(count(svg, "<path class=\"l0 unfinished\" d=\"M108000,50000 108100,50100\"/>"), 1);
    EXPECT_EQ(count(svg, "<path class=\"l"), 4);  // none for the segment without points
}

TEST(KxbdumpSvg, EmptyFileIsAnEmptyWorld) {
    const std::string svg = svg_of({});
    EXPECT_EQ(count(svg, "<path class=\"l"), 0);
    EXPECT_EQ(count(svg, "<rect class=\"box\""), 0);
    const auto v = view_box(svg);
    EXPECT_LT(v[0], -648000);
    EXPECT_GT(v[0] + v[2], 648000);
}

}  // namespace
}  // namespace kx::kxbdump::test
