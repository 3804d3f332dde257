// Turns the bytes of a kxa file into point lines. Every rule about how the
// text is cut into lines lives here: text-mode line ends, pieces of at most
// 79 characters, break lines and the line count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "platform/files.h"

namespace kx::input {

// One point line found by the scanner: what the reader needs from the text.
struct PointLine {
    float lat;
    float lon;
    std::int32_t line_number;
    // A break line (or the start of the file) came since the previous point line.
    bool after_break;
};

// Where the reader gets its point lines: the scanner itself, or the scanner
// running ahead on a second thread.
class PointSource {
  public:
    enum Status { POINT, END, READ_FAILED };
    virtual ~PointSource() = default;
    // The next point line. END and READ_FAILED stay once reached.
    virtual Status next(PointLine& out) = 0;
    // Pieces read up to the last point line delivered (all of them after END).
    virtual std::int32_t line_number() const = 0;
    // True when a break line (or the start of the file) came since the last point line.
    virtual bool break_seen() const = 0;

    // The next point lines at once, where they lie: first[0] to first[count - 1], valid until
    // the next call of next or next_run. POINT with count at least 1, else END or
    // READ_FAILED with count 0. Costs a call per run rather than per point.
    virtual Status next_run(const PointLine*& first, std::size_t& count) {
        const Status status = next(one_);
        first = &one_;
        count = status == POINT ? 1 : 0;
        return status;
    }

  private:
    PointLine one_{};
};

// Lines are read as fgets with an 80-byte buffer reads them from a text-mode
// stream: a CR LF is one newline character (a lone CR is an ordinary one),
// and a piece ends after its newline or after 79 characters, whichever comes
// first. Every piece counts as a line and is parsed on its own; a piece that
// is not a point is a break. The file is read in large blocks and pieces are
// parsed where they lie in the block.
class PointScanner final : public PointSource {
  public:
    static constexpr std::size_t kDefaultBlockSize =
        64 * 1024;  // stays in the L2 cache while it is parsed

    // block_size is how much is asked of the file at a time (at least 160 is used).
    explicit PointScanner(kx::InputFile& file, std::size_t block_size = kDefaultBlockSize);

    Status next(PointLine& out) override;
    Status next_run(const PointLine*& first, std::size_t& count) override;
    // Stores point lines at out[count] onwards, adding 1 to count for each, until count is max
    // (POINT) or the file ends (END or READ_FAILED). Should a read throw, count still says
    // how many were stored.
    Status fill(PointLine* out, std::size_t& count, std::size_t max);
    // Pieces read so far (also after END); wraps like a 32-bit counter.
    std::int32_t line_number() const override { return static_cast<std::int32_t>(lines_); }
    bool break_seen() const override { return after_break_; }

  private:
    static constexpr std::size_t kRunPoints = 256;  // 4 KiB: stays in the L1 cache

    void refill();

    kx::InputFile& file_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;  // first byte not yet cut into pieces
    std::size_t end_ = 0;  // end of the bytes read
    bool eof_ = false;
    bool failed_ = false;
    std::uint32_t lines_ = 0;
    bool after_break_ = true;
    std::array<PointLine, kRunPoints> run_{};
    std::exception_ptr pending_error_;  // thrown after the points read before it
};

}  // namespace kx::input
