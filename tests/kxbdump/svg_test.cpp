// --svg: well-formed XML (checked by xmllint), a conformal Mercator map written
// in the picture's own pixels, every segment one path in its layer's colour,
// the headers' boxes drawn; rsvg-convert draws the coastlines where the map
// has them.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "convert.h"
#include "kxbdump/svg.h"
#include "mapfile/projection.h"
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

Conversion sample() {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/data/ne_110m_land.kxa");
    return convert({std::istreambuf_iterator<char>(in), {}});
}

struct Pixel {
    double x, y;
};
struct Path {
    std::string classes;
    std::vector<Pixel> points;
};
struct Rect {
    double x, y, width, height;
};
struct Picture {
    int width = 0, height = 0;
    std::vector<Path> paths;  // of the segments, in file order
    std::vector<Rect> boxes;
    std::vector<double> meridians;  // x of the grid's vertical lines
};

std::vector<Pixel> pixels(const std::string& d) {
    std::vector<Pixel> points;
    const std::regex pair("(-?[0-9.]+),(-?[0-9.]+)");
    for (std::sregex_iterator i(d.begin(), d.end(), pair), end; i != end; ++i)
        points.push_back({std::stod((*i)[1]), std::stod((*i)[2])});
    return points;
}

Picture parse(const std::string& svg) {
    Picture p;
    std::smatch m;
    const std::regex size(
        "<svg [^>]*width=\"([0-9]+)\" height=\"([0-9]+)\" viewBox=\"0 0 \\1 \\2\"");
    EXPECT_TRUE(std::regex_search(svg, m, size));
    if (!m.empty()) p.width = std::stoi(m[1]), p.height = std::stoi(m[2]);
    const std::regex path("<path class=\"(l[^\"]*)\" d=\"M([^\"]*)\"/>");
    for (std::sregex_iterator i(svg.begin(), svg.end(), path), end; i != end; ++i)
        p.paths.push_back({(*i)[1], pixels((*i)[2])});
    const std::regex box(
        "<rect class=\"box\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"([0-9.]+)\" "
        "height=\"([0-9.]+)\"/>");
    for (std::sregex_iterator i(svg.begin(), svg.end(), box), end; i != end; ++i)
        p.boxes.push_back(
            {std::stod((*i)[1]), std::stod((*i)[2]), std::stod((*i)[3]), std::stod((*i)[4])});
    const std::regex grid("<path class=\"grid\" d=\"([^\"]*)\"/>");
    EXPECT_TRUE(std::regex_search(svg, m, grid));
    const std::string d = m.empty() ? "" : m[1].str();
    const std::regex vertical(" M([-0-9.]+),0 \\1,");
    for (std::sregex_iterator i(d.begin(), d.end(), vertical), end; i != end; ++i)
        p.meridians.push_back(std::stod((*i)[1]));
    return p;
}

// Where a point of the file lands in the picture, found from a header box of
// known extent; y is drawn svg_y_stretch() times taller than x.
class Placement {
  public:
    Placement(const Rect& box, std::int32_t min_x, std::int32_t max_x, std::int32_t max_y)
        : scale_(box.width / (static_cast<double>(max_x) - min_x)),
          left_(box.x - min_x * scale_),
          top_(box.y + max_y * svg_y_stretch() * scale_) {}

    Pixel at(std::int32_t x, std::int32_t y) const {
        return {left_ + x * scale_, top_ - y * svg_y_stretch() * scale_};
    }
    // As the converter reads a kxa line: 32-bit floats.
    Pixel at_degrees(double lat, double lon) const {
        return at(mapfile::point_x(static_cast<float>(lon)),
                  mapfile::point_y(static_cast<float>(lat)));
    }
    double scale() const { return scale_; }  // pixels an x unit

  private:
    double scale_, left_, top_;
};

// The sample's header box, in file units.
constexpr std::int32_t kSampleMinX = -648000, kSampleMaxX = 648000;
constexpr std::int32_t kSampleMinY = -326133, kSampleMaxY = 289112;

// The file has two decimals, and the placement is found from such rounded
// values: a twentieth of a pixel is close enough.
void expect_near(const Pixel& got, const Pixel& want) {
    EXPECT_NEAR(got.x, want.x, 0.05);
    EXPECT_NEAR(got.y, want.y, 0.05);
}

