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
constexpr double kDecimationPx = 0.25;
// When there is nothing to draw: the world from -85 to 85 degrees.
constexpr std::int64_t kWorldY = 313130;

// Distinct on white and from the boxes' orange; a layer takes its number modulo the count.
constexpr const char* kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b",
                                    "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};
constexpr std::size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];
constexpr std::size_t kLegendRows = 24;

bool drawable_box(const MapRecord& r) {
    const bool empty = r.min_x == mapfile::kEmptyMin && r.max_x == mapfile::kEmptyMax &&
                       r.min_y == mapfile::kEmptyMin && r.max_y == mapfile::kEmptyMax;
    return !empty && r.min_x <= r.max_x && r.min_y <= r.max_y;
}

}  // namespace

double svg_y_stretch() {
    return mapfile::kXScale * mapfile::kRadiansToDegrees / mapfile::kYScale;
}

void SvgExtent::add(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) {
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
    layers.set(s.layer());
}

void SvgExtent::on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) {
    add(x, x, y, y);
}

SvgExport::SvgExport(Console& out, const SvgExtent& e, const mapfile::KxbSummary& summary)
    : out_(out) {
    const double k = svg_y_stretch();
    std::int64_t x0 = -kMeridian, x1 = kMeridian, y0 = -kWorldY, y1 = kWorldY;
    if (e.any) x0 = e.min_x, x1 = e.max_x, y0 = e.min_y, y1 = e.max_y;
    // Picture coordinates: x as it is, y upside down and stretched.
    double w = static_cast<double>(x1 - x0), h = k * static_cast<double>(y1 - y0);
    const double centre_x = (static_cast<double>(x0) + static_cast<double>(x1)) / 2;
    const double centre_y = -k * (static_cast<double>(y0) + static_cast<double>(y1)) / 2;
    if (w <= 0 && h <= 0) w = h = mapfile::kXScale;  // a single point: a degree around it
    const double margin = kMargin * std::max(w, h);
    const double view_w = w + 2 * margin, view_h = h + 2 * margin;
    const double view_x = centre_x - view_w / 2, view_y = centre_y - view_h / 2;
    int height_px = kPicturePx;
    width_px_ = kPicturePx;
    if (view_w >= view_h) {
        height_px = std::max(1, static_cast<int>(std::lround(kPicturePx * view_h / view_w)));
    } else {
        width_px_ = std::max(1, static_cast<int>(std::lround(kPicturePx * view_w / view_h)));
    }
    pixel_ = view_w / width_px_;

    out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out_.printf(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
        "viewBox=\"%.1f %.1f %.1f %.1f\">\n",
        width_px_, height_px, view_x, view_y, view_w, view_h);
    out_.printf("<title>kxb map: %s</title>\n", totals_text(summary).c_str());
    out_.write(
        "<desc>x in arc-seconds of longitude, y in 0.00001 of the Mercator ordinate, drawn "
        "taller by 3600*180/pi/100000 so that the map is conformal; dashed orange: the "
        "headers' boxes; dashed grey: the meridians 0 and 180 and the equator</desc>\n");
    out_.write(
        "<style>\n"
        "path,rect{fill:none;vector-effect:non-scaling-stroke;stroke-linejoin:round;"
        "stroke-linecap:round;stroke-width:1.2}\n"
        ".sea{fill:#f8fbfd;stroke:none}\n"
        ".grid{stroke:#a8b4c0;stroke-width:1;stroke-dasharray:6 4}\n"
        ".box{stroke:#ff7f0e;stroke-width:1.5;stroke-dasharray:10 5}\n"
        ".unfinished{stroke-dasharray:3 3}\n");
    for (std::size_t layer = 0; layer < e.layers.size(); ++layer) {
        if (e.layers.test(layer))
            out_.printf(".l%zu{stroke:%s}\n", layer, kPalette[layer % kPaletteSize]);
    }
    out_.write("</style>\n");
    out_.printf("<rect class=\"sea\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n",
                view_x, view_y, view_w, view_h);

    // The map's own coordinates from here on.
    out_.printf("<g transform=\"matrix(1 0 0 %.17g 0 0)\">\n", -k);
    const double top = -view_y / k, bottom = -(view_y + view_h) / k;
    out_.printf("<path class=\"grid\" d=\"M%.1f,0 %.1f,0", view_x, view_x + view_w);
    for (const std::int64_t m : {-kMeridian, std::int64_t{0}, kMeridian})
        out_.printf(" M%lld,%.1f %lld,%.1f", static_cast<long long>(m), bottom,
                    static_cast<long long>(m), top);
    out_.write("\"/>\n");

    // The layers' colours, when there is more than one to tell apart.
    if (e.layers.count() > 1) {
        legend_ = e.layers;
        legend_x_ = view_x + 10 * pixel_;
        legend_y_ = view_y;
    }
}

void SvgExport::on_header(std::int64_t, const MapRecord& h) {
    if (!drawable_box(h)) return;
    out_.printf("<rect class=\"box\" x=\"%d\" y=\"%d\" width=\"%lld\" height=\"%lld\"/>\n", h.min_x,
                h.min_y, static_cast<long long>(h.max_x) - h.min_x,
                static_cast<long long>(h.max_y) - h.min_y);
}

void SvgExport::on_segment_begin(std::int64_t, const MapRecord& s, std::int64_t points,
                                 bool unfinished) {
    if (points == 0) return;
    out_.printf("<path class=\"l%u%s\" d=\"M", s.layer(), unfinished ? " unfinished" : "");
    open_ = true;
    drawn_ = 0;
    pending_ = false;
}

void SvgExport::point_text(std::int32_t x, std::int32_t y) {
    out_.printf(drawn_ == 0 ? "%d,%d" : " %d,%d", x, y);
    last_x_ = x;
    last_y_ = y;
    ++drawn_;
}

void SvgExport::on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) {
    if (!open_) return;
    const double dx = std::fabs(static_cast<double>(x) - last_x_);
    const double dy = std::fabs(static_cast<double>(y) - last_y_) * svg_y_stretch();
    if (drawn_ == 0 || std::max(dx, dy) >= kDecimationPx * pixel_) {
        point_text(x, y);
        pending_ = false;
    } else {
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
    out_.write("</g>\n");
    std::size_t row = 0;
    for (std::size_t layer = 0; layer < legend_.size() && row < kLegendRows; ++layer) {
        if (!legend_.test(layer)) continue;
        ++row;
        out_.printf(
            "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\" font-family=\"sans-serif\" "
            "font-size=\"%.1f\">layer %zu</text>\n",
            legend_x_, legend_y_ + static_cast<double>(6 + 16 * row) * pixel_,
            kPalette[layer % kPaletteSize], 12 * pixel_, layer);
    }
    out_.write("</svg>\n");
}

}  // namespace kx::kxbdump
