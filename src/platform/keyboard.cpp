#include "platform/keyboard.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/stop_signals.h"

namespace kx {
namespace {

constexpr int ESC = 0x1B;
constexpr int EXTENDED_PREFIX = 224;
// How long the rest of an escape sequence may take to follow its ESC. A
// terminal sends the whole sequence at once; a person cannot type a second
// key this fast after Esc.
constexpr int SEQUENCE_GAP_MS = 50;
// No key sends more; the cap keeps a stream of garbage from holding the read.
constexpr std::size_t MAX_SEQUENCE_BYTES = 32;

// A signal handler can reach nothing but static storage, so the settings to
// put back live here while a terminal read is in progress (one at a time:
// the program is single-threaded where it prompts).
struct InterruptedRead {
    int fd;
    termios settings;  // the user's, put back whenever we let go of the terminal
    termios one_key;   // ours while we wait for the key
};
InterruptedRead g_interrupted_read{};
volatile std::sig_atomic_t g_read_in_progress = 0;

extern "C" void restore_terminal_and_reraise(int signal_number) {
    if (g_read_in_progress) {
        tcsetattr(g_interrupted_read.fd, TCSANOW, &g_interrupted_read.settings);
    }
    // The signal is blocked while we run; once we return, the default action
    // ends the process just as the signal would have without us.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// One-key mode again after a stop, unless we now run in the background:
// there the read stops us (SIGTTIN) until we are brought back, and that
// continuation comes here again.
void take_the_terminal_back() {
    if (!g_read_in_progress) return;
    const pid_t foreground = tcgetpgrp(g_interrupted_read.fd);
    if (foreground != -1 && foreground != getpgrp()) return;
    tcsetattr(g_interrupted_read.fd, TCSANOW, &g_interrupted_read.one_key);
}

// Ctrl-Z: the terminal goes back to the user for as long as we are stopped.
extern "C" void stop_with_the_terminal_restored(int) {
    const int saved_errno = errno;
    if (g_read_in_progress) {
        tcsetattr(g_interrupted_read.fd, TCSANOW, &g_interrupted_read.settings);
    }
    // Stop by the default action, then take this handler back for the next Ctrl-Z.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &stop, &ours);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Continued (or never stopped, as in an orphaned process group).
    pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    take_the_terminal_back();
    errno = saved_errno;
}

// Also after a stop that could not be caught (SIGSTOP).
extern "C" void continue_in_one_key_mode(int) {
    const int saved_errno = errno;
    take_the_terminal_back();
    errno = saved_errno;
}

struct PromptSignal {
    int number;
    void (*handler)(int);
};
constexpr PromptSignal PROMPT_SIGNALS[] = {
    {SIGINT, restore_terminal_and_reraise},     {SIGTERM, restore_terminal_and_reraise},
    {SIGHUP, restore_terminal_and_reraise},     {SIGQUIT, restore_terminal_and_reraise},
    {SIGTSTP, stop_with_the_terminal_restored}, {SIGCONT, continue_in_one_key_mode},
};
constexpr std::size_t SIGNAL_COUNT = sizeof PROMPT_SIGNALS / sizeof PROMPT_SIGNALS[0];

sigset_t prompt_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const PromptSignal& s : PROMPT_SIGNALS) sigaddset(&set, s.number);
    return set;
}

// Non-canonical, no-echo input for the lifetime of the object, with the
// terminal settings put back on every way out and while the process is
// stopped. The signals are held off while the settings and handlers change
// together, so that none finds them half changed.
class RawInput {
  public:
    RawInput(int fd, const termios& saved) : fd_(fd), saved_(saved) {
        const sigset_t held = prompt_signal_set();
        pthread_sigmask(SIG_BLOCK, &held, &mask_);

        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        g_interrupted_read.fd = fd;
        g_interrupted_read.settings = saved;
        g_interrupted_read.one_key = raw;
        g_read_in_progress = 1;

        for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
            installed_[i] = false;
            if (sigaction(PROMPT_SIGNALS[i].number, nullptr, &previous_[i]) != 0) continue;
            // A signal the process ignores (as under nohup) stays ignored.
            if (!(previous_[i].sa_flags & SA_SIGINFO) && previous_[i].sa_handler == SIG_IGN) {
                continue;
            }
            struct sigaction handler {};
            handler.sa_handler = PROMPT_SIGNALS[i].handler;
            handler.sa_mask = held;
            installed_[i] = sigaction(PROMPT_SIGNALS[i].number, &handler, nullptr) == 0;
        }
        tcsetattr(fd, TCSANOW, &raw);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

