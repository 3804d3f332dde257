#include "driver/converter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <string>

#include "driver/command_line.h"
#include "input/reader.h"
#include "mapfile/map_writer.h"

namespace kx::driver {
namespace {

using input::CoordinateReader;
using mapfile::MapWriter;

constexpr std::int16_t kRegion = 0;
constexpr std::int16_t kSegmentType = 2;
constexpr std::uint16_t kMarkerWord = 0xFFFF;
constexpr double kFullTurn = 360.0;
constexpr double kCrossingGap = 17.0;
// The largest longitude a 16-bit origin word can stand for.
constexpr double kMaxLongitude = 32767.0;

// Coordinates the format can hold: the Mercator ordinate is infinite at the
// poles and a segment origin is a 16-bit number of degrees.
bool representable(double lat, double lon) {
    return std::isfinite(lat) && lat > -90.0 && lat < 90.0 && std::isfinite(lon) &&
           std::fabs(lon) <= kMaxLongitude;
}

class Conversion {
  public:
    Conversion(Platform& platform, MapWriter& writer, const CommandLine& command_line)
        : console_(platform.console),
          writer_(writer),
          reader_(platform.console, platform.files),
          settings_(command_line.settings),
          base_name_(command_line.base_name) {
        reader_.make_source = platform.point_source;
    }

    int run() {
        mapfile::MapRecord& header = writer_.region(kRegion).header_image;
        header.map_id() = settings_.map_id;
        header.min_zoom() = settings_.min_zoom;
        header.max_zoom() = settings_.max_zoom;

        for (;;) {
            prev_lat_ = lat_;
            prev_lon_ = lon_;
            const bool from_input = reader_.state.replay_state == 0;
            const int result = reader_.read_next_point(base_name_, lat_, lon_);
            if (result == input::READ_FATAL) return 1;
            if (result == input::READ_END) return end_of_input();
            if (from_input && !representable(lat_, lon_)) {
                console_.printf("\nCoordinate out of range at line %ld\n", line());
                return 1;
            }
            if (result == input::READ_NEW_POLYLINE) {
                if (writer_.end_segment(kRegion) != 0) return write_failure();
                prepare_segment_record();
                if (writer_.begin_segment(kRegion, kSegmentType, lon_, lat_) != 0)
                    return write_failure();
                print_progress();
                ++segment_count_;
            }
            ++point_count_;
            switch (writer_.write_point(kRegion, lon_, lat_)) {
                case mapfile::POINT_WRITTEN:
                    break;
                case mapfile::LONGITUDE_OVERFLOW:
                    if (const int status = longitude_overflow(); status >= 0) return status;
                    break;
                case mapfile::LATITUDE_OVERFLOW:
                    if (restart_line_ == reader_.state.line_number) {
                        console_.printf("\nLatitude spread too great at line %ld\n", line());
                        return 1;
                    }
                    restart_line_ = reader_.state.line_number;
                    reader_.request_restart(1);
                    break;
                default:
                    return write_failure();
            }
        }
    }

  private:
    long line() const { return static_cast<long>(reader_.state.line_number); }

    void prepare_segment_record() {
        mapfile::MapRecord& segment = writer_.region(kRegion).segment_image;
        segment.marker_word() = kMarkerWord;
        segment.layer() = settings_.layer;
    }

    // Returns an exit status, or -1 to go on with the next point.
    int longitude_overflow() {
        if (restart_line_ == reader_.state.line_number) {
            console_.printf("\nLongitude spread too great at line %ld\n", line());
            return 1;
        }
        if (std::fabs(prev_lon_ - (lon_ + kFullTurn)) < kCrossingGap) return meridian_split(180.0);
        if (std::fabs(prev_lon_ - (lon_ - kFullTurn)) < kCrossingGap) return meridian_split(-180.0);
        restart_line_ = reader_.state.line_number;
        reader_.request_restart(2);
        return -1;
    }

