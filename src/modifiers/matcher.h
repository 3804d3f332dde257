// Command modifiers such as /minzoom=3: the walk over the command line, one
// token at a time, and the matching of each token against the caller's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "modifiers/pager.h"
#include "platform/console.h"

namespace kx::modifiers {

// One row of a modifier table: the name as typed in full, leading "/"
// included. A row with an empty name ends the table; the table may have any
// number of rows.
struct ModifierEntry {
    std::string_view name;
    std::int16_t code;  // positive: 0 and the negative results mean something else
};

// Results of next_modifier other than a row's code.
inline constexpr int PLAIN_ARGUMENT = 0;
inline constexpr int NO_MORE_ARGUMENTS = -1;
inline constexpr int BAD_MODIFIER = -2;   // unknown or ambiguous, already reported
inline constexpr int MISSING_VALUE = -3;  // "=" followed by nothing or by "/"

class ModifierMatcher {
  public:
    ModifierMatcher(kx::Console& console, Pager& pager);

    // Takes the next token of argv[1..argc-1] into token and classifies it
    // against table: a row's code, or one of the results above. has_value is
    // set to 1 when an "=" follows the token.
    int next_modifier(int argc, const char* const* argv, const ModifierEntry* table,
                      std::string& token, int& has_value);

    // The index of the argument that the next call will begin at its start,
    // when it begins a fresh one; -1 when it would go on inside an argument
    // or no argument is left.
    int peek_whole_argument(int argc, const char* const* argv) const;

    // Consumes that whole argument, so that the next call goes on with the
    // one after it. Does nothing when peek_whole_argument gives -1.
    void skip_whole_argument(int argc, const char* const* argv);

  private:
    std::string_view current_argument(int argc, const char* const* argv) const;

    kx::Console& console_;
    Pager& pager_;
    bool walk_started_ = false;
    int arg_index_ = 0;
    std::size_t arg_cursor_ = 0;  // offset into argv[arg_index_] where the next token begins
};

}  // namespace kx::modifiers
