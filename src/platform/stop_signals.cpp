#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace kx {
namespace {

// All that a signal handler may touch: a lock-free atomic and a pipe.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
int g_wake[2] = {-1, -1};

extern "C" void record_stop(int signal_number) {
    const int saved_errno = errno;
    g_stop_signal.store(signal_number, std::memory_order_relaxed);
    if (g_wake[1] >= 0) {
        const char byte = 0;
        // A full pipe is readable already: nothing lost.
        [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace

void install_stop_handlers() {
    std::signal(SIGPIPE, SIG_IGN);  // a closed console: writes fail with EPIPE
    std::signal(SIGXFSZ, SIG_IGN);  // a file size limit: writes fail with EFBIG
    // Without the pipe, a wait still ends with EINTR; only a signal that comes
    // right before it is missed.
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;

    struct sigaction action {};
    action.sa_handler = record_stop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call waiting on a pipe or a terminal returns at once.
    action.sa_flags = 0;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) != 0) continue;
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

int stop_signal() {
    return g_stop_signal.load(std::memory_order_relaxed);
}

int stop_wake_fd() {
    return g_wake[0];
}

void keep_stop_signals_off_this_thread() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void end_by_signal(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);  // should the signal not have ended the process
}

}  // namespace kx
