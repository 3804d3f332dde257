/*
 * Turns a KxbSummary into its totals, its verdict text and an exit status. A failed read outranks
 * problems and a partial walk.
 */
#include "kxbdump/verdict.h"

#include "platform/console.h"

namespace kx::kxbdump {

std::string count_text(long long n, const char* noun) {
    // The "s" is added for every count except exactly 1, so 0 gives "0 points".
    return format("%lld %s%s", n, noun, n == 1 ? "" : "s");
}

std::string totals_text(const mapfile::KxbSummary& s) {
    return count_text(s.sections, "section") + ", " + count_text(s.segments, "segment") + ", " +
           count_text(s.points, "point");
}

std::string verdict_text(const mapfile::KxbSummary& s) {
    std::string text;
    if (s.problems > 0) text = "invalid: " + count_text(s.problems, "problem");
    // Both parts can appear together, as in "invalid: 2 problems; partial: ...".
    if (s.partial) text += (text.empty() ? "partial: " : "; partial: ") + s.partial_reason;
    return text.empty() ? "valid" : text;
}

ExitStatus exit_status(const mapfile::KxbSummary& s) {
    if (s.read_failed) return EXIT_TROUBLE;
    return s.problems > 0 || s.partial ? EXIT_INVALID : EXIT_VALID;
}

}  // namespace kx::kxbdump
