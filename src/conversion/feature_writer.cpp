#include "conversion/feature_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "mapfile/projection.h"
#include "platform/console.h"

namespace kx::conversion {
namespace {

constexpr std::int16_t kScratchRegion = 0;
// Largest step, in point units, between inserted points: a segment begun at
// any of them (origin within half a unit of degree or of a hundredth of the
// ordinate) still reaches the next with room for float rounding.
constexpr double kInsertedStep = 30000.0;

// A file in memory for the trial run of a feature.
class ScratchStream : public OutputStream {
  public:
    bool seek_set(std::int64_t offset) override {
        if (offset < 0) return false;
        pos_ = static_cast<std::size_t>(offset);
        return true;
    }
    bool seek_end() override {
        pos_ = data_.size();
        return true;
    }
    std::int64_t tell() override { return static_cast<std::int64_t>(pos_); }
    bool write(const void* bytes, std::size_t size) override {
        if (pos_ + size > data_.size()) data_.resize(pos_ + size);
        if (size > 0) std::memcpy(data_.data() + pos_, bytes, size);
        pos_ += size;
        return true;
    }
    std::size_t read(void* out, std::size_t size) override {
        const std::size_t n = pos_ >= data_.size() ? 0 : std::min(size, data_.size() - pos_);
        if (n > 0) std::memcpy(out, data_.data() + pos_, n);
        pos_ += n;
        eof_ = n < size;
        return n;
    }
    bool at_eof() override { return eof_; }
    bool flush() override { return true; }
    bool close() override { return true; }

  private:
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool eof_ = false;
};

std::string describe(const char* what, double lat, double lon) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (latitude %.9g, longitude %.9g)", what, lat, lon);
    return text;
}

}  // namespace

std::vector<LonLat> points_between(const LonLat& from, const LonLat& to) {
    // The loop takes a gap of less than 17° across the meridian as a
    // crossing: follow the line the short way round, as it will be drawn.
    double to_lon = to.lon;
    bool crossing = false;
    if (std::fabs(from.lon - (to.lon + 360.0)) < 17.0) {
        to_lon = to.lon + 360.0;
        crossing = true;
    } else if (std::fabs(from.lon - (to.lon - 360.0)) < 17.0) {
        to_lon = to.lon - 360.0;
        crossing = true;
    }
    const double meridian = to_lon > to.lon ? 180.0 : -180.0;
    const auto side = [meridian](double lon) {
        return lon > meridian ? 1 : lon < meridian ? -1 : 0;
    };
    const double x0 = from.lon * mapfile::kXScale, x1 = to_lon * mapfile::kXScale;
    const double y0 = mapfile::mercator_y(from.lat) * mapfile::kYScale;
    const double y1 = mapfile::mercator_y(to.lat) * mapfile::kYScale;
    const double steps =
        std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) / kInsertedStep);
    std::vector<LonLat> out;
    if (!(steps >= 2)) return out;
    const auto n = static_cast<std::size_t>(steps);
    out.reserve(n - 1);
    for (std::size_t k = 1; k < n; ++k) {
        const double t = static_cast<double>(k) / steps;
        double lon = (x0 + (x1 - x0) * t) / mapfile::kXScale;
        // Past the meridian the points are given in `to`'s turn of the
        // globe, so that the loop sees the crossing where the line makes it.
        // A polyline given beyond ±180 keeps its own turn until then.
        if (crossing && side(lon) != 0 && side(lon) != side(from.lon)) lon += to.lon - to_lon;
        const double lat = mapfile::inverse_mercator((y0 + (y1 - y0) * t) / mapfile::kYScale);
        // As a kxa line's numbers would be.
        out.push_back({static_cast<float>(lon), static_cast<float>(lat)});
    }
    return out;
}

FeatureWriter::FeatureWriter(mapfile::MapWriter& writer, std::int16_t region,
                             FeatureOptions options)
    : writer_(writer), region_(region), options_(options), loop_(writer, region, nullptr) {}

