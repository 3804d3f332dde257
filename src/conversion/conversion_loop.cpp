#include "conversion/conversion_loop.h"

namespace kx::conversion {
namespace {

constexpr std::int16_t kSegmentType = 2;
constexpr std::uint16_t kMarkerWord = 0xFFFF;
constexpr double kFullTurn = 360.0;
// A longitude gap across the meridian counts as a crossing below this.
constexpr double kCrossingGap = 17.0;

// Counters wrap as 32-bit values rather than overflow.
inline void increment(std::int32_t& counter) {
    counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
}

}  // namespace

// Deliveries the restarts and splits asked for, until the input is needed again.
LoopStatus ConversionLoop::settle(LoopStatus status) {
    while (status == LOOP_GO_ON && replay_state_ != 0) {
        if (replay_state_ == 2) {
            // A new segment at the polyline's first point would start where
            // the refused one did: nothing to gain.
            if (prior_point().starts) return LOOP_UNCORRECTABLE;
            replay_state_ = 1;
            status = deliver(prior_point(), true);
        } else {
            replay_state_ = 0;
            status = deliver(last_point(), false);
        }
    }
    return status;
}

LoopStatus ConversionLoop::deliver(const Point& point, bool new_polyline) {
    current_index_ ^= 1;
    current_point().set(point.lat, point.lon, point.starts, point.x, point.y);
    if (new_polyline) {
        if (writer_.end_segment(region_) != 0) return LOOP_WRITE_FAILED;
        mapfile::MapRecord& segment = writer_.region(region_).segment_image;
        segment.marker_word() = kMarkerWord;
        segment.layer() = layer_;
        if (writer_.begin_segment(region_, kSegmentType, point.lon, point.lat) != 0)
            return LOOP_WRITE_FAILED;
        if (listener_ != nullptr) listener_->segment_begun(segment_count_, point_count_);
        ++segment_count_;
    }
    ++point_count_;
    const std::int16_t result = writer_.write_projected(region_, point.x, point.y);
    if (result == mapfile::POINT_WRITTEN) return LOOP_GO_ON;
    return refused(result);
}

LoopStatus ConversionLoop::refused(std::int16_t result) {
    switch (result) {
        case mapfile::LONGITUDE_OVERFLOW:
            return longitude_overflow();
        case mapfile::LATITUDE_OVERFLOW:
            // A second overflow before the input moved on: no segment reaches the point.
            if (restart_at_ == input_count_) return LOOP_LATITUDE_SPREAD;
            request_restart(RESTART_LATITUDE, false);
            return LOOP_GO_ON;
        default:
            return LOOP_WRITE_FAILED;
    }
}

LoopStatus ConversionLoop::longitude_overflow() {
    const bool guarded = restart_at_ == input_count_;
    const Point& prev = previous_point();
    const Point& current = current_point();
    // Only the crossing that a restart interrupted may be tried again.
    if (guarded && !crossing_restart_) return LOOP_LONGITUDE_SPREAD;
    if (std::fabs(prev.lon - (current.lon + kFullTurn)) < kCrossingGap)
        return meridian_split(180.0, guarded);
    if (std::fabs(prev.lon - (current.lon - kFullTurn)) < kCrossingGap)
        return meridian_split(-180.0, guarded);
    if (guarded) return LOOP_LONGITUDE_SPREAD;
    request_restart(RESTART_LONGITUDE, false);
    return LOOP_GO_ON;
}

// Ends the open segment on the meridian and begins the next one on its other
// side, then has the refused point delivered again.
LoopStatus ConversionLoop::meridian_split(double crossing_lon, bool after_restart) {
    const Point& prev = previous_point();
    const Point& current = current_point();
    double numerator = 0;
    double denominator = 0;
    if (prev.lon >= current.lon) {
        numerator = crossing_lon - prev.lon;
        denominator = (kFullTurn - prev.lon) + current.lon;
    } else {
        numerator = prev.lon - crossing_lon;
        denominator = (kFullTurn - current.lon) + prev.lon;
    }
    // Both points on the meridian (a step from -180 to 180): the crossing
    // is the previous point itself, as whenever it lies on the meridian.
    const double f = denominator == 0 ? 0.0 : numerator / denominator;
    const double crossing_lat = (current.lat - prev.lat) * f + prev.lat;

    switch (writer_.write_point(region_, crossing_lon, crossing_lat)) {
        case mapfile::POINT_WRITTEN:
            break;
        // The crossing lies beyond the open segment's reach: no I/O failed.
        // Restart at the previous point as for any overflow on that axis and
        // cross from there; if even that segment cannot reach it, the step
        // is too long.
        case mapfile::LONGITUDE_OVERFLOW:
            if (after_restart) return LOOP_LONGITUDE_SPREAD;
            request_restart(RESTART_LONGITUDE, true);
            return LOOP_GO_ON;
        case mapfile::LATITUDE_OVERFLOW:
            if (after_restart) return LOOP_LATITUDE_SPREAD;
            request_restart(RESTART_LATITUDE, true);
            return LOOP_GO_ON;
        default:
            return LOOP_WRITE_FAILED;
    }
    crossing_restart_ = false;
    if (writer_.end_segment(region_) != 0) return LOOP_WRITE_FAILED;
    mapfile::MapRecord& segment = writer_.region(region_).segment_image;
    segment.marker_word() = kMarkerWord;
    segment.layer() = layer_;
    if (writer_.begin_segment(region_, kSegmentType, -crossing_lon, crossing_lat) != 0)
        return LOOP_WRITE_FAILED;
    if (writer_.write_point(region_, -crossing_lon, crossing_lat) != 0) return LOOP_WRITE_FAILED;
    ++point_count_;
    ++segment_count_;
    replay_state_ = 1;
    return LOOP_GO_ON;
}

// The refused point's predecessor begins a new segment, then the refused
// point is tried again against it. No input is taken meanwhile, so a second
// overflow of the same point is caught by the guard.
void ConversionLoop::request_restart(int kind, bool for_crossing) {
    if (kind == RESTART_LATITUDE) increment(lat_restarts_);
    if (kind == RESTART_LONGITUDE) increment(lon_restarts_);
    restart_at_ = input_count_;
    crossing_restart_ = for_crossing;
    replay_state_ = 2;
}

}  // namespace kx::conversion
