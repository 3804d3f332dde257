// Standard output for the dumps, which can be large. Buffered like
// FdConsole, but a failed write is remembered, and the text after it
// dropped, so that the exit status can tell that the output is incomplete.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace kx::kxbdump {

class CheckedOutput : public Console {
  public:
    explicit CheckedOutput(int fd, std::size_t buffer_size = 64 * 1024);
    ~CheckedOutput() override;
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;

    void write(std::string_view text) override;
    void flush() override;

    // The errno of the first failed write, or 0.
    int error() const { return error_; }

  private:
    int fd_;
    std::size_t limit_;
    std::string buffer_;
    int error_ = 0;
};

}  // namespace kx::kxbdump
