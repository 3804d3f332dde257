#include "platform/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kx {
namespace {

using namespace std::chrono_literals;

void write_all(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(StdinKeyboard, ReadsBytesFromAPipeAndEndsAtOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    write_all(fds[1], std::string("a\xe0\x1b[A", 5));
    close(fds[1]);
    StdinKeyboard keyboard(fds[0]);
    // Bytes come one at a time and unchanged: only a terminal has escape sequences.
    std::vector<int> keys;
    for (int i = 0; i < 7; ++i) keys.push_back(keyboard.read_key());
    EXPECT_EQ(keys, (std::vector<int>{'a', 224, 0x1b, '[', 'A', -1, -1}));
    close(fds[0]);
}

TEST(StdinKeyboard, NoDescriptorGivesEndOfInput) {
    int fd = dup(0);
    ASSERT_GE(fd, 0);
    close(fd);  // now a number that names nothing
    StdinKeyboard keyboard(fd);
    EXPECT_EQ(keyboard.read_key(), -1);
}

// A pseudo-terminal whose slave side stands for the user's terminal.
class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            GTEST_SKIP() << "no pseudo-terminal available";
        }
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
        ASSERT_TRUE(before_.c_lflag & ICANON);
        ASSERT_TRUE(before_.c_lflag & ECHO);
    }
    void TearDown() override {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    bool raw_mode() const {
        termios now{};
        return tcgetattr(slave_, &now) == 0 && !(now.c_lflag & (ICANON | ECHO));
    }

    // Waits until the reader has switched the terminal to raw mode, so that
    // the bytes meet the read as a key press would.
    bool wait_for_raw_mode() const {
        for (int i = 0; i < 500; ++i) {
            if (raw_mode()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Types bytes while read_key waits for them; returns its result.
    int type_at_prompt(StdinKeyboard& keyboard, const std::string& bytes) {
        int key = -2;
        std::thread reader([&] { key = keyboard.read_key(); });
        bool raw = wait_for_raw_mode();
        write_all(master_, bytes);
        reader.join();
        EXPECT_TRUE(raw);
        return key;
    }

    void expect_settings_restored() const {
        termios after{};
        ASSERT_EQ(tcgetattr(slave_, &after), 0);
        EXPECT_EQ(after.c_lflag, before_.c_lflag);
        EXPECT_EQ(after.c_iflag, before_.c_iflag);
        EXPECT_EQ(after.c_cc[VMIN], before_.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], before_.c_cc[VTIME]);
    }

    bool nothing_echoed() const {
        pollfd p{master_, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }

    int master_ = -1;
    int slave_ = -1;
    termios before_{};
};

TEST_F(TerminalTest, ReadsAPlainKeyWithoutEchoAndRestoresTheSettings) {
    StdinKeyboard keyboard(slave_);
    EXPECT_EQ(type_at_prompt(keyboard, "q"), 'q');
    expect_settings_restored();
    EXPECT_TRUE(nothing_echoed());
}

TEST_F(TerminalTest, EscapeSequenceIsOneExtendedKeyWithNothingLeftOver) {
    struct Case {
        std::string bytes;
        int second;
    };
    const std::vector<Case> cases = {
        {"\x1b[A", 72},     // up
        {"\x1b[1;5C", 77},  // ctrl+right
        {"\x1bOP", 59},     // F1
        {"\x1b[6~", 81},    // page down
        {"\x1b[[A", 59},    // F1 on the Linux console
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(1));
        StdinKeyboard keyboard(slave_);
        // The key typed after the sequence must come out whole and next.
        EXPECT_EQ(type_at_prompt(keyboard, c.bytes + "z"), 224);
        EXPECT_EQ(keyboard.read_key(), c.second);
        EXPECT_EQ(keyboard.read_key(), 'z');
        expect_settings_restored();
    }
    EXPECT_TRUE(nothing_echoed());
}

TEST_F(TerminalTest, LoneEscIsAPlainKey) {
    StdinKeyboard keyboard(slave_);
    EXPECT_EQ(type_at_prompt(keyboard, "\x1b"), 0x1b);
    EXPECT_EQ(type_at_prompt(keyboard, "y"), 'y');
    expect_settings_restored();
}

TEST_F(TerminalTest, SignalAtThePromptRestoresTheSettingsAndEndsTheProcess) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            // The parent's test may have left signals blocked or ignored; start clean.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(signal_number, SIG_DFL);
            StdinKeyboard keyboard(slave_);
            keyboard.read_key();
            _exit(0);  // only a missing signal gets here
        }
        bool raw = wait_for_raw_mode();
        kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(raw);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        expect_settings_restored();
    }
}

TEST_F(TerminalTest, CtrlZAtThePromptGivesTheTerminalBackUntilTheProcessContinues) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A process group of its own, with its parent outside it in the same
        // session: a stop signal stops it, as a job started from a shell.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGTSTP, SIG_DFL);
        signal(SIGCONT, SIG_DFL);
        StdinKeyboard keyboard(slave_);
        _exit(keyboard.read_key() == 'k' ? 0 : 1);
    }
    ASSERT_TRUE(wait_for_raw_mode());
    // Twice: the second Ctrl-Z must find the terminal handled as the first.
    for (int stop = 1; stop <= 2; ++stop) {
        SCOPED_TRACE(stop);
        kill(child, SIGTSTP);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
        EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
        expect_settings_restored();  // the user's terminal while the job is stopped
        kill(child, SIGCONT);
        EXPECT_TRUE(wait_for_raw_mode());  // waiting for the key again
    }
    write_all(master_, "k");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    expect_settings_restored();
    EXPECT_TRUE(nothing_echoed());
}

}  // namespace
}  // namespace kx
