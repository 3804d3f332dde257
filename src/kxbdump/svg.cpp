/*
 * Builds the SVG from two walks over the file. The first walk, in SvgExtent, gathers the bounds of
 * the points and drawable header boxes and the set of layers used. The SvgExport constructor turns
 * those bounds into a pixel size and a top-left origin, then writes the prolog, styles, background
 * and grid. On the second walk, header boxes become dashed rects and each segment with points
 * becomes one thinned path. finish closes any open path and writes the legend and the closing tag.
 * px and py map file units to pixels; py flips y and applies the stretch.
 */
#include "kxbdump/svg.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kxbdump/verdict.h"
#include "mapfile/projection.h"

namespace kx::kxbdump {
namespace {

using mapfile::MapRecord;

constexpr int kPicturePx = 1600;            // the longer side
constexpr double kMargin = 0.02;            // of the longer side, around the map
constexpr std::int64_t kMeridian = 648000;  // 180 degrees in arc-seconds
// A point is held back instead of written when it has moved less than a quarter pixel on both axes
// since the last drawn point.
constexpr double kDecimationPx = 0.25;
// When there is nothing to draw: the world from -85 to 85 degrees.
constexpr std::int64_t kWorldY = 313130;

// Distinct on white and from the boxes' orange; a layer takes its number modulo the count.
constexpr const char* kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b",
                                    "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};
constexpr std::size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];
// The legend stops after this many layers, however many layers are used.
constexpr std::size_t kLegendRows = 24;

// Two decimals (a hundredth of a pixel), without the zeros that say nothing.
std::string decimal(double v) {
    std::string text = format("%.2f", v);
    // Trailing zeros are cut, then a bare point: "1.50" becomes "1.5", "100.00" becomes "100", and
    // -0.004 gives "-0.00", then "-0", then "0".
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

bool drawable_box(const MapRecord& r) {
    const bool empty = r.min_x == mapfile::kEmptyMin && r.max_x == mapfile::kEmptyMax &&
                       r.min_y == mapfile::kEmptyMin && r.max_y == mapfile::kEmptyMax;
    return !empty && r.min_x <= r.max_x && r.min_y <= r.max_y;
}

}  // namespace

double svg_y_stretch() {
    // The stretch is x units per radian divided by y units per radian.
    return mapfile::kXScale * mapfile::kRadiansToDegrees / mapfile::kYScale;
}

void SvgExtent::add(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) {
    // The first add sets the bounds outright; otherwise the zero starting bounds would pull the
    // extent out to 0,0.
    if (!any) {
        min_x = x0, max_x = x1, min_y = y0, max_y = y1;
        any = true;
        return;
    }
    min_x = std::min(min_x, x0), max_x = std::max(max_x, x1);
    min_y = std::min(min_y, y0), max_y = std::max(max_y, y1);
}

void SvgExtent::on_header(std::int64_t, const MapRecord& h) {
    if (drawable_box(h)) add(h.min_x, h.max_x, h.min_y, h.max_y);
}

void SvgExtent::on_segment_begin(std::int64_t, const MapRecord& s, std::int64_t, bool) {
    // A layer is recorded even for a segment with no points, so it still gets a style and a legend
    // entry.
    layers.set(s.layer());
}

void SvgExtent::on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) {
    add(x, x, y, y);
}

SvgExport::SvgExport(Console& out, const SvgExtent& e, const mapfile::KxbSummary& summary)
    : out_(out) {
    const double k = svg_y_stretch();
    // When there is nothing to draw, the frame is the meridians ±180 and ±kWorldY.
    std::int64_t x0 = -kMeridian, x1 = kMeridian, y0 = -kWorldY, y1 = kWorldY;
    if (e.any) x0 = e.min_x, x1 = e.max_x, y0 = e.min_y, y1 = e.max_y;
    // Sizes in x units, y already stretched.
    double w = static_cast<double>(x1 - x0), h = k * static_cast<double>(y1 - y0);
    // Both sizes are zero only for a lone point; a square of kXScale x units is then drawn around
    // it.
    if (w <= 0 && h <= 0) w = h = mapfile::kXScale;  // a single point: a degree around it
    const double margin = kMargin * std::max(w, h);
    // This is the number of x units per pixel, chosen so that the longer side plus both margins is
    // kPicturePx. For example, w 100000 and h 50000 give a margin of 2000, a pixel of 65, and a
    // picture of 1600 by 831.
    pixel_ = (std::max(w, h) + 2 * margin) / kPicturePx;
    const int width_px = std::max(1, static_cast<int>(std::lround((w + 2 * margin) / pixel_)));
    const int height_px = std::max(1, static_cast<int>(std::lround((h + 2 * margin) / pixel_)));
    // The map in the middle of the whole pixels.
    origin_x_ = (static_cast<double>(x0) + static_cast<double>(x1)) / 2 - width_px * pixel_ / 2;
    origin_y_ =
        (static_cast<double>(y0) + static_cast<double>(y1)) / 2 + height_px * pixel_ / 2 / k;

    out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out_.printf(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
        "viewBox=\"0 0 %d %d\">\n",
        width_px, height_px, width_px, height_px);
    out_.printf("<title>kxb map: %s</title>\n", totals_text(summary).c_str());
    out_.printf(
        "<desc>Mercator map in pixels: x is longitude, %.1f arc-seconds a pixel; y is 0.00001 of "
        "the Mercator ordinate, drawn taller by 3600*180/pi/100000 so that the map is "
        "conformal; dashed orange: the headers' boxes; dashed grey: the meridians 0 and 180 and "
        "the equator</desc>\n",
        pixel_);
    out_.write(
        "<style>\n"
        "path,rect{fill:none;stroke-linejoin:round;stroke-linecap:round;stroke-width:1.2}\n"
        ".sea{fill:#f8fbfd;stroke:none}\n"
        ".grid{stroke:#a8b4c0;stroke-width:1;stroke-dasharray:6 4}\n"
        ".box{stroke:#ff7f0e;stroke-width:1.5;stroke-dasharray:10 5}\n"
        ".unfinished{stroke-dasharray:3 3}\n");
    for (std::size_t layer = 0; layer < e.layers.size(); ++layer) {
        if (e.layers.test(layer))
            out_.printf(".l%zu{stroke:%s}\n", layer, kPalette[layer % kPaletteSize]);
    }
    out_.write("</style>\n");
    out_.printf("<rect class=\"sea\" x=\"0\" y=\"0\" width=\"%d\" height=\"%d\"/>\n", width_px,
                height_px);

    const std::string bottom = decimal(height_px);
    // One path holds the equator as a horizontal line at py(0) and three vertical lines, at -180,
    // 0 and 180, each running from top to bottom.
    out_.printf("<path class=\"grid\" d=\"M0,%s %d,%s", decimal(py(0)).c_str(), width_px,
                decimal(py(0)).c_str());
    for (const std::int64_t m : {-kMeridian, std::int64_t{0}, kMeridian}) {
        const std::string x = decimal(px(static_cast<double>(m)));
        out_.printf(" M%s,0 %s,%s", x.c_str(), x.c_str(), bottom.c_str());
    }
    out_.write("\"/>\n");

    // The layers' colours, when there is more than one to tell apart.
    if (e.layers.count() > 1) legend_ = e.layers;
}

