// The conversion fed by features instead of kxa text: each feature is a
// list of polylines in longitude/latitude degrees. A feature is either
// converted whole or refused before any of its points reach the file.
// Coordinates take the path a kxa line's numbers take (rounded to 32-bit
// floats, then the shared loop), so the same points give the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversion/conversion_loop.h"
#include "mapfile/map_writer.h"

namespace kx::conversion {

struct LonLat {
    double lon = 0, lat = 0;
};
using Polyline = std::vector<LonLat>;

struct FeatureOptions {
    // A step too long for any segment gets points inserted on the straight
    // line between its ends in the map's plane; off: such a step refuses the
    // feature, as kxatokxb stops on it.
    bool split_long_steps = true;
    // Latitudes beyond this magnitude are moved onto it; unset: a latitude
    // at or beyond a pole refuses the feature.
    std::optional<double> clamp_latitude;
};

enum class FeatureResult {
    written,
    refused,       // nothing of the feature was written; see the problem
    write_failed,  // the file failed; the writer's message is on its console
};

struct FeatureProblem {
    std::size_t part = 0;   // polyline within the feature, from 0
    std::size_t point = 0;  // point within that polyline, from 0
    std::string message;
};

class FeatureWriter {
  public:
    FeatureWriter(mapfile::MapWriter& writer, std::int16_t region, FeatureOptions options);

    FeatureResult add_feature(const std::vector<Polyline>& parts, std::uint16_t layer,
                              FeatureProblem& problem);

    // Ends the section: the next feature begins a new one with its own header.
    bool end_section();
    // Ends the last segment; the file is then complete.
    bool finish();

    const ConversionLoop& loop() const { return loop_; }
    std::int64_t inserted_points() const { return inserted_points_; }

  private:
    bool prepare(const std::vector<Polyline>& parts, FeatureProblem& problem, bool& needs_trial);
    bool dry_run(FeatureProblem& problem);
    static LoopStatus feed(ConversionLoop& loop, const Polyline& line, bool split,
                           std::int64_t& inserted, std::size_t& at, bool& unbridgeable);

    mapfile::MapWriter& writer_;
    const std::int16_t region_;
    const FeatureOptions options_;
    ConversionLoop loop_;
    // The feature's points as they go to the loop (rounded, clamped).
    std::vector<Polyline> points_;
    std::int64_t inserted_points_ = 0;
};

// The highest float latitude (90 - 3 * 2^-17) from which the next float
// latitude toward the pole is still within a segment's reach: beyond it two
// neighbouring floats lie more than a segment's span apart in the Mercator
// ordinate, so no inserted point can bridge a step that reaches there.
constexpr double kBridgeableLatitude = 89.99997711181640625;
// The largest CLAMP_LATITUDE: as a float it is kBridgeableLatitude, so a
// feature clamped to it or to anything lower is always written (a limit up
// to 90 - 2.5 * 2^-17 would round the same way; this is the round figure).
constexpr double kMaxClampLatitude = 89.99998;

// Fills `out` with points strictly between from and to on the straight line
// in the map's plane (x proportional to longitude, y the Mercator ordinate),
// close enough that every step between them fits a segment. A step that the
// loop takes as a crossing of the 180° meridian is followed across it.
// False when no such points exist: the step passes between neighbouring
// float latitudes too far apart (only beyond kBridgeableLatitude).
bool points_between(const LonLat& from, const LonLat& to, std::vector<LonLat>& out);

}  // namespace kx::conversion
