/*
 * Writes each walked point back as a kxa line of latitude and longitude, one polyline per segment,
 * and counts what float text cannot restore. Segment begin records the segment's origin and marks
 * the next point as first; that point is converted together with the origin, later points without
 * it. The counters feed the warnings the caller prints after the walk.
 */
#include "kxbdump/kxa_export.h"

#include <optional>
#include <string>

#include "mapfile/float_coords.h"

namespace kx::kxbdump {

using mapfile::FloatCoordinate;
using mapfile::float_text;
using mapfile::latitude_for;
using mapfile::longitude_for;

void KxaExport::on_segment_begin(std::int64_t, const mapfile::MapRecord& s, std::int64_t points,
                                 bool) {
    // Such a segment writes no lines at all, so it can only be counted.
    if (points == 0) ++empty_segments_;
    first_point_ = true;
    origin_x_ = static_cast<std::int16_t>(s.origin_x());
    origin_y_ = static_cast<std::int16_t>(s.origin_y());
}

void KxaExport::on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) {
    std::optional<std::int32_t> origin_x, origin_y;
    if (first_point_) {
        // The converter takes a segment's origin from its first point.
        origin_x = origin_x_;
        origin_y = origin_y_;
        // A blank line goes before every polyline but the first, not after the last.
        if (any_polyline_) out_.write("\n");  // a break line: the next polyline
        any_polyline_ = true;
    }
    const FloatCoordinate lon = longitude_for(x, origin_x);
    const FloatCoordinate lat = latitude_for(y, origin_y);
    if (!lon.point_exact || !lat.point_exact) ++inexact_points_;
    // The origin can move only through the first point, so only it is checked.
    if (first_point_ && (!lon.origin_exact || !lat.origin_exact)) ++moved_origins_;
    first_point_ = false;
    out_.write(float_text(lat.value) + " " + float_text(lon.value) + "\n");
}

}  // namespace kx::kxbdump
