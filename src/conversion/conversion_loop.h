// The conversion loop shared by every front end: takes points one at a time,
// begins a segment at each polyline, splits polylines at the 180° meridian,
// restarts a segment at the previous point when a point lies beyond the open
// segment's reach, and counts what it does. The front end reads its input
// (kxa text, GIS features), feeds the points in, and turns the status into
// its own messages.
#pragma once

#include <cmath>
#include <cstdint>

#include "mapfile/map_writer.h"
#include "mapfile/projection.h"

namespace kx::conversion {

// What add_point and finish report. Anything but LOOP_GO_ON ends the
// conversion: the front end must not feed further points.
enum LoopStatus : int {
    LOOP_GO_ON = 0,
    LOOP_WRITE_FAILED,      // the writer failed (and printed its file error)
    LOOP_LATITUDE_SPREAD,   // a point no segment can reach, by latitude
    LOOP_LONGITUDE_SPREAD,  // the same by longitude
    LOOP_UNCORRECTABLE,     // a restart at a polyline's first point cannot help
    LOOP_OUT_OF_RANGE,      // the point cannot be stored in the format at all
};

// Kinds for request_restart.
enum RestartKind : int { RESTART_LATITUDE = 1, RESTART_LONGITUDE = 2 };

// Told of every segment that begins at a polyline start or a restart (not at
// a meridian split), with the counts as they stand before it: the kxa front
// end prints its progress line there.
class LoopListener {
  public:
    virtual ~LoopListener() = default;
    virtual void segment_begun(std::int64_t segment_count, std::int64_t point_count) = 0;
};

// Coordinates the format can hold: the Mercator ordinate is infinite at the
// poles and a segment origin is a 16-bit number of degrees.
inline bool representable(double lat, double lon) {
    return std::isfinite(lat) && lat > -90.0 && lat < 90.0 && std::isfinite(lon) &&
           std::fabs(lon) <= 32767.0;
}

class ConversionLoop {
  public:
    // Segments go to the given region of the writer, whose header image the
    // caller fills. listener may be null.
    ConversionLoop(mapfile::MapWriter& writer, std::int16_t region, LoopListener* listener)
        : writer_(writer), region_(region), listener_(listener) {}

    // Layer byte of the segments begun from now on.
    void set_layer(std::uint16_t layer) { layer_ = layer; }

    // One point of the input, in degrees; begins_polyline for the first
    // point of every polyline.
    LoopStatus add_point(double lat, double lon, bool begins_polyline) {
        last_index_ ^= 1;  // the last point becomes the prior one
        ++input_count_;
        Point& last = last_point();
        if (!representable(lat, lon)) {
            last.set(lat, lon, begins_polyline, 0, 0);
            return LOOP_OUT_OF_RANGE;
        }
        // Projected once: a restart delivers the point again.
        const std::int32_t x = mapfile::point_x(lon);
        const std::int32_t y = mapfile::point_y(lat);
        last.set(lat, lon, begins_polyline, x, y);
        // The common case: a point that continues its segment.
        if (!begins_polyline) {
            current_index_ ^= 1;  // the current point becomes the previous one
            current_point().set(lat, lon, false, x, y);
            ++point_count_;
            const std::int16_t result = writer_.write_projected(region_, x, y);
            if (result == mapfile::POINT_WRITTEN) return LOOP_GO_ON;
            return settle(refused(result));
        }
        return settle(deliver(last, true));
    }

    // After LOOP_LATITUDE_SPREAD, LOOP_LONGITUDE_SPREAD or LOOP_UNCORRECTABLE:
    // forgets the refused point, so that the input can go on from the point
    // before it (the last one written), typically with points inserted on
    // the step that was too long. The map keeps what was written meanwhile:
    // a restart at that point, or a crossing made before the refusal.
    void resume_before_refused_point() {
        last_point() = prior_point();
        last_point().starts = false;
        current_point() = last_point();
        replay_state_ = 0;
        crossing_restart_ = false;
    }

    // Ends the last segment. Call once, at the end of the input or after
    // LOOP_UNCORRECTABLE.
    LoopStatus finish() {
        return writer_.end_segment(region_) == 0 ? LOOP_GO_ON : LOOP_WRITE_FAILED;
    }

    // Segments begun, points handed to the writer (a point delivered again
    // after a restart counts again; a meridian split counts its far-side
    // crossing point); restarts asked for per axis.
    std::int64_t segment_count() const { return segment_count_; }
    std::int64_t point_count() const { return point_count_; }
    std::int32_t lat_restarts() const { return lat_restarts_; }
    std::int32_t lon_restarts() const { return lon_restarts_; }
    // The input stopped at a spread no restart can correct.
    bool uncorrectable() const { return replay_state_ == 2; }

  private:
    struct Point {
        double lat = 0, lon = 0;
        bool starts = false;        // began its polyline in the input
        std::int32_t x = 0, y = 0;  // in point units (see mapfile::point_x, point_y)

        void set(double lat_, double lon_, bool starts_, std::int32_t x_, std::int32_t y_) {
            lat = lat_;
            lon = lon_;
            starts = starts_;
            x = x_;
            y = y_;
        }
    };

    LoopStatus deliver(const Point& point, bool new_polyline);
    LoopStatus refused(std::int16_t result);
    LoopStatus longitude_overflow();
    LoopStatus meridian_split(double crossing_lon, bool after_restart);
    void request_restart(int kind, bool for_crossing);
    LoopStatus settle(LoopStatus status);

    mapfile::MapWriter& writer_;
    const std::int16_t region_;
    LoopListener* const listener_;
    std::uint16_t layer_ = 0;

    // Each pair is two slots and the index of the newer one, so that moving
    // on is a flip, not a copy: a point just stored field by field and
    // copied as a whole is read back in wider pieces than it was written,
    // which stalls the processor on every point.
    Point& last_point() { return inputs_[last_index_]; }
    Point& prior_point() { return inputs_[last_index_ ^ 1]; }
    Point& current_point() { return delivered_[current_index_]; }
    Point& previous_point() { return delivered_[current_index_ ^ 1]; }

    // The last two points of the input, which a restart delivers again.
    Point inputs_[2];
    unsigned last_index_ = 0;
    // The point being delivered and the one delivered before it.
    Point delivered_[2];
    unsigned current_index_ = 0;
    // Points taken from the input; the restart guard compares positions in it.
    std::int64_t input_count_ = 0;
    std::int64_t restart_at_ = 0;
    // The last restart was asked for because the crossing point did not fit:
    // the crossing it interrupted may be made once from the new segment.
    bool crossing_restart_ = false;
    // 0 nothing to deliver again; 1 the last point; 2 the prior point, then the last.
    int replay_state_ = 0;

    std::int64_t segment_count_ = 0;
    std::int64_t point_count_ = 0;
    std::int32_t lat_restarts_ = 0, lon_restarts_ = 0;
};

}  // namespace kx::conversion
