#include "platform/console.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/processors.h"
#include "platform/stop_signals.h"

namespace kx {
namespace {

constexpr std::size_t kBufferLimit = 64 * 1024;
constexpr double kInteractiveFlushSeconds = 0.1;
constexpr int kStoppingWaitMs = 1000;

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

void Console::printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    write(out);
}

FdConsole::FdConsole(int fd) : fd_(fd), interactive_(isatty(fd) == 1) {
    buffer_.reserve(kBufferLimit);
}

FdConsole::~FdConsole() {
    flush();
}

void FdConsole::write(std::string_view text) {
    if (gone_) return;
    buffer_.append(text);
    if (buffer_.size() >= kBufferLimit) {
        flush();
    } else if (interactive_) {
        if (monotonic_seconds() - last_flush_seconds_ >= kInteractiveFlushSeconds) flush();
    }
}

void FdConsole::flush() {
    std::size_t done = 0;
    while (done < buffer_.size() && !gone_) {
        std::size_t size = buffer_.size() - done;
        if (stop_signal() != 0) {
            // Stopping: the program must not wait long on a console that
            // nobody reads. Each piece small enough to go in without waiting
            // gets a second, then the console is given up.
            pollfd console{fd_, POLLOUT, 0};
            if (::poll(&console, 1, kStoppingWaitMs) <= 0) {
                gone_ = true;
                break;
            }
            size = std::min<std::size_t>(size, PIPE_BUF);
        }
        ssize_t n = ::write(fd_, buffer_.data() + done, size);
        if (n < 0 && errno == EINTR) continue;  // a stop request is seen above
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // drop this text only
        if (n <= 0) {
            gone_ = true;  // drop the text, now and later, as failed printfs would
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    buffer_.clear();
    if (interactive_) last_flush_seconds_ = monotonic_seconds();
}

}  // namespace kx
