#include "kxatokxb/converter.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <string>

#include "conversion/conversion_loop.h"
#include "kxatokxb/command_line.h"
#include "input/reader.h"
#include "mapfile/map_writer.h"
#include "platform/stop_signals.h"

namespace kx::kxatokxb {
namespace {

using conversion::ConversionLoop;
using input::CoordinateReader;
using mapfile::MapWriter;

constexpr std::int16_t kRegion = 0;

// The kxa front end of the conversion loop: reads the points, shows the
// progress line and says in the console what stopped the run.
class Conversion : private conversion::LoopListener {
  public:
    Conversion(Platform& platform, MapWriter& writer, const CommandLine& command_line)
        : console_(platform.console),
          writer_(writer),
          reader_(platform.console, platform.files),
          loop_(writer, kRegion, this),
          settings_(command_line.settings),
          base_name_(command_line.base_name) {
        reader_.make_source = platform.point_source;
        loop_.set_layer(settings_.layer);
    }

    int run() {
        mapfile::MapRecord& header = writer_.region(kRegion).header_image;
        header.map_id() = settings_.map_id;
        header.min_zoom() = settings_.min_zoom;
        header.max_zoom() = settings_.max_zoom;

        double lat = 0, lon = 0;
        for (;;) {
            const int result = reader_.read_next_point(base_name_, lat, lon);
            if (result == input::READ_FATAL) return 1;
            if (result == input::READ_END) return end_of_input();
            const conversion::LoopStatus status =
                loop_.add_point(lat, lon, result == input::READ_NEW_POLYLINE);
            if (status != conversion::LOOP_GO_ON) return stopped(status);
        }
    }

  private:
    long line() const { return static_cast<long>(reader_.state.line_number); }

    int stopped(conversion::LoopStatus status) {
        switch (status) {
            case conversion::LOOP_OUT_OF_RANGE:
                console_.printf("\nCoordinate out of range at line %ld\n", line());
                return 1;
            case conversion::LOOP_LATITUDE_SPREAD:
                console_.printf("\nLatitude spread too great at line %ld\n", line());
                return 1;
            case conversion::LOOP_LONGITUDE_SPREAD:
                console_.printf("\nLongitude spread too great at line %ld\n", line());
                return 1;
            case conversion::LOOP_UNCORRECTABLE:
                // The input ends here; the map keeps what was converted.
                console_.printf("Uncorrectable latitude/longitude spread at line %ld\n", line());
                return end_of_input();
            default:
                return write_failure();
        }
    }

    int end_of_input() {
        if (loop_.finish() != conversion::LOOP_GO_ON) return write_failure();
        // Everything must be in the file before the run can say it is done.
        if (!writer_.region(kRegion).file->flush()) {
            writer_.report_file_error(mapfile::WRITE_ERROR);
            return write_failure();
        }
        print_progress(loop_.segment_count(), loop_.point_count());
        if (loop_.lat_restarts() != 0)
            console_.printf("\n%ld extra segments made for latitude span overflow.\n",
                            static_cast<long>(loop_.lat_restarts()));
        if (loop_.lon_restarts() != 0)
            console_.printf("\n%ld extra segments made for longitude span overflow.\n",
                            static_cast<long>(loop_.lon_restarts()));
        // The input stopped on a spread no restart can fix: it was not
        // converted completely, and a script must be able to tell.
        return loop_.uncorrectable() ? 1 : 0;
    }

    int write_failure() {
        console_.printf("\nWrite error on file %s\n", writer_.region(kRegion).file_name.c_str());
        return 1;
    }

    void segment_begun(std::int64_t segment_count, std::int64_t point_count) override {
        print_progress(segment_count, point_count);
    }

    // Once per segment: formatted by hand, as printf would cost more than the segment.
    void print_progress(std::int64_t segment_count, std::int64_t point_count) {
        static constexpr std::string_view kMiddle = " segments, ";
        static constexpr std::string_view kEnd = " points";
        char text[64];  // "\r", two counts of at most 20 characters, the words
        char* p = text;
        *p++ = '\r';
        p = std::to_chars(p, p + 20, segment_count).ptr;
        p = std::copy(kMiddle.begin(), kMiddle.end(), p);
        p = std::to_chars(p, p + 20, point_count).ptr;
        p = std::copy(kEnd.begin(), kEnd.end(), p);
        console_.write(std::string_view(text, static_cast<std::size_t>(p - text)));
    }

    Console& console_;
    MapWriter& writer_;
    CoordinateReader reader_;
    ConversionLoop loop_;
    const Settings settings_;
    const std::string base_name_;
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
    // A stop asked for by a signal fails the run, wherever the conversion was.
    const bool interrupted = stop_signal() != 0;
    if (interrupted) {
        platform.console.write("\nInterrupted\n");
        status = 1;
    }
    // After a failed write, seek or close, or a stop, the file must not pass
    // for a whole map, wherever the run broke off.
    bool unfinished = interrupted || writer.file_error_reported;
    if (!unfinished && !region.file->close() && status == 0) {
        writer.report_file_error(mapfile::WRITE_ERROR);
        platform.console.printf("\nWrite error on file %s\n", region.file_name.c_str());
        status = 1;
        unfinished = true;
    }
    if (unfinished) {
        const bool marked = writer.leave_unfinished(kRegion) == 0;
        // Should this close fail, the stream keeps the file as its last good
        // flush left it, which ends inside a segment being written.
        region.file->close();
        if (!marked)
            platform.console.printf("\nUnable to mark %s unfinished: it is incomplete\n",
                                    region.file_name.c_str());
    }
    region.file.reset();
    // A failed run leaves no empty file behind to block the next attempt.
    if (status != 0) platform.files.remove_if_empty(region.file_name);
    return status;
}

}  // namespace kx::kxatokxb