double SvgExport::px(double x) const {
    return (x - origin_x_) / pixel_;
}

double SvgExport::py(double y) const {
    // The distance below the top edge in y units is stretched into x units, then divided into
    // pixels.
    return (origin_y_ - y) * svg_y_stretch() / pixel_;
}

void SvgExport::on_header(std::int64_t, const MapRecord& h) {
    if (!drawable_box(h)) return;
    // The rect's top is at max_y because picture y grows downward; drawable_box ensures that the
    // width and height are not negative.
    out_.printf("<rect class=\"box\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>\n",
                decimal(px(h.min_x)).c_str(), decimal(py(h.max_y)).c_str(),
                decimal(px(h.max_x) - px(h.min_x)).c_str(),
                decimal(py(h.min_y) - py(h.max_y)).c_str());
}

void SvgExport::on_segment_begin(std::int64_t, const MapRecord& s, std::int64_t points,
                                 bool unfinished) {
    // A segment with no points opens no path, so its points and its end are ignored through open_.
    if (points == 0) return;
    out_.printf("<path class=\"l%u%s\" d=\"M", s.layer(), unfinished ? " unfinished" : "");
    open_ = true;
    drawn_ = 0;
    pending_ = false;
}

void SvgExport::point_text(std::int32_t x, std::int32_t y) {
    // The first pair follows the "M" directly; each later pair is separated by a space and draws
    // an implicit line.
    out_.printf(drawn_ == 0 ? "%s,%s" : " %s,%s", decimal(px(x)).c_str(), decimal(py(y)).c_str());
    last_x_ = x;
    last_y_ = y;
    ++drawn_;
}

void SvgExport::on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) {
    if (!open_) return;
    // The distance is measured from the last drawn point, not the last one seen, so slow drift
    // adds up until it reaches a quarter pixel.
    const double dx = std::fabs(px(x) - px(last_x_));
    const double dy = std::fabs(py(y) - py(last_y_));
    if (drawn_ == 0 || std::max(dx, dy) >= kDecimationPx) {
        point_text(x, y);
        pending_ = false;
    } else {
        // Only the newest held point is kept, so that close_path can still end the path on the
        // segment's real last point.
        pending_ = true;
        pending_x_ = x;
        pending_y_ = y;
    }
}

void SvgExport::on_segment_end(std::int64_t, const MapRecord&, std::int64_t, bool) {
    close_path();
}

void SvgExport::close_path() {
    if (!open_) return;
    // A held point takes precedence; with none held, a lone drawn point is repeated so that a
    // visible dot is drawn.
    if (pending_) {
        point_text(pending_x_, pending_y_);
    } else if (drawn_ == 1) {
        point_text(last_x_, last_y_);  // a line of no length: its round caps draw a dot
    }
    out_.write("\"/>\n");
    open_ = false;
}

void SvgExport::finish() {
    close_path();
    std::size_t row = 0;
    // Legend rows are 16 pixels apart, the first at y 22, with at most kLegendRows of them.
    for (std::size_t layer = 0; layer < legend_.size() && row < kLegendRows; ++layer) {
        if (!legend_.test(layer)) continue;
        ++row;
        out_.printf(
            "<text x=\"10\" y=\"%zu\" fill=\"%s\" font-family=\"sans-serif\" "
            "font-size=\"12\">layer %zu</text>\n",
            6 + 16 * row, kPalette[layer % kPaletteSize], layer);
    }
    out_.write("</svg>\n");
}

}  // namespace kx::kxbdump