TEST(KxbdumpSvg, SampleIsAConformalMercatorMapInPixels) {
    const Conversion map = sample();
    ASSERT_EQ(map.status, 0);
    const std::string svg = svg_of(map.kxb);
    // Nothing that some renderers ignore or get wrong.
    EXPECT_EQ(svg.find("vector-effect"), std::string::npos);
    EXPECT_EQ(svg.find("transform"), std::string::npos);

    const Picture p = parse(svg);
    EXPECT_EQ(p.width, 1600);
    ASSERT_EQ(p.paths.size(), 358u);  // one per segment
    ASSERT_EQ(p.boxes.size(), 1u);
    const Rect& box = p.boxes[0];
    // The box holds the map with a margin all round, and y is as much taller
    // than x as the Mercator ordinate needs.
    EXPECT_GT(box.x, 10);
    EXPECT_GT(box.y, 10);
    EXPECT_LT(box.x + box.width, p.width - 10);
    EXPECT_LT(box.y + box.height, p.height - 10);
    const Placement place(box, kSampleMinX, kSampleMaxX, kSampleMaxY);
    EXPECT_NEAR(box.height, (kSampleMaxY - kSampleMinY) * svg_y_stretch() * place.scale(), 0.01);
    for (const Path& path : p.paths) {
        EXPECT_EQ(path.classes, "l0");
        for (const Pixel& point : path.points) {
            EXPECT_TRUE(point.x >= box.x - 0.01 && point.x <= box.x + box.width + 0.01 &&
                        point.y >= box.y - 0.01 && point.y <= box.y + box.height + 0.01)
                << point.x << "," << point.y;
        }
    }
    // The first points of the first polylines of the kxa file.
    expect_near(p.paths[0].points[0], place.at_degrees(-80.0405, -59.5716));
    expect_near(p.paths[1].points[0], place.at_degrees(-79.4972, -159.2098));
    // The meridians -180, 0 and 180 of the grid.
    ASSERT_EQ(p.meridians.size(), 3u);
    EXPECT_NEAR(p.meridians[0], box.x, 0.01);
    EXPECT_NEAR(p.meridians[1], place.at(0, 0).x, 0.01);
    EXPECT_NEAR(p.meridians[2], box.x + box.width, 0.01);
}

TEST(KxbdumpSvg, LayersDotsUnfinishedSegmentsAndLeftOutPoints) {
    std::vector<mapfile::PointDelta> close;  // within a tenth of a pixel, bar the last
    for (int i = 0; i < 30; ++i) close.push_back({static_cast<std::int16_t>(i / 3), 0});
    close.push_back({20000, 5000});
    const Bytes map =
        make_section({{0, 0, {{0, 0}, {30000, 30000}}, 3}, {10, 10, {{5, 5}}, 7}, {20, 0, {}, 7}}) +
        make_section({{-20, -100, close, 3}}) + unfinished_segment(30, 50, {{0, 0}, {100, 100}});
    const std::string svg = svg_of(map, 1);
    EXPECT_EQ(count(svg, ">layer 0</text>"), 1);
    EXPECT_EQ(count(svg, ">layer 3</text>"), 1);
    EXPECT_EQ(count(svg, ">layer 7</text>"), 1);
    const Picture p = parse(svg);
    EXPECT_EQ(p.boxes.size(), 2u);
    ASSERT_EQ(p.paths.size(), 4u);  // none for the segment without points

    // Placed from the first segment: x from 0 to 30000 units, y as far.
    const Path& line = p.paths[0];
    EXPECT_EQ(line.classes, "l3");
    ASSERT_EQ(line.points.size(), 2u);
    const double scale = (line.points[1].x - line.points[0].x) / 30000;
    const double k = svg_y_stretch();
    EXPECT_NEAR(line.points[0].y - line.points[1].y, 30000 * k * scale, 0.01);
    const auto at = [&](double x, double y) {
        return Pixel{line.points[0].x + x * scale, line.points[0].y - y * k * scale};
    };

    const Path& dot = p.paths[1];  // a line of no length: its round caps draw a dot
    EXPECT_EQ(dot.classes, "l7");
    ASSERT_EQ(dot.points.size(), 2u);
    expect_near(dot.points[0], at(36005, 10005));
    expect_near(dot.points[1], dot.points[0]);

    const Path& thinned = p.paths[2];  // the first and the last point stay
    EXPECT_EQ(thinned.classes, "l3");
    ASSERT_EQ(thinned.points.size(), 2u);
    expect_near(thinned.points[0], at(-72000, -100000));
    expect_near(thinned.points[1], at(-52000, -95000));

    const Path& unfinished = p.paths[3];
    EXPECT_EQ(unfinished.classes, "l0 unfinished");
    ASSERT_EQ(unfinished.points.size(), 2u);
    expect_near(unfinished.points[0], at(108000, 50000));
    expect_near(unfinished.points[1], at(108100, 50100));
}

