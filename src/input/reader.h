// The coordinate reader: delivers the points of the kxa file one at a time,
// tells where polylines begin, and replays the last two points when the
// conversion loop asks for a restart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "input/parse_point.h"
#include "input/point_pipeline.h"
#include "input/point_scanner.h"
#include "platform/files.h"

namespace kx {
class Console;
}  // namespace kx

namespace kx::input {

enum ReadResult : int {
    READ_END = 0,
    READ_NEW_POLYLINE = 1,
    READ_SAME_POLYLINE = 2,
    READ_FATAL = -1,  // message printed; the program ends with status 1
};

// Kinds for request_restart.
enum RestartKind : int { RESTART_LATITUDE = 1, RESTART_LONGITUDE = 2 };

struct ReaderState {
    bool first_call = true;  // the input file has not been opened yet
    std::unique_ptr<kx::InputFile> input;
    // Lines (pieces) read so far; right after a point, the line it came from.
    std::int32_t line_number = 0;
    bool break_pending = false;        // the next point begins a polyline
    float last_lat = 0, last_lon = 0;  // the point read most recently
    bool last_starts = false;
    float prior_lat = 0, prior_lon = 0;  // the point read before it
    bool prior_starts = false;
    // 0 read input; 1 deliver the last point again; 2 the prior point, then the last.
    std::int16_t replay_state = 0;
    // Restarts asked for per axis; 32-bit so that huge files do not wrap the summary.
    std::int32_t lat_restarts = 0, lon_restarts = 0;

    std::string file_name;  // base name + ".kxa", for messages
    std::unique_ptr<PointSource> scanner;
};

class CoordinateReader {
  public:
    CoordinateReader(kx::Console& console, kx::FileSystem& files);

    // The next point into lat and lon (left alone on READ_END and READ_FATAL),
    // as a ReadResult. The first call opens base_name + ".kxa".
    int read_next_point(const std::string& base_name, double& lat, double& lon);
    // The point just delivered was refused: the next two calls deliver the
    // point before it (beginning a polyline) and then it again.
    void request_restart(int kind);

    // Public: the conversion loop reads line_number, lat_restarts and
    // lon_restarts, and sets replay_state.
    ReaderState state;

    // Makes the source of point lines for the opened file; when empty, a
    // regular file is scanned ahead on a second thread and anything else in
    // step. Tests put a reference scanner here.
    std::function<std::unique_ptr<PointSource>(kx::InputFile&)> make_source;

  private:
    kx::Console& console_;
    kx::FileSystem& files_;
};

}  // namespace kx::input
