#include "modifiers/pager.h"

namespace kx::modifiers {
namespace {

// The keyboard sends an extended key (arrows, function keys) as two codes.
bool starts_extended_key(int key) {
    return key == 0 || key == 224;
}

std::int16_t plus_one(std::int16_t value) {
    return static_cast<std::int16_t>(value + 1);
}

}  // namespace

Pager::Pager(kx::Console& console, kx::Keyboard& keyboard)
    : console_(console), keyboard_(keyboard) {}

void Pager::paged_print(std::string_view text) {
    if (paging_enabled == 0) {
        console_.write(text);
        return;
    }
    std::size_t position = 0;
    while (position < text.size()) {
        // Prompting only here, before more text, keeps the prompt off the
        // screen after the last line of output.
        if (page_lines % PAGE_LINES == 0 && line_ended) wait_more();
        line_ended = false;
        std::size_t newline = text.find('\n', position);
        std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view piece = text.substr(position, end - position);
        std::size_t printed = 0;
        paged_print_line(piece, printed);
        position += printed;
        if (piece.back() == '\n') line_ended = true;
    }
}

void Pager::paged_print_line(std::string_view piece, std::size_t& position) {
    for (std::size_t i = position; i < piece.size(); ++i) {
        if (piece[i] == '\t' && column % TAB_WIDTH != 0) {
            column = static_cast<std::int16_t>((column / TAB_WIDTH + 1) * TAB_WIDTH);
        }
        std::int16_t taken = column;
        column = plus_one(column);
        if (taken % SCREEN_COLUMNS == 0) {
            // The console wraps after this character: the screen line is complete
            // even if the piece goes on.
            console_.write(piece.substr(position, i + 1 - position));
            column = 1;
            line_ended = true;
            page_lines = plus_one(page_lines);
            position = i + 1;
            return;
        }
    }
    std::string_view rest = piece.substr(position);
    console_.write(rest);
    if (rest.find('\n') != std::string_view::npos) {
        column = 1;
        line_ended = true;
        page_lines = plus_one(page_lines);
    }
    position = piece.size();
}

void Pager::wait_more() {
    console_.write(MORE_PROMPT);
    console_.flush();  // the prompt must be on the screen while we wait
    if (starts_extended_key(keyboard_.read_key())) {
        keyboard_.read_key();  // the rest of the extended key, so it cannot answer the next prompt
    }
    console_.write(MORE_ERASE);
    page_lines = 0;
    column = 1;
    line_ended = false;
}

}  // namespace kx::modifiers
