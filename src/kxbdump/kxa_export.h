// kxa text from a kxb file, one polyline per segment, written so that the
// converter reads back the same points and, for each segment's first point,
// the same origin: converted again with the same modifiers, a map made by
// the converter comes back byte for byte.
#pragma once

#include <cstdint>

#include "mapfile/kxb_check.h"
#include "platform/console.h"

namespace kx::kxbdump {

class KxaExport : public mapfile::KxbVisitor {
  public:
    explicit KxaExport(Console& out) : out_(out) {}

    void on_segment_begin(std::int64_t offset, const mapfile::MapRecord& segment,
                          std::int64_t points, bool unfinished) override;
    void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta& delta) override;

    // Points for which no pair of floats converts back exactly (the nearest
    // was written): far beyond 89 degrees of latitude, or out of the
    // converter's range.
    std::int64_t inexact_points() const { return inexact_points_; }
    // Segments whose first point cannot also give back the segment's origin:
    // converted again, they may be split elsewhere.
    std::int64_t moved_origins() const { return moved_origins_; }
    // Segments without points, which kxa text cannot hold.
    std::int64_t empty_segments() const { return empty_segments_; }

  private:
    Console& out_;
    bool first_point_ = false;
    bool any_polyline_ = false;
    std::int32_t origin_x_ = 0;
    std::int32_t origin_y_ = 0;
    std::int64_t inexact_points_ = 0;
    std::int64_t moved_origins_ = 0;
    std::int64_t empty_segments_ = 0;
};

}  // namespace kx::kxbdump
