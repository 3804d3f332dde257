// runstat: runs one command and reports what the benchmark needs of it, on one line.
//
//   runstat [-C DIR] -- CMD ARGS...
//
// Prints "SECONDS CPU_SECONDS MAXRSS_KIB exit=N" (or "signal=N") on standard output: the wall
// time from just before the fork to the reaping of the child, the CPU time (user + system) of
// the child and of every descendant it waited for, and the peak resident set of the largest of
// them, both from wait4. The command runs in DIR when given, with its standard output sent to
// /dev/null so that console output costs what it costs on a redirected run; its standard error
// stays. The exit status of runstat is the command's (128 + N after signal N, 127 when it cannot be
// started).
//
// Plain C library calls only: the binary itself stays small, because its own resident pages
// at fork time count toward the child's peak.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

int usage() {
    std::fputs("usage: runstat [-C DIR] -- CMD ARGS...\n", stderr);
    return 2;
}

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = nullptr;
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "-C") == 0) {
        dir = argv[i + 1];
        i += 2;
    }
    if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) return usage();
    char** command = argv + i + 1;

    std::fflush(stdout);
    const double start = now_seconds();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "runstat: fork: %s\n", std::strerror(errno));
        return 127;
    }
    if (pid == 0) {
        if (dir != nullptr && chdir(dir) != 0) {
            std::fprintf(stderr, "runstat: cannot enter %s: %s\n", dir, std::strerror(errno));
            _exit(127);
        }
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0) {
            std::fprintf(stderr, "runstat: /dev/null: %s\n", std::strerror(errno));
            _exit(127);
        }
        close(null);
        execvp(command[0], command);
        std::fprintf(stderr, "runstat: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "runstat: wait4: %s\n", std::strerror(errno));
            return 127;
        }
    }
    const double seconds = now_seconds() - start;
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    int code = 0;
    if (WIFSIGNALED(status)) {
        code = 128 + WTERMSIG(status);
        std::printf("%.6f %.6f %ld signal=%d\n", seconds, cpu, usage.ru_maxrss, WTERMSIG(status));
    } else {
        code = WEXITSTATUS(status);
        std::printf("%.6f %.6f %ld exit=%d\n", seconds, cpu, usage.ru_maxrss, code);
    }
    return code;
}
