// Console output a screen at a time, for the modifier library's longer
// messages. The pager follows the screen position of what it prints and,
// after a full page, shows a prompt and waits for a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace kx::modifiers {

inline constexpr int PAGE_LINES = 24;
inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int TAB_WIDTH = 8;
inline constexpr std::string_view MORE_PROMPT = "-- More --";
inline constexpr std::string_view MORE_ERASE = "\r          \r";

class Pager {
  public:
    Pager(kx::Console& console, kx::Keyboard& keyboard);

    // Prints text, stopping for a key after every full page.
    void paged_print(std::string_view text);

    // piece holds at most one newline, as its last character. Prints from
    // position up to the end of the current screen line or of the piece,
    // whichever comes first, and moves position past what it printed.
    void paged_print_line(std::string_view piece, std::size_t& position);

    // Shows the prompt, waits for one key (both codes of an extended key)
    // and starts a new page.
    void wait_more();

    std::int16_t paging_enabled = 1;  // 0: text passes through uncounted
    std::int16_t page_lines = 0;      // screen lines completed since the last prompt
    std::int16_t column = 1;          // where the next character will appear, from 1
    bool line_ended = false;          // the last piece printed completed a screen line

  private:
    kx::Console& console_;
    kx::Keyboard& keyboard_;
};

}  // namespace kx::modifiers
