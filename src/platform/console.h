// Console output: everything the program says goes through a Console, so
// tests can capture it byte for byte and the real one can buffer freely.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

class Console {
  public:
    virtual ~Console() = default;
    virtual void write(std::string_view text) = 0;
    virtual void flush() {}

    // printf-style convenience; the text is formatted whole, never cut.
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// snprintf into a string of whatever length the result needs.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Collects everything written, for tests.
class StringConsole : public Console {
  public:
    void write(std::string_view chunk) override { text.append(chunk); }
    std::string text;
};

// Standard output (or any descriptor) behind a large buffer. Write errors are
// ignored: a closed or full console must not change the conversion, and once
// a write fails, all later text is dropped, as it is once a stop was asked
// for and the console takes nothing for a second. On a terminal the buffer
// is pushed out at least every tenth of a second so that the progress line
// stays live.
class FdConsole : public Console {
  public:
    explicit FdConsole(int fd = 1);
    ~FdConsole() override;
    FdConsole(const FdConsole&) = delete;
    FdConsole& operator=(const FdConsole&) = delete;

    void write(std::string_view text) override;
    void flush() override;

  private:
    int fd_;
    bool interactive_;
    bool gone_ = false;  // a write failed: the console is closed, full or stuck
    double last_flush_seconds_ = 0;
    std::string buffer_;
};

}  // namespace kx
