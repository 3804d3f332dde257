/*
 * Runs the built converter in a given directory with stdin from /dev/null and stdout and stderr
 * captured to files, optionally under a file size limit, then reports its exit status, wall time,
 * peak resident memory and both outputs. Tests compare the peak against rss_limit_kb, which is
 * doubled under AddressSanitizer.
 */
#include "hardening/measured_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/process.h"

namespace kx::hardening {

std::string kxatokxb_path() {
    return KX_BINARY_DIR "/src/kxatokxb/kxatokxb";
}

#if defined(__SANITIZE_ADDRESS__)
#define KX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_UNDER_ASAN 1
#endif
#endif

long rss_limit_kb() {
#ifdef KX_UNDER_ASAN
    return 64 * 1024;
#else
    return 32 * 1024;
#endif
}

// A negative file_size_limit leaves the child's limits as inherited; zero or more caps every file
// it writes.
Measured run_measured(const std::vector<std::string>& args, const std::string& dir,
                      long file_size_limit) {
    // Output goes to files: a run may print far more than a pipe holds.
    test::TempDir capture;
    const std::string out_path = capture / "out", err_path = capture / "err";
    std::vector<std::string> words = {kxatokxb_path()};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into words' buffers, so words must stay alive until execv.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit codes 126 (setup failed) and 127 (exec failed) keep harness failures apart from the
        // converter's own 0 and 1.
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
        if (file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            const rlimit limit{static_cast<rlim_t>(file_size_limit),
                               static_cast<rlim_t>(file_size_limit)};
            // Soft and hard limits are both set, so the child cannot raise its own cap.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Retrying on EINTR keeps a stray signal from losing the child's status and usage.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4");
    }
    Measured m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run killed by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.peak_rss_kb = usage.ru_maxrss;
    m.out = test::read_file(out_path);
    m.err = test::read_file(err_path);
    return m;
}

}  // namespace kx::hardening