// Rounds, clamps and checks every point before anything is written.
bool FeatureWriter::prepare(const std::vector<Polyline>& parts, FeatureProblem& problem,
                            bool& beyond_meridian) {
    points_.clear();
    points_.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Polyline line;
        line.reserve(parts[i].size());
        for (std::size_t j = 0; j < parts[i].size(); ++j) {
            double lon = static_cast<float>(parts[i][j].lon);
            double lat = static_cast<float>(parts[i][j].lat);
            if (options_.clamp_latitude && std::isfinite(lat)) {
                const double limit = *options_.clamp_latitude;
                if (lat > limit) lat = limit;
                if (lat < -limit) lat = -limit;
                lat = static_cast<float>(lat);
            }
            if (!representable(lat, lon)) {
                problem = {i, j,
                           std::isfinite(lat) && std::fabs(lat) >= 90.0
                               ? describe("latitude at or beyond a pole, where the Mercator "
                                          "ordinate is infinite",
                                          lat, lon)
                               : describe("coordinate out of range", lat, lon)};
                return false;
            }
            if (std::fabs(lon) > 180.0) beyond_meridian = true;
            line.push_back({lon, lat});
        }
        if (!line.empty()) points_.push_back(std::move(line));
    }
    return true;
}

// Feeds one polyline to a loop. With splitting on, a step no segment can
// take is bridged by points on the map's straight line. On failure, `at` is
// the index of the point that could not be taken.
LoopStatus FeatureWriter::feed(ConversionLoop& loop, const Polyline& line, bool split,
                               std::int64_t& inserted, std::size_t& at) {
    for (std::size_t j = 0; j < line.size(); ++j) {
        at = j;
        LoopStatus status = loop.add_point(line[j].lat, line[j].lon, j == 0);
        if (split && j > 0 &&
            (status == LOOP_LATITUDE_SPREAD || status == LOOP_LONGITUDE_SPREAD ||
             status == LOOP_UNCORRECTABLE)) {
            loop.resume_before_refused_point();
            status = LOOP_GO_ON;
            for (const LonLat& p : points_between(line[j - 1], line[j])) {
                ++inserted;
                status = loop.add_point(p.lat, p.lon, false);
                if (status != LOOP_GO_ON) break;
            }
            if (status == LOOP_GO_ON) status = loop.add_point(line[j].lat, line[j].lon, false);
        }
        if (status != LOOP_GO_ON) return status;
    }
    return LOOP_GO_ON;
}

// Features that the loop might stop on part way are first converted on
// their own into memory. Each polyline begins a segment, so the loop decides
// there exactly as it will in the file.
bool FeatureWriter::dry_run(FeatureProblem& problem) {
    StringConsole console;
    mapfile::MapWriter scratch(console);
    scratch.region(kScratchRegion).file = std::make_unique<ScratchStream>();
    scratch.current_region = &scratch.region(kScratchRegion);
    ConversionLoop trial(scratch, kScratchRegion, nullptr);
    std::int64_t inserted = 0;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        std::size_t j = 0;
        const LoopStatus status = feed(trial, points_[i], options_.split_long_steps, inserted, j);
        if (status == LOOP_GO_ON) continue;
        const LonLat& p = points_[i][j];
        const char* what =
            status == LOOP_LATITUDE_SPREAD    ? "latitude spread too great for any segment"
            : status == LOOP_LONGITUDE_SPREAD ? "longitude spread too great for any segment"
            : status == LOOP_UNCORRECTABLE ? "latitude/longitude spread too great for any segment"
                                           : "point the map cannot hold";
        problem = {i, j, describe(what, p.lat, p.lon)};
        return false;
    }
    return true;
}

FeatureResult FeatureWriter::add_feature(const std::vector<Polyline>& parts, std::uint16_t layer,
                                         FeatureProblem& problem) {
    bool beyond_meridian = false;
    if (!prepare(parts, problem, beyond_meridian)) return FeatureResult::refused;
    // Within ±180 every long step can be bridged; otherwise the trial decides.
    if ((!options_.split_long_steps || beyond_meridian) && !dry_run(problem))
        return FeatureResult::refused;
    loop_.set_layer(layer);
    for (const Polyline& line : points_) {
        std::size_t at = 0;
        if (feed(loop_, line, options_.split_long_steps, inserted_points_, at) != LOOP_GO_ON)
            return FeatureResult::write_failed;
    }
    return FeatureResult::written;
}

bool FeatureWriter::end_section() {
    return loop_.finish() == LOOP_GO_ON && writer_.close_region(region_) == 0;
}

bool FeatureWriter::finish() {
    return loop_.finish() == LOOP_GO_ON;
}

}  // namespace kx::conversion
