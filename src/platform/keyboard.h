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

}  // namespace kx
