// The value of a modifier such as /layer=3 or /range=1,5: a comma-separated
// list of whole numbers, checked against a least and a greatest count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modifiers/matcher.h"
#include "modifiers/pager.h"

namespace kx::modifiers {

struct ValueRequest {
    int argc;  // as passed to next_modifier
    const char* const* argv;
    int has_value;           // as next_modifier returned it with the modifier
    std::string_view label;  // the modifier in full with its "=", for the message
    int quiet;               // nonzero: fail without a message
    int min_count;
    int max_count;  // values has at least this many slots
    std::int32_t* values;
    std::string* text;  // receives the value text ("" when there is none)
};

// Call right after the next_modifier call that returned the modifier: the
// value is taken from the same walk. Returns the number of values stored, or
// -1 after a missing value or a wrong number of items (with an "Expecting"
// message through the pager unless quiet). Items that are not numbers read
// as their leading number, or 0; numbers beyond the 32-bit range are clamped.
int parse_modifier_values(ModifierMatcher& matcher, Pager& pager, const ValueRequest& request);

}  // namespace kx::modifiers
