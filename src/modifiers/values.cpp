#include "modifiers/values.h"

#include <limits>

#include "platform/console.h"

namespace kx::modifiers {
namespace {

// No row can match, so next_modifier only cuts out the value text.
constexpr ModifierEntry NO_MODIFIERS[] = {{"", 0}};

// Leading blanks and tabs, an optional sign, then digits up to the first
// other character; no digits reads as 0. Out-of-range numbers are clamped to
// INT32_MIN / INT32_MAX, as strtol clamps to its own range.
std::int32_t read_decimal(std::string_view item) {
    std::size_t i = 0;
    while (i < item.size() && (item[i] == ' ' || item[i] == '\t')) ++i;
    bool negative = false;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) {
        negative = item[i] == '-';
        ++i;
    }
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < item.size() && item[i] >= '0' && item[i] <= '9'; ++i) {
        if (magnitude < limit) magnitude = magnitude * 10 + (item[i] - '0');
    }
    if (magnitude > limit) magnitude = limit;
    std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        value = std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

void print_expecting(Pager& pager, std::string_view label, int max_count, const std::string& text) {
    const int label_length = static_cast<int>(label.size());
    if (max_count == 1) {
        pager.paged_print(kx::format("\nExpecting \"%.*sn\", ", label_length, label.data()));
    } else {
        pager.paged_print(kx::format("\nExpecting \"%.*s", label_length, label.data()));
        unsigned char letter = 'm';  // wraps past 255 like the 8-bit counter it stands for
        for (int i = 1; i < max_count; ++i) {
            std::string piece = kx::format("%c,", letter++);
            // A letter code of 0 ends the piece, as it would end a C string.
            pager.paged_print(piece.c_str());
        }
        std::string piece = kx::format("%c\", ", letter);
        pager.paged_print(piece.c_str());
    }
    pager.paged_print(kx::format(" not \"%.*s%s\".\n", label_length, label.data(), text.c_str()));
}

}  // namespace

int parse_modifier_values(ModifierMatcher& matcher, Pager& pager, const ValueRequest& request) {
    std::string own_text;
    std::string& text = request.text != nullptr ? *request.text : own_text;
    text.clear();
    bool failed = false;
    int count = 0;

    if (request.has_value == 0) {
        failed = request.min_count > 0;
    } else {
        int unused_has_value = 0;
        if (matcher.next_modifier(request.argc, request.argv, NO_MODIFIERS, text,
                                  unused_has_value) < 0) {
            failed = true;
        } else {
            std::size_t start = 0;
            for (;;) {
                std::size_t comma = text.find(',', start);
                std::string_view item = std::string_view(text).substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
                if (count < request.max_count) {
                    request.values[count++] = read_decimal(item);
                } else {
                    failed = true;  // no slot left: the item is not stored
                }
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            if (count < request.min_count) failed = true;
        }
    }

    if (!failed) return count;
    if (request.quiet == 0) print_expecting(pager, request.label, request.max_count, text);
    return -1;
}

}  // namespace kx::modifiers
