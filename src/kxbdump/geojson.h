// An RFC 7946 GeoJSON FeatureCollection: one Feature per segment, its
// geometry a LineString of [longitude, latitude] positions (a Point for a
// segment of one point, null for one without points), written as the file
// is walked, one Feature a line.
#pragma once

#include <cstdint>
#include <string>

#include "mapfile/kxb_check.h"
#include "platform/console.h"

namespace kx::kxbdump {

class GeoJsonExport : public mapfile::KxbVisitor {
  public:
    // Writes the opening of the collection.
    explicit GeoJsonExport(Console& out);

    void on_segment_begin(std::int64_t offset, const mapfile::MapRecord& segment,
                          std::int64_t points, bool unfinished) override;
    void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta& delta) override;
    void on_segment_end(std::int64_t offset, const mapfile::MapRecord& segment, std::int64_t points,
                        bool unfinished) override;

    // Closes the collection, and a Feature that a stopped walk left open.
    void finish();

  private:
    void close_feature();

    Console& out_;
    std::int64_t features_ = 0;
    bool open_ = false;
    std::int64_t written_ = 0;  // positions of the open Feature
    std::string first_;         // its first position, held until the geometry type is known
};

}  // namespace kx::kxbdump
