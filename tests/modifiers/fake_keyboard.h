// Keys handed out from a list; -1 once the list is used up.
#pragma once

#include <deque>
#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace kx::modifiers::testing {

class FakeKeyboard : public kx::Keyboard {
  public:
    int read_key() override {
        ++reads;
        if (console != nullptr) text_at_reads.push_back(console->flushed);
        if (keys.empty()) return -1;
        int key = keys.front();
        keys.pop_front();
        return key;
    }

    // Console that keeps apart what has been flushed, to see what a user
    // waiting at the keyboard has on the screen.
    struct FlushingConsole : kx::StringConsole {
        void flush() override { flushed = text; }
        std::string flushed;
    };

    std::deque<int> keys;
    int reads = 0;
    FlushingConsole* console = nullptr;
    std::deque<std::string> text_at_reads;
};

}  // namespace kx::modifiers::testing