    // Ends the open segment on the meridian and begins the next one on its
    // other side, then has the refused point delivered again.
    int meridian_split(double crossing_lon) {
        double numerator = 0;
        double denominator = 0;
        if (prev_lon_ >= lon_) {
            numerator = crossing_lon - prev_lon_;
            denominator = (kFullTurn - prev_lon_) + lon_;
        } else {
            numerator = prev_lon_ - crossing_lon;
            denominator = (kFullTurn - lon_) + prev_lon_;
        }
        // Both points on the meridian (a step from -180 to 180): the crossing
        // is the previous point itself, as whenever it lies on the meridian.
        const double f = denominator == 0 ? 0.0 : numerator / denominator;
        const double crossing_lat = (lat_ - prev_lat_) * f + prev_lat_;

        if (writer_.write_point(kRegion, crossing_lon, crossing_lat) != 0) return write_failure();
        if (writer_.end_segment(kRegion) != 0) return write_failure();
        prepare_segment_record();
        if (writer_.begin_segment(kRegion, kSegmentType, -crossing_lon, crossing_lat) != 0)
            return write_failure();
        if (writer_.write_point(kRegion, -crossing_lon, crossing_lat) != 0) return write_failure();
        ++point_count_;
        ++segment_count_;
        reader_.state.replay_state = 1;
        return -1;
    }

    int end_of_input() {
        if (writer_.end_segment(kRegion) != 0) return write_failure();
        // Everything must be in the file before the run can say it is done.
        if (!writer_.region(kRegion).file->flush()) {
            writer_.report_file_error(mapfile::WRITE_ERROR);
            return write_failure();
        }
        print_progress();
        if (reader_.state.lat_restarts != 0)
            console_.printf("\n%ld extra segments made for latitude span overflow.\n",
                            static_cast<long>(reader_.state.lat_restarts));
        if (reader_.state.lon_restarts != 0)
            console_.printf("\n%ld extra segments made for longitude span overflow.\n",
                            static_cast<long>(reader_.state.lon_restarts));
        // The reader stopped on a spread no restart can fix: the input was
        // not converted completely, and a script must be able to tell.
        return reader_.state.replay_state == 2 ? 1 : 0;
    }

    int write_failure() {
        console_.printf("\nWrite error on file %s\n", writer_.region(kRegion).file_name.c_str());
        return 1;
    }

    // Once per segment: formatted by hand, as printf would cost more than the segment.
    void print_progress() {
        static constexpr std::string_view kMiddle = " segments, ";
        static constexpr std::string_view kEnd = " points";
        char text[64];  // "\r", two counts of at most 20 characters, the words
        char* p = text;
        *p++ = '\r';
        p = std::to_chars(p, p + 20, segment_count_).ptr;
        p = std::copy(kMiddle.begin(), kMiddle.end(), p);
        p = std::to_chars(p, p + 20, point_count_).ptr;
        p = std::copy(kEnd.begin(), kEnd.end(), p);
        console_.write(std::string_view(text, static_cast<std::size_t>(p - text)));
    }

    Console& console_;
    MapWriter& writer_;
    CoordinateReader reader_;
    const Settings settings_;
    const std::string base_name_;

    double lat_ = 0, lon_ = 0, prev_lat_ = 0, prev_lon_ = 0;
    // Wider than the file's own counts: they never wrap, and every value a
    // 2 GiB file can reach prints the same.
    std::int64_t segment_count_ = 0;
    std::int64_t point_count_ = 0;
    std::int32_t restart_line_ = 0;
};

}  // namespace

int run_kxatokxb(int argc, const char* const* argv, Platform& platform) {
    MapWriter writer(platform.console);
    if (platform.allocation_fails) {
        writer.allocate_node = [&platform]() -> mapfile::CacheNode* {
            return platform.allocation_fails() ? nullptr : new (std::nothrow) mapfile::CacheNode();
        };
    }
    CommandLine command_line;
    switch (parse_command_line(argc, argv, platform, writer, command_line)) {
        case CommandLineOutcome::exit_success:
            return 0;
        case CommandLineOutcome::exit_failure:
            return 1;
        case CommandLineOutcome::convert:
            break;
    }
    int status = Conversion(platform, writer, command_line).run();

    mapfile::RegionState& region = writer.region(kRegion);
    const bool closed = region.file->close();
    if (status == 0 && !closed) {
        writer.report_file_error(mapfile::WRITE_ERROR);
        platform.console.printf("\nWrite error on file %s\n", region.file_name.c_str());
        status = 1;
    }
    region.file.reset();
    // A failed run leaves no empty file behind to block the next attempt.
    if (status != 0) platform.files.remove_if_empty(region.file_name);
    return status;
}

}  // namespace kx::driver
