/*
 * Collects text for one file descriptor and sends it with write(2) when the buffer reaches its
 * limit, on flush, and at destruction. The first failure's errno stays in error_, and later text
 * is dropped.
 */
#include "kxbdump/output.h"

#include <unistd.h>

#include <cerrno>

namespace kx::kxbdump {

CheckedOutput::CheckedOutput(int fd, std::size_t buffer_size) : fd_(fd), limit_(buffer_size) {
    buffer_.reserve(limit_);
}

CheckedOutput::~CheckedOutput() {
    flush();
}

void CheckedOutput::write(std::string_view text) {
    if (error_ != 0) return;
    buffer_.append(text);
    if (buffer_.size() >= limit_) flush();
}

void CheckedOutput::flush() {
    std::size_t done = 0;
    while (error_ == 0 && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes is recorded as EIO, so the loop cannot spin.
            error_ = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

}  // namespace kx::kxbdump