    ~RawInput() {
        const sigset_t held = prompt_signal_set();
        pthread_sigmask(SIG_BLOCK, &held, nullptr);
        tcsetattr(fd_, TCSANOW, &saved_);
        for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
            if (installed_[i]) sigaction(PROMPT_SIGNALS[i].number, &previous_[i], nullptr);
        }
        g_read_in_progress = 0;
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

  private:
    int fd_;
    termios saved_;
    sigset_t mask_;  // the thread's signal mask before
    struct sigaction previous_[SIGNAL_COUNT];
    bool installed_[SIGNAL_COUNT];
};

// One byte, or -1 at the end of the input or on an error.
int read_byte(int fd) {
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = read(fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR && stop_signal() == 0) continue;
        return -1;  // the end, an error, or a stop asked for
    }
}

// The next byte if one arrives within the gap that separates the bytes of
// one escape sequence, else -1.
int read_byte_soon(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int ready = poll(&p, 1, SEQUENCE_GAP_MS);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1 || !(p.revents & POLLIN)) return -1;
        return read_byte(fd);
    }
}

// Second codes for the keys that have a well-known one: arrows, the editing
// keys and F1 to F4. Any other key keeps its final byte; the pager discards
// the second code anyway.
struct SecondCode {
    char final_byte;
    int number;  // the first parameter of a "~" sequence; 0 for the others
    int code;
};
// clang-format off
constexpr SecondCode SECOND_CODES[] = {
    {'A', 0, 72}, {'B', 0, 80}, {'C', 0, 77}, {'D', 0, 75},  // up, down, right, left
    {'H', 0, 71}, {'F', 0, 79},                              // home, end
    {'P', 0, 59}, {'Q', 0, 60}, {'R', 0, 61}, {'S', 0, 62},  // F1 to F4
    {'~', 1, 71}, {'~', 7, 71}, {'~', 4, 79}, {'~', 8, 79},  // home, end
    {'~', 2, 82}, {'~', 3, 83}, {'~', 5, 73}, {'~', 6, 81},  // insert, delete, page up, page down
};
// clang-format on

int second_code(const std::string& parameters, int final_byte) {
    int number = 0;
    if (final_byte == '~') {
        for (char c : parameters) {
            if (c < '0' || c > '9' || number > 999) break;
            number = number * 10 + (c - '0');
        }
    }
    for (const SecondCode& k : SECOND_CODES) {
        if (k.final_byte == final_byte && k.number == number) return k.code;
    }
    return final_byte;
}

// After ESC: the rest of the sequence, consumed whole so that none of it is
// left to answer a later read. Returns the second code of the key, or -1 when
// nothing followed the ESC in time (a lone Esc).
int read_escape_sequence(int fd) {
    int introducer = read_byte_soon(fd);
    if (introducer < 0) return -1;
    if (introducer == 'O') {  // ESC O x: keypad and F1 to F4 on many terminals
        int final_byte = read_byte_soon(fd);
        return final_byte < 0 ? 0 : second_code("", final_byte);
    }
    if (introducer != '[') return introducer;  // Alt with a key

    // ESC [ parameters final, the final byte being one of @ to ~. The Linux
    // console sends F1 to F5 as ESC [ [ A to E, which one more byte settles.
    std::string parameters;
    for (std::size_t n = 0; n < MAX_SEQUENCE_BYTES; ++n) {
        int byte = read_byte_soon(fd);
        if (byte < 0) return 0;
        if (byte == '[' && n == 0) {
            int letter = read_byte_soon(fd);
            if (letter < 0) return 0;
            return letter >= 'A' && letter <= 'E' ? 59 + (letter - 'A') : letter;
        }
        if (byte >= 0x40 && byte <= 0x7E) return second_code(parameters, byte);
        parameters.push_back(static_cast<char>(byte));
    }
    return 0;
}

}  // namespace

int StdinKeyboard::read_key() {
    if (pending_ >= 0) {
        int code = pending_;
        pending_ = -1;
        return code;
    }
    termios saved{};
    if (isatty(fd_) != 1 || tcgetattr(fd_, &saved) != 0) return read_byte(fd_);
    RawInput raw(fd_, saved);
    return read_terminal_key();
}

int StdinKeyboard::read_terminal_key() {
    int first = read_byte(fd_);
    if (first != ESC) return first;
    int second = read_escape_sequence(fd_);
    if (second < 0) return ESC;
    pending_ = second;
    return EXTENDED_PREFIX;
}

}  // namespace kx
