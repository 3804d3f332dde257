#include "input/point_scanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "input/parse_point.h"

namespace kx::input {
namespace {

// A piece holds at most 79 characters, its newline included.
constexpr std::size_t kPieceChars = 79;
// Raw bytes that settle where the next piece ends: 78 characters and a CR LF.
constexpr std::size_t kWindow = kPieceChars + 1;

}  // namespace

// One byte past what is read: room for the parse's bound after the last piece.
PointScanner::PointScanner(kx::InputFile& file, std::size_t block_size)
    : file_(file), buffer_(std::max(block_size, 2 * kWindow) + 1) {}

// Moves the unread tail to the front and reads until a whole window is there
// (or the file ends or fails).
void PointScanner::refill() {
    const std::size_t tail = end_ - pos_;
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, tail);
        pos_ = 0;
        end_ = tail;
    }
    while (end_ < kWindow && !eof_ && !failed_) {
        const std::size_t room = buffer_.size() - 1 - end_;
        const long n = file_.read(buffer_.data() + end_, room);
        if (n < 0 || static_cast<unsigned long>(n) > room) {
            failed_ = true;
        } else if (n == 0) {
            eof_ = true;
        } else {
            end_ += static_cast<std::size_t>(n);
        }
    }
}

PointScanner::Status PointScanner::next(PointLine& out) {
    std::size_t count = 0;
    return fill(&out, count, 1);
}

// One pass over each piece: the numbers are parsed where the piece starts,
// bounded by its largest size, before its end is known; the newline is then
// looked for from where parsing stopped, which is usually right at it. The
// scanner's state lives in locals meanwhile: the bound's byte stores could
// alias the members, which would then be loaded again for every piece.
PointScanner::Status PointScanner::fill(PointLine* out, std::size_t& count, std::size_t max) {
    // A failure that ended the last run comes before anything read after it.
    if (pending_error_) std::rethrow_exception(std::exchange(pending_error_, nullptr));
    char* const data = buffer_.data();
    std::size_t pos = pos_;
    std::size_t end = end_;
    std::uint32_t lines = lines_;
    bool after_break = after_break_;
    std::size_t n = count;
    Status status = POINT;
    while (n < max) {
        if (end - pos < kWindow && !eof_ && !failed_) {
            // The state as it stands, should the read throw.
            pos_ = pos;
            lines_ = lines;
            after_break_ = after_break;
            count = n;
            refill();
            pos = pos_;
            end = end_;
        }
        const std::size_t avail = end - pos;
        char* const s = data + pos;
        const char* const window_end = s + std::min(avail, kWindow);

        // The piece's characters lie within its first 79 bytes: a CR LF
        // (two bytes, one character) can only end it. A NUL byte there for
        // the parse bounds it without a test per character.
        float lat;
        float lon;
        const char* stop = s;
        char* const bound = s + std::min(avail, kPieceChars);
        const char saved = *bound;
        *bound = '\0';
        const bool is_point = parse_point_at(s, lat, lon, &stop);
        *bound = saved;

        std::size_t len;  // raw bytes of the piece
        if (stop < window_end && *stop == '\n' &&
            stop - s < static_cast<std::ptrdiff_t>(kPieceChars) - 1) {
            // The usual line: its newline right where the numbers stopped, well within a piece.
            len = static_cast<std::size_t>(stop - s) + 1;
        } else {
            const char* lf = nullptr;
            if (stop != window_end && *stop == '\n') {
                lf = stop;
            } else if (stop + 1 < window_end && stop[0] == '\r' && stop[1] == '\n') {
                lf = stop + 1;
            } else if (stop != window_end) {
                lf = static_cast<const char*>(
                    std::memchr(stop, '\n', static_cast<std::size_t>(window_end - stop)));
            }
            if (lf != nullptr) {
                const auto k = static_cast<std::size_t>(lf - s);
                // A CR right before the LF is part of the newline character.
                const std::size_t chars = (k > 0 && s[k - 1] == '\r') ? k : k + 1;
                len = chars <= kPieceChars ? k + 1 : kPieceChars;
            } else if (avail >= kWindow || (avail >= kPieceChars && s[kPieceChars - 1] != '\r')) {
                // 79 characters without a newline; a CR in the last place is
                // settled only by the byte after it.
                len = kPieceChars;
            } else if (eof_) {
                if (avail == 0) {
                    status = END;
                    break;
                }
                len = avail;  // the last line has no newline (a final CR stays a CR)
            } else {
                // The piece needs bytes that the failed read did not deliver.
                status = READ_FAILED;
                break;
            }
        }

        pos += len;
        ++lines;
        if (is_point) {
            out[n++] = PointLine{lat, lon, static_cast<std::int32_t>(lines), after_break};
            after_break = false;
        } else {
            after_break = true;
        }
    }
    pos_ = pos;
    lines_ = lines;
    after_break_ = after_break;
    count = n;
    return status;
}

PointScanner::Status PointScanner::next_run(const PointLine*& first, std::size_t& count) {
    if (pending_error_) std::rethrow_exception(std::exchange(pending_error_, nullptr));
    first = run_.data();
    count = 0;
    Status status = POINT;
    try {
        status = fill(run_.data(), count, run_.size());
    } catch (...) {
        if (count == 0) throw;
        pending_error_ = std::current_exception();
    }
    return count > 0 ? POINT : status;
}

}  // namespace kx::input
