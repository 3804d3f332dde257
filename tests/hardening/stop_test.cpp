// The built program when its console goes away or a signal asks it to stop:
// a closed standard output changes nothing but the console, and SIGINT,
// SIGTERM and SIGHUP end the run as a failed one, its file left unfinished,
// and then the program by that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "hardening/left_file.h"
#include "hardening/measured_process.h"
#include "support/process.h"

namespace kx::hardening {
namespace {

// The file that kxatokxb makes of kxa when nothing disturbs it.
std::vector<std::uint8_t> clean_conversion(const std::string& kxa) {
    test::TempDir dir;
    test::write_file(dir / "map.kxa", kxa);
    EXPECT_EQ(run_measured({"map"}, dir.path()).status, 0);
    const std::string bytes = test::read_file(dir / "map.kxb");
    return {bytes.begin(), bytes.end()};
}

// Starts kxatokxb map in dir with standard output on out, standard input
// from /dev/null and every signal as a fresh process has it.
pid_t start(const std::string& dir, int out) {
    std::vector<std::string> words = {kxatokxb_path(), "map"};
    char* argv[] = {words[0].data(), words[1].data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || chdir(dir.c_str()) != 0) _exit(126);
        for (const int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(in, 0);
        dup2(out, 1);
        execv(argv[0], argv);
        _exit(127);
    }
    return pid;
}

// Waits for the child; after 30 seconds kills it and fails.
int wait_for(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        usleep(10'000);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "kxatokxb did not end";
    return status;
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// 100 000 polylines of two points: far more progress text than a pipe holds.
const std::string kManySegments = polylines(200'000, 2);

TEST(ClosedConsole, TheConversionRunsToItsEnd) {
    test::TempDir dir;
    test::write_file(dir / "map.kxa", kManySegments);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);  // nobody reads: every console write fails
    const pid_t pid = start(dir.path(), out[1]);
    close(out[1]);
    const int status = wait_for(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
    const std::string bytes = test::read_file(dir / "map.kxb");
    EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin(), bytes.end()) ==
                clean_conversion(kManySegments))
        << "the file differs from one made with a live console";
}

// Each stop signal, while kxatokxb waits for more of its input from a FIFO,
// after it had converted some or none of it.
TEST(StopSignal, EndsTheRunAsAFailureAndTheProgramByTheSignal) {
    signal(SIGPIPE, SIG_IGN);  // should the child die, writing to the FIFO must fail, not kill us
    const std::string kxa = polylines(40'000, 240);  // 560 000 bytes
    const std::vector<std::uint8_t> clean = clean_conversion(kxa);
    struct Case {
        int signal_number;
        std::size_t bytes;  // of kxa written before the signal
    };
    for (const Case c : {Case{SIGINT, kxa.size() / 2}, Case{SIGTERM, kxa.size() / 2},
                         Case{SIGHUP, kxa.size() / 2}, Case{SIGTERM, 0}}) {
        SCOPED_TRACE(::testing::Message()
                     << "signal " << c.signal_number << " after " << c.bytes << " bytes");
        test::TempDir dir;
        test::TempDir capture;
        ASSERT_EQ(mkfifo((dir / "map.kxa").c_str(), 0600), 0);
        const int out = open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        const pid_t pid = start(dir.path(), out);
        close(out);

        // Once kxatokxb opens the FIFO for reading, it has created its output.
        int fifo = -1;
        for (int i = 0; i < 3000 && fifo < 0; ++i) {
            fifo = open((dir / "map.kxa").c_str(), O_WRONLY | O_NONBLOCK);
            if (fifo < 0) usleep(10'000);
        }
        ASSERT_GE(fifo, 0) << "kxatokxb never opened its input";
        fcntl(fifo, F_SETFL, 0);
        // The pipe holds at most 64 KiB: once this returns, kxatokxb has read
        // all but that much, and converted nearly all it has read.
        for (std::size_t done = 0; done < c.bytes;) {
            const ssize_t n = write(fifo, kxa.data() + done, c.bytes - done);
            if (n < 0 && errno == EINTR) continue;
            ASSERT_GT(n, 0) << "kxatokxb stopped reading";
            done += static_cast<std::size_t>(n);
        }
        ASSERT_EQ(kill(pid, c.signal_number), 0);
        const int status = wait_for(pid);
        close(fifo);  // only now: the end of the input would end the run normally

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << describe(status);
        const std::string console = test::read_file(capture / "out");
        EXPECT_TRUE(console.ends_with("\nInterrupted\n")) << console;
        bool exists = false;
        const std::string left = test::read_file(dir / "map.kxb", &exists);
        if (c.bytes == 0) {
            EXPECT_FALSE(exists) << "an empty output stays behind";
        } else {
            ASSERT_TRUE(exists);
            EXPECT_GT(left.size(), 40'000u);
            EXPECT_EQ(check_left_file({left.begin(), left.end()}, 1, &clean), "");
        }
    }
}

// A stop while the main thread waits on a console that nobody reads, and
// the input, a regular file, is read ahead on the second thread.
TEST(StopSignal, EndsAWaitOnAStuckConsole) {
    test::TempDir dir;
    test::write_file(dir / "map.kxa", kManySegments);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = start(dir.path(), out[1]);
    close(out[1]);
    // Once the pipe is full, kxatokxb has begun thousands of segments and
    // waits for it to drain.
    const int capacity = fcntl(out[0], F_GETPIPE_SZ);
    int held = 0;
    for (int i = 0; i < 3000 && held < capacity; ++i) {
        ioctl(out[0], FIONREAD, &held);
        if (held < capacity) usleep(10'000);
    }
    ASSERT_EQ(held, capacity) << "the console never filled";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int status = wait_for(pid);  // the console is never read again
    close(out[0]);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << describe(status);
    const std::string left = test::read_file(dir / "map.kxb");
    EXPECT_GT(left.size(), 10'000u);
    const std::vector<std::uint8_t> clean = clean_conversion(kManySegments);
    EXPECT_EQ(check_left_file({left.begin(), left.end()}, 1, &clean), "");
    EXPECT_LT(left.size(), clean.size());
}

}  // namespace
}  // namespace kx::hardening
