#include "conversion/feature_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
// Two points of a bridged step at most this far apart in y fit a segment
// begun at the first: its origin lies within 500 units of that point, and
// a meridian crossing between them adds at most a unit of rounding. In x no
// check is needed: 30000 units between points, the origin within 1800
// (half a degree), float rounding of the longitude under 15.
constexpr std::int32_t kBridgeSpanY = 32266;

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

// A coordinate as a kxa line's number would be: rounded to a 32-bit float.
// Out of line on purpose: GCC 12.2 at -O2 pairs two such roundings into
// vector instructions and then drops the rounding altogether.
[[gnu::noinline]] double as_float(double v) {
    return static_cast<float>(v);
}

// Float latitudes as integers in their order: neighbours differ by one.
std::int64_t float_key(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const auto magnitude = static_cast<std::int64_t>(bits & 0x7FFFFFFFu);
    return (bits >> 31) != 0 ? -magnitude : magnitude;
}

double key_float(std::int64_t key) {
    const std::uint32_t bits =
        key < 0 ? static_cast<std::uint32_t>(-key) | 0x80000000u : static_cast<std::uint32_t>(key);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string describe(const char* what, double lat, double lon) {
    char text[320];
    std::snprintf(text, sizeof text, "%s (latitude %.9g, longitude %.9g)", what, lat, lon);
    return text;
}

}  // namespace

bool points_between(const LonLat& from, const LonLat& to, std::vector<LonLat>& out) {
    out.clear();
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
    // Past the meridian the points are given in `to`'s turn of the globe,
    // so that the loop sees the crossing where the line makes it. A
    // polyline given beyond ±180 keeps its own turn until then.
    const auto place = [&](double lon) {
        if (crossing && side(lon) != 0 && side(lon) != side(from.lon)) lon += to.lon - to_lon;
        return as_float(lon);
    };
    const double x0 = from.lon * mapfile::kXScale, x1 = to_lon * mapfile::kXScale;
    const double y0 = mapfile::mercator_y(from.lat) * mapfile::kYScale;
    const double y1 = mapfile::mercator_y(to.lat) * mapfile::kYScale;
    const double steps =
        std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) / kInsertedStep);
    const std::size_t n = steps >= 2 ? static_cast<std::size_t>(steps) : 1;
    const auto unwrapped_lon = [&](std::size_t k) {
        return k == 0   ? from.lon
               : k == n ? to_lon
                        : (x0 + (x1 - x0) * (static_cast<double>(k) / steps)) / mapfile::kXScale;
    };
    out.reserve(n - 1);
    for (std::size_t k = 1; k < n; ++k) {
        const double t = static_cast<double>(k) / steps;
        const double lat = mapfile::inverse_mercator((y0 + (y1 - y0) * t) / mapfile::kYScale);
        out.push_back({place(unwrapped_lon(k)), as_float(lat)});
    }
    // Rounding a point to a float latitude moves it along y by up to half
    // the gap between neighbouring floats, which near a pole is thousands of
    // units: there a step may outgrow a segment after all.
    const auto lat_at = [&](std::size_t k) {
        return k == 0 ? from.lat : k == n ? to.lat : out[k - 1].lat;
    };
    const auto too_far = [](double a, double b) {
        return std::abs(mapfile::point_y(b) - mapfile::point_y(a)) > kBridgeSpanY;
    };
    std::size_t k = 1;
    while (k <= n && !too_far(lat_at(k - 1), lat_at(k))) ++k;
    if (k > n) return true;

    // Such a pair is walked float latitude by float latitude, each time to
    // the farthest one within reach, with the longitude of the line there.
    std::vector<LonLat> walked(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(k - 1));
    for (; k <= n; ++k) {
        const double lat_a = lat_at(k - 1), lat_b = lat_at(k);
        const double lon_a = unwrapped_lon(k - 1), lon_b = unwrapped_lon(k);
        const double m_a = mapfile::mercator_y(lat_a), m_b = mapfile::mercator_y(lat_b);
        const std::int64_t end = float_key(static_cast<float>(lat_b));
        double at = lat_a;
        while (too_far(at, lat_b)) {
            const std::int64_t start = float_key(static_cast<float>(at));
            const std::int64_t dir = end > start ? 1 : -1;
            std::int64_t reach = 0;  // floats moved toward lat_b, strictly before it
            for (std::int64_t low = 1, high = (end - start) * dir - 1; low <= high;) {
                const std::int64_t mid = low + (high - low) / 2;
                if (too_far(at, key_float(start + dir * mid))) {
                    high = mid - 1;
                } else {
                    reach = mid;
                    low = mid + 1;
                }
            }
            if (reach == 0) return false;  // even the neighbouring float is out of reach
            at = key_float(start + dir * reach);
            const double t = (mapfile::mercator_y(at) - m_a) / (m_b - m_a);
            walked.push_back({place(lon_a + (lon_b - lon_a) * t), at});
        }
        if (k < n) walked.push_back(out[k - 1]);
    }
    out = std::move(walked);
    return true;
}

