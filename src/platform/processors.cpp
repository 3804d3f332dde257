/*
 * Estimates how many processors the program can use besides its own thread, from its affinity
 * mask, the online count and the system's runnable threads read from /proc/loadavg. It also reads
 * the process CPU time and monotonic clocks as seconds, with 0 when a call fails.
 */
#include "platform/processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace kx {
namespace {

// Runnable threads in the whole system, the caller included: the fourth
// field of /proc/loadavg, "running/total". -1 when it cannot be read.
int runnable_threads() {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* p = text;
    // Skips the three load averages and the spaces after each, leaving p at "running/total".
    for (int field = 0; field < 3; ++field) {
        while (*p != '\0' && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    char* end = nullptr;
    const long running = std::strtol(p, &end, 10);
    // For "0.50 0.40 0.30 3/812 4242", strtol takes 3 and stops at the slash; anything else gives
    // -1.
    if (end == p || *end != '/' || running < 1) return -1;
    return static_cast<int>(std::min(running, 1L << 20));
}

}  // namespace

int spare_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const int usable = CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const int running = runnable_threads();
    if (usable < 2 || online < 2 || running < 1) return 0;
    // With 8 online, 3 running and 4 usable, idle is 5 and the result is min(3, 5) = 3.
    const long idle = online - running;  // the caller is one of the running
    return static_cast<int>(std::max(0L, std::min<long>(usable - 1, idle)));
}

namespace {

double clock_seconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

double process_cpu_seconds() {
    return clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
}

double monotonic_seconds() {
    return clock_seconds(CLOCK_MONOTONIC);
}

}  // namespace kx
