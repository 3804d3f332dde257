// An SVG picture of a kxb map: a true, conformal Mercator map in which y is
// drawn 2.06 times taller than its units, written in the picture's own
// pixels so that every SVG renderer draws it alike. Two walks over the file:
// the first finds the extent and the layers, the second draws, so memory
// stays small.
#pragma once

#include <bitset>
#include <cstdint>

#include "mapfile/kxb_check.h"
#include "platform/console.h"

namespace kx::kxbdump {

// The first walk: what the picture has to hold.
class SvgExtent : public mapfile::KxbVisitor {
  public:
    void on_header(std::int64_t offset, const mapfile::MapRecord& header) override;
    void on_segment_begin(std::int64_t offset, const mapfile::MapRecord& segment,
                          std::int64_t points, bool unfinished) override;
    void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta& delta) override;

    bool any = false;  // a point or a header's box
    std::int64_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    std::bitset<65536> layers;

  private:
    void add(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1);
};

// The second walk: every segment a path in its layer's colour, every
// header's box a dashed rectangle, over the meridians 0 and ±180 and the
// equator. Points closer than a quarter pixel to the last drawn one are
// left out; a segment's first and last points always stay.
class SvgExport : public mapfile::KxbVisitor {
  public:
    // Writes everything up to the first shape.
    SvgExport(Console& out, const SvgExtent& extent, const mapfile::KxbSummary& summary);

    void on_header(std::int64_t offset, const mapfile::MapRecord& header) override;
    void on_segment_begin(std::int64_t offset, const mapfile::MapRecord& segment,
                          std::int64_t points, bool unfinished) override;
    void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta& delta) override;
    void on_segment_end(std::int64_t offset, const mapfile::MapRecord& segment, std::int64_t points,
                        bool unfinished) override;

    // Closes a path that a stopped walk left open, and the document.
    void finish();

  private:
    void close_path();
    void point_text(std::int32_t x, std::int32_t y);

    // Picture pixels of a point in file units.
    double px(double x) const;
    double py(double y) const;

    Console& out_;
    double origin_x_ = 0, origin_y_ = 0;  // file units at the picture's top left corner
    double pixel_ = 1;                    // x units a pixel
    bool open_ = false;
    std::int64_t drawn_ = 0;
    std::int32_t last_x_ = 0, last_y_ = 0;
    bool pending_ = false;
    std::int32_t pending_x_ = 0, pending_y_ = 0;
    std::bitset<65536> legend_;
};

// How much taller y is drawn than its units: x has 3600·180/π units to the
// radian, y 100000.
double svg_y_stretch();

}  // namespace kx::kxbdump
