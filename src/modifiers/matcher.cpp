#include "modifiers/matcher.h"

#include <algorithm>
#include <vector>

namespace kx::modifiers {
namespace {

// Only A-Z fold: the matching must not depend on the C library's locale.
unsigned char fold(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

bool is_prefix_of(std::string_view token, std::string_view name) {
    if (token.size() > name.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (fold(token[i]) != fold(name[i])) return false;
    }
    return true;
}

// Case-insensitive order; a name that is a prefix of another comes first.
bool folded_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return fold(x) < fold(y); });
}

// Lists the candidates in ascending order, one selection pass per candidate;
// a strict comparison keeps rows with equal names in table order. The match
// list is a vector, so neither the number of matches nor of rows is bounded.
void list_candidates(Pager& pager, const ModifierEntry* table,
                     const std::vector<std::size_t>& matches) {
    std::vector<bool> listed(matches.size(), false);
    for (std::size_t pass = 0; pass < matches.size(); ++pass) {
        std::size_t lowest = matches.size();
        for (std::size_t m = 0; m < matches.size(); ++m) {
            if (listed[m]) continue;
            if (lowest == matches.size() ||
                folded_less(table[matches[m]].name, table[matches[lowest]].name)) {
                lowest = m;
            }
        }
        listed[lowest] = true;
        std::string_view name = table[matches[lowest]].name;
        pager.paged_print(kx::format("        %.*s\n", static_cast<int>(name.size()), name.data()));
    }
}

}  // namespace

ModifierMatcher::ModifierMatcher(kx::Console& console, Pager& pager)
    : console_(console), pager_(pager) {}

std::string_view ModifierMatcher::current_argument(int argc, const char* const* argv) const {
    if (arg_index_ < 1 || arg_index_ >= argc || argv[arg_index_] == nullptr) return {};
    return argv[arg_index_];
}

int ModifierMatcher::next_modifier(int argc, const char* const* argv, const ModifierEntry* table,
                                   std::string& token, int& has_value) {
    token.clear();
    has_value = 0;
    if (!walk_started_) {
        walk_started_ = true;
        arg_index_ = 1;
        arg_cursor_ = 0;
        if (argc < 2) return NO_MORE_ARGUMENTS;
    }

    // Step to the next argument at most once per call: an empty argument
    // after the first yields an empty token rather than being passed over.
    std::string_view argument = current_argument(argc, argv);
    if (arg_cursor_ >= argument.size()) {
        if (arg_index_ < argc) ++arg_index_;
        if (arg_index_ >= argc) return NO_MORE_ARGUMENTS;
        arg_cursor_ = 0;
        argument = current_argument(argc, argv);
    }

    std::string_view rest = argument.substr(arg_cursor_);
    if (!rest.empty() && rest.front() == '=') {
        ++arg_cursor_;
        rest.remove_prefix(1);
        if (rest.empty() || rest.front() == '/') {
            token.assign(rest);
            return MISSING_VALUE;
        }
    }

    // The first character never ends the token: a "/" there begins a modifier.
    std::size_t end = rest.size() > 1 ? rest.find_first_of("/=", 1) : std::string_view::npos;
    if (end == std::string_view::npos) {
        end = rest.size();
    } else if (rest[end] == '=') {
        has_value = 1;
    }
    token.assign(rest.substr(0, end));
    arg_cursor_ += end;

    std::vector<std::size_t> matches;
    for (std::size_t row = 0; !table[row].name.empty(); ++row) {
        if (is_prefix_of(token, table[row].name)) matches.push_back(row);
    }

    if (matches.empty()) {
        if (!token.empty() && token.front() == '/') {
            console_.printf("\nUnknown Command Modifier \"%s\"\n", token.c_str());
            return BAD_MODIFIER;
        }
        return PLAIN_ARGUMENT;
    }
    if (matches.size() == 1) return table[matches.front()].code;

    pager_.paged_print(kx::format("\nAmbiguous Command Modifier \"%s\"\n", token.c_str()));
    list_candidates(pager_, table, matches);
    return BAD_MODIFIER;
}

int ModifierMatcher::peek_whole_argument(int argc, const char* const* argv) const {
    if (!walk_started_) {
        if (argc < 2) return -1;
        // The first call starts on argument 1 and passes over it when empty.
        std::string_view first = argv[1] == nullptr ? std::string_view() : argv[1];
        if (!first.empty()) return 1;
        return argc > 2 ? 2 : -1;
    }
    if (arg_cursor_ < current_argument(argc, argv).size()) return -1;
    int next = arg_index_ + 1;
    return next < argc ? next : -1;
}

void ModifierMatcher::skip_whole_argument(int argc, const char* const* argv) {
    int index = peek_whole_argument(argc, argv);
    if (index < 0) return;
    walk_started_ = true;
    arg_index_ = index;
    arg_cursor_ = current_argument(argc, argv).size();
}

}  // namespace kx::modifiers