TEST(KxbdumpSvg, EmptyFileIsAnEmptyWorld) {
    const Picture p = parse(svg_of({}));
    EXPECT_EQ(p.paths.size(), 0u);
    EXPECT_EQ(p.boxes.size(), 0u);
    EXPECT_EQ(p.width, 1600);
    ASSERT_EQ(p.meridians.size(), 3u);
    EXPECT_GT(p.meridians[0], 0);
    EXPECT_LT(p.meridians[2], p.width);
}

// An RGBA picture read back with libpng.
struct Raster {
    int width = 0, height = 0;
    std::vector<png_byte> rgba;
    const png_byte* at(int x, int y) const {
        return &rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x))];
    }
};

Raster read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Raster r;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << image.message;
        return r;
    }
    image.format = PNG_FORMAT_RGBA;
    r.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, r.rgba.data(), 0, nullptr)) {
        ADD_FAILURE() << image.message;
        return r;
    }
    r.width = static_cast<int>(image.width);
    r.height = static_cast<int>(image.height);
    return r;
}

bool is_sea(const png_byte* c) {
    return c[0] == 0xf8 && c[1] == 0xfb && c[2] == 0xfd && c[3] == 0xff;
}

TEST(KxbdumpSvg, RendererDrawsTheCoastsWhereTheMapHasThem) {
    const Conversion map = sample();
    ASSERT_EQ(map.status, 0);
    const std::string svg = svg_of(map.kxb);
    const Picture p = parse(svg);
    ASSERT_EQ(p.boxes.size(), 1u);
    const Placement place(p.boxes[0], kSampleMinX, kSampleMaxX, kSampleMaxY);

    kx::test::TempDir dir;
    kx::test::write_file(dir / "map.svg", svg);
    const auto render =
        kx::test::run_process(KX_RSVG_CONVERT, {"-o", dir / "map.png", dir / "map.svg"}, "");
    ASSERT_EQ(render.status, 0) << render.err;
    const Raster png = read_png(dir / "map.png");
    ASSERT_EQ(png.width, p.width);
    ASSERT_EQ(png.height, p.height);

    // Coastlines, the grid and the box: a few hundredths of the picture.
    std::size_t drawn = 0;
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x) drawn += !is_sea(png.at(x, y));
    const double share = static_cast<double>(drawn) / (png.width * png.height);
    EXPECT_GT(share, 0.015);
    EXPECT_LT(share, 0.15);

    // Points of the coast (Cyprus, Sicily, Sri Lanka, Hawaii, Ireland): the
    // coast's blue (#1f77b4) is drawn over the pixel under each or one beside it.
    const std::pair<double, double> coast[] = {{35.6712, 34.5765},
                                               {38.2304, 15.5216},
                                               {6.1970, 81.2186},
                                               {19.0842, -155.5414},
                                               {52.2600, -6.7879}};
    for (const auto& [lat, lon] : coast) {
        const Pixel at = place.at_degrees(lat, lon);
        const png_byte* darkest = png.at(static_cast<int>(at.x), static_cast<int>(at.y));
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const png_byte* c =
                    png.at(static_cast<int>(at.x) + dx, static_cast<int>(at.y) + dy);
                if (c[0] < darkest[0]) darkest = c;
            }
        }
        EXPECT_LT(darkest[0], 80) << lat << " " << lon;
        EXPECT_GT(darkest[2], darkest[0] + 100) << lat << " " << lon;
    }
    // Open sea, away from the grid: untouched around the spot.
    const std::pair<double, double> sea[] = {{-10, -130}, {-35, -20}, {-25, 75}, {40, -40}};
    for (const auto& [lat, lon] : sea) {
        const Pixel at = place.at_degrees(lat, lon);
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                EXPECT_TRUE(
                    is_sea(png.at(static_cast<int>(at.x) + dx, static_cast<int>(at.y) + dy)))
                    << lat << " " << lon;
    }
}

}  // namespace
}  // namespace kx::kxbdump::test
