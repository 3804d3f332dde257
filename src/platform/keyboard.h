// One key read without echo: the pager's only input.
#pragma once

namespace kx {

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // The next key code (0..255), or -1 when no key can ever come (end of input).
    // An extended key is delivered as two codes, the first 0 or 224.
    virtual int read_key() = 0;
};

// Keys from a descriptor, standard input by default.
//
// On a terminal each read switches to non-canonical, no-echo input and puts
// the settings back afterwards, also when SIGINT, SIGTERM, SIGHUP or SIGQUIT
// ends the process during the read, and for as long as Ctrl-Z (SIGTSTP) has
// it stopped: when it continues in the foreground, the read goes on in
// one-key mode. A multi-byte escape sequence (arrow or
// function key) is consumed whole and delivered as 224 and one code; a lone
// Esc is the plain key 27.
//
// Anything else (a pipe, a file, no descriptor at all) is read a byte at a
// time, and the end of the input or an error gives -1 at once, so that a run
// without standard input never waits.
class StdinKeyboard : public Keyboard {
  public:
    explicit StdinKeyboard(int fd = 0) : fd_(fd) {}
    int read_key() override;

  private:
    int read_terminal_key();

    int fd_;
    int pending_ = -1;  // second code of an extended key, not yet delivered
};

}  // namespace kx
