#include "input/point_scanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "input/parse_point.h"

namespace kx::input {
namespace {

// A piece holds at most 79 characters, its newline included.
constexpr std::size_t kPieceChars = 79;
// Raw bytes that settle where the next piece ends: 78 characters and a CR LF.
constexpr std::size_t kWindow = kPieceChars + 1;

}  // namespace

PointScanner::PointScanner(kx::InputFile& file, std::size_t block_size)
    : file_(file), buffer_(std::max(block_size, 2 * kWindow)) {}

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
        const std::size_t room = buffer_.size() - end_;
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
    for (;;) {
        if (end_ - pos_ < kWindow && !eof_ && !failed_) refill();
        const std::size_t avail = end_ - pos_;
        const char* const s = buffer_.data() + pos_;

        std::size_t len;  // raw bytes of the piece
        const void* lf = std::memchr(s, '\n', std::min(avail, kWindow));
        if (lf != nullptr) {
            const auto k = static_cast<std::size_t>(static_cast<const char*>(lf) - s);
            // A CR right before the LF is part of the newline character.
            const std::size_t chars = (k > 0 && s[k - 1] == '\r') ? k : k + 1;
            len = chars <= kPieceChars ? k + 1 : kPieceChars;
        } else if (avail >= kWindow || (avail >= kPieceChars && s[kPieceChars - 1] != '\r')) {
            // 79 characters without a newline; a CR in the last place is
            // settled only by the byte after it.
            len = kPieceChars;
        } else if (eof_) {
            if (avail == 0) return END;
            len = avail;  // the last line has no newline (a final CR stays a CR)
        } else {
            // The piece needs bytes that the failed read did not deliver.
            return READ_FAILED;
        }

        pos_ += len;
        ++lines_;
        float lat;
        float lon;
        if (parse_point(std::string_view(s, len), lat, lon)) {
            out = PointLine{lat, lon, line_number(), after_break_};
            after_break_ = false;
            return POINT;
        }
        after_break_ = true;
    }
}

}  // namespace kx::input
