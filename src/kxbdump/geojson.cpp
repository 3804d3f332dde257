/*
 * Writes a GeoJSON FeatureCollection while the map is walked. The constructor opens the
 * collection; each segment begin writes a Feature up to its "geometry" key, and points are written
 * as they come, except the first, which is held until a second shows the geometry is a LineString.
 * close_feature writes null, a Point or the closing brackets by the count of points, and finish
 * closes an open Feature and then the collection.
 */
#include "kxbdump/geojson.h"

#include "kxbdump/units.h"

namespace kx::kxbdump {

GeoJsonExport::GeoJsonExport(Console& out) : out_(out) {
    out_.write("{\"type\":\"FeatureCollection\",\"features\":[");
}

void GeoJsonExport::on_segment_begin(std::int64_t offset, const mapfile::MapRecord& s, std::int64_t,
                                     bool unfinished) {
    // The separator goes before each Feature but the first.
    out_.write(features_ == 0 ? "\n" : ",\n");
    ++features_;
    // "segment" is the 1-based Feature count, not the file offset.
    out_.printf(
        "{\"type\":\"Feature\",\"properties\":{\"segment\":%lld,\"layer\":%u,"
        "\"offset\":%lld%s},\"geometry\":",
        static_cast<long long>(features_), s.layer(), static_cast<long long>(offset),
        unfinished ? ",\"unfinished\":true" : "");
    open_ = true;
    written_ = 0;
}

void GeoJsonExport::on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) {
    char text[2 * kDegreesChars + 4];
    char* p = text;
    *p++ = ',';
    *p++ = '[';
    p = put_degrees(p, longitude_of(x));
    *p++ = ',';
    p = put_degrees(p, latitude_of(y));
    *p++ = ']';
    const std::string_view position(text, static_cast<std::size_t>(p - text));  // ",[lon,lat]"
    if (written_ == 0) {
        // Held without its leading comma, ready to open either a Point or the coordinate list.
        first_.assign(position.substr(1));
    } else {
        // At the second point the LineString opener and the held first point go out, then
        // ",[lon,lat]".
        if (written_ == 1) out_.write("{\"type\":\"LineString\",\"coordinates\":[" + first_);
        out_.write(position);
    }
    ++written_;
}

void GeoJsonExport::on_segment_end(std::int64_t, const mapfile::MapRecord&, std::int64_t, bool) {
    close_feature();
}

void GeoJsonExport::close_feature() {
    // Guards against closing twice when finish follows a segment end.
    if (!open_) return;
    if (written_ == 0) {
        out_.write("null}");
    } else if (written_ == 1) {
        out_.write("{\"type\":\"Point\",\"coordinates\":" + first_ + "}}");
    } else {
        out_.write("]}}");
    }
    open_ = false;
}

void GeoJsonExport::finish() {
    close_feature();
    out_.write("\n]}\n");
}

}  // namespace kx::kxbdump