FeatureWriter::FeatureWriter(mapfile::MapWriter& writer, std::int16_t region,
                             FeatureOptions options)
    : writer_(writer), region_(region), options_(options), loop_(writer, region, nullptr) {}

// Rounds, clamps and checks every point before anything is written.
bool FeatureWriter::prepare(const std::vector<Polyline>& parts, FeatureProblem& problem,
                            bool& needs_trial) {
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
            // Beyond ±180 the loop's crossing rule, and beyond
            // kBridgeableLatitude the float latitudes, can stop a bridged step.
            if (std::fabs(lon) > 180.0 || std::fabs(lat) > kBridgeableLatitude) needs_trial = true;
            line.push_back({lon, lat});
        }
        if (!line.empty()) points_.push_back(std::move(line));
    }
    return true;
}

// Feeds one polyline to a loop. With splitting on, a step no segment can
// take is bridged by points on the map's straight line. On failure, `at` is
// the index of the point that could not be taken; `unbridgeable` says that
// no inserted points could help.
LoopStatus FeatureWriter::feed(ConversionLoop& loop, const Polyline& line, bool split,
                               std::int64_t& inserted, std::size_t& at, bool& unbridgeable) {
    std::vector<LonLat> bridge;
    for (std::size_t j = 0; j < line.size(); ++j) {
        at = j;
        LoopStatus status = loop.add_point(line[j].lat, line[j].lon, j == 0);
        if (split && j > 0 &&
            (status == LOOP_LATITUDE_SPREAD || status == LOOP_LONGITUDE_SPREAD ||
             status == LOOP_UNCORRECTABLE)) {
            loop.resume_before_refused_point();
            if (!points_between(line[j - 1], line[j], bridge)) {
                unbridgeable = true;
                return status;
            }
            status = LOOP_GO_ON;
            for (const LonLat& p : bridge) {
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
        bool unbridgeable = false;
        const LoopStatus status =
            feed(trial, points_[i], options_.split_long_steps, inserted, j, unbridgeable);
        if (status == LOOP_GO_ON) continue;
        const LonLat& p = points_[i][j];
        char pole[200];
        std::snprintf(pole, sizeof pole,
                      "step that cannot be bridged so near the pole, where neighbouring "
                      "latitudes lie farther apart than a segment reaches; CLAMP_LATITUDE "
                      "(at most %.10g) keeps points off it",
                      kMaxClampLatitude);
        const char* what =
            unbridgeable                      ? pole
            : status == LOOP_LATITUDE_SPREAD  ? "latitude spread too great for any segment"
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
    bool needs_trial = false;
    if (!prepare(parts, problem, needs_trial)) return FeatureResult::refused;
    // Within ±180 and kBridgeableLatitude every long step can be bridged;
    // otherwise the trial decides.
    if ((!options_.split_long_steps || needs_trial) && !dry_run(problem))
        return FeatureResult::refused;
    loop_.set_layer(layer);
    for (const Polyline& line : points_) {
        std::size_t at = 0;
        bool unbridgeable = false;
        if (feed(loop_, line, options_.split_long_steps, inserted_points_, at, unbridgeable) !=
            LOOP_GO_ON)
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
