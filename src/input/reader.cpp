#include "input/reader.h"

#include <new>
#include <system_error>

#include "platform/console.h"

namespace kx::input {

CoordinateReader::CoordinateReader(kx::Console& console, kx::FileSystem& files)
    : console_(console), files_(files) {}

int CoordinateReader::read_next_point(const std::string& base_name, double& lat, double& lon) {
    ReaderState& s = state;
    if (s.first_call) {
        s.file_name = base_name + ".kxa";
        s.input = files_.open_read(s.file_name);
        if (!s.input) {
            console_.write("Unable to open " + s.file_name + "\n");
            return READ_FATAL;
        }
        // A regular file is read and parsed ahead on a second thread; a pipe
        // or terminal is read in step, as a read there may wait indefinitely.
        if (make_source) {
            s.scanner = make_source(*s.input);
        } else if (s.input->is_regular_file()) {
            try {
                s.scanner = std::make_unique<PointPipeline>(*s.input);
            } catch (const std::system_error&) {
                s.scanner.reset();  // no thread to be had: read in step
            }
        }
        if (!s.scanner) s.scanner = std::make_unique<PointScanner>(*s.input);
        s.first_call = false;
        s.break_pending = true;
    }

    PointLine point;
    PointSource::Status status = PointSource::READ_FAILED;
    bool out_of_memory = false;
    try {
        status = s.scanner->next(point);
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    } catch (...) {
        // Any other failure of the scanner leaves the input unread: a read error.
    }
    if (status != PointSource::POINT) {
        s.line_number = s.scanner->line_number();
        if (s.scanner->break_seen()) s.break_pending = true;
        if (status == PointSource::END) return READ_END;
        if (out_of_memory) {
            // In pieces: the message must not need memory itself.
            console_.write("\nOut of memory reading file ");
            console_.write(s.file_name);
            console_.write("\n");
        } else if (!s.input->stopped()) {  // a stop is reported by the program
            console_.write("\nRead error on file " + s.file_name + "\n");
        }
        return READ_FATAL;
    }
    s.line_number = point.line_number;
    if (point.after_break) s.break_pending = true;

    lat = point.lat;
    lon = point.lon;
    if (s.break_pending) {
        s.break_pending = false;
        return READ_NEW_POLYLINE;
    }
    return READ_SAME_POLYLINE;
}

}  // namespace kx::input
