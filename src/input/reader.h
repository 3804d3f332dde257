// The coordinate reader: delivers the points of the kxa file one at a time
// and tells where polylines begin.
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
    // Message printed (none for a stop asked for by a signal); the program
    // ends with status 1.
    READ_FATAL = -1,
};

struct ReaderState {
    bool first_call = true;  // the input file has not been opened yet
    std::unique_ptr<kx::InputFile> input;
    // Lines (pieces) read so far; right after a point, the line it came from.
    std::int32_t line_number = 0;
    bool break_pending = false;  // the next point begins a polyline

    std::string file_name;  // base name + ".kxa", for messages
    std::unique_ptr<PointSource> scanner;
};

class CoordinateReader {
  public:
    CoordinateReader(kx::Console& console, kx::FileSystem& files);

    // The next point into lat and lon (left alone on READ_END and READ_FATAL),
    // as a ReadResult. The first call opens base_name + ".kxa".
    int read_next_point(const std::string& base_name, double& lat, double& lon) {
        if (run_ != run_end_) {  // the common case: the next of a run already read
            const PointLine& point = *run_++;
            state.line_number = point.line_number;
            lat = point.lat;
            lon = point.lon;
            if (point.after_break || state.break_pending) {
                state.break_pending = false;
                return READ_NEW_POLYLINE;
            }
            return READ_SAME_POLYLINE;
        }
        return read_next_run(base_name, lat, lon);
    }
    // Public: the front end reads line_number for its messages.
    ReaderState state;

    // Makes the source of point lines for the opened file; when empty, a
    // regular file is scanned ahead on a second thread where that pays, and
    // anything else in step. Tests put a reference scanner here.
    std::function<std::unique_ptr<PointSource>(kx::InputFile&)> make_source;
    // For an opened regular file: how to decide when a second thread reads
    // it ahead, or null for never. Replaceable for tests. By default a file
    // of at least kReadAheadMinimumSize is read ahead while that pays (see
    // MeasuredReadAhead); a smaller one is converted in a few milliseconds,
    // on one thread.
    std::function<std::unique_ptr<ReadAheadPolicy>(const kx::InputFile&)> read_ahead_policy =
        [](const kx::InputFile& file) -> std::unique_ptr<ReadAheadPolicy> {
        if (file.size() < kReadAheadMinimumSize) return nullptr;
        return std::make_unique<MeasuredReadAhead>();
    };
    static constexpr std::int64_t kReadAheadMinimumSize = 1 << 20;

  private:
    int read_next_run(const std::string& base_name, double& lat, double& lon);

    // Point lines taken from the source and not yet delivered.
    const PointLine* run_ = nullptr;
    const PointLine* run_end_ = nullptr;
    kx::Console& console_;
    kx::FileSystem& files_;
};

}  // namespace kx::input
