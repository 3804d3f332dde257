#include "input/reader.h"

#include <new>
#include <utility>

#include "platform/console.h"

namespace kx::input {

CoordinateReader::CoordinateReader(kx::Console& console, kx::FileSystem& files)
    : console_(console), files_(files) {}

int CoordinateReader::read_next_run(const std::string& base_name, double& lat, double& lon) {
    ReaderState& s = state;
    if (s.first_call) {
        s.file_name = base_name + ".kxa";
        s.input = files_.open_read(s.file_name);
        if (!s.input) {
            console_.write("Unable to open " + s.file_name + "\n");
            return READ_FATAL;
        }
        // A regular file may be read and parsed ahead on a second thread,
        // while that pays (see read_ahead_policy). A pipe or terminal is read
        // in step, as a read there may wait indefinitely.
        if (make_source) {
            s.scanner = make_source(*s.input);
        } else if (s.input->is_regular_file() && read_ahead_policy) {
            if (auto policy = read_ahead_policy(*s.input)) {
                s.scanner =
                    std::make_unique<PointPipeline>(*s.input, PointScanner::kDefaultBlockSize,
                                                    PointPipeline::kBatchPoints, std::move(policy));
            }
        }
        if (!s.scanner) s.scanner = std::make_unique<PointScanner>(*s.input);
        s.first_call = false;
        s.break_pending = true;
    }

    const PointLine* first = nullptr;
    std::size_t count = 0;
    PointSource::Status status = PointSource::READ_FAILED;
    bool out_of_memory = false;
    try {
        status = s.scanner->next_run(first, count);
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    } catch (...) {
        // Any other failure of the scanner leaves the input unread: a read error.
    }
    if (status != PointSource::POINT || count == 0) {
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
    run_ = first;
    run_end_ = first + count;
    return read_next_point(base_name, lat, lon);
}

}  // namespace kx::input
