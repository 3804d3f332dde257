/*
 * Tests parse_modifier_values, which reads the comma-separated integers after a modifier such as
 * "/layer=" and reports a wrong count. The helper parse() first walks "prog <argument>" with
 * ModifierMatcher to the first modifier. It then asks for min_count to max_count values, writing
 * into slots prefilled with a marker, so a test can see exactly which slots were written. Each
 * case also runs with quiet set: the result and values must match, but no message may appear.
 * Other tests check the value text and where the walk resumes, and that a message waits at the
 * Pager's "-- More --" prompt.
 */
#include "modifiers/values.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "modifiers/fake_keyboard.h"

namespace kx::modifiers {
namespace {

const ModifierEntry kTable[] = {{"/layer", 1}, {"/id", 4}, {"", 0}};
// Marks slots that parse_modifier_values never wrote. For example, "/layer" with min 0 leaves its
// one slot at 12345.
constexpr std::int32_t kUntouched = 12345;

struct Outcome {
    int result = 0;
    std::vector<std::int32_t> values;  // all slots, untouched ones included
    std::string text;
    std::string message;
    std::string next_token;  // what the caller sees after the value
};

// Walks "prog <argument>" up to the first modifier and takes its value.
Outcome parse(const std::string& argument, int min_count, int max_count, int quiet = 0) {
    const char* argv[] = {"prog", argument.c_str(), nullptr};
    kx::StringConsole console;
    testing::FakeKeyboard keyboard;
    Pager pager(console, keyboard);
    ModifierMatcher matcher(console, pager);

    std::string token;
    int has_value = 0;
    // The argument always begins with /layer, so the walk must find it. has_value comes from this
    // walk.
    EXPECT_GT(matcher.next_modifier(2, argv, kTable, token, has_value), 0);

    Outcome out;
    // max_count is clamped at 0, so the case with max 0 gets an empty slot vector.
    out.values.assign(static_cast<std::size_t>(std::max(max_count, 0)), kUntouched);
    // Preset so the tests can see that the text was overwritten; "/layer" with min 0 turns it into
    // "".
    out.text = "junk";
    ValueRequest request{2,         argv,      has_value,         "/layer=", quiet,
                         min_count, max_count, out.values.data(), &out.text};
    out.result = parse_modifier_values(matcher, pager, request);
    out.message = console.text;
    int unused = 0;
    // A second walk on the same matcher shows what follows the parsed modifier: "/id" after
    // "/layer=5", and "" when nothing follows.
    matcher.next_modifier(2, argv, kTable, out.next_token, unused);
    return out;
}

struct ValueCase {
    std::string argument;
    int min_count, max_count;
    int result;
    std::vector<std::int32_t> values;
    std::string message;  // "" for none
};

TEST(ParseModifierValues, ReadsValuesAndReportsWrongCounts) {
    // Traced from these rows: a number stops at its first non-digit ("12ab" gives 12), and text
    // with no number reads as 0 and still counts. Out-of-range numbers clamp to INT32_MAX or
    // INT32_MIN. Too many values keep the first max_count and give -1; too few keep what was read,
    // leave the rest untouched and give -1. The message's placeholder reads n, m,n or m,n,o by
    // count, and m for max 0.
    const std::vector<ValueCase> cases = {
        {"/layer=5", 1, 1, 1, {5}, ""},
        {"/layer=-7", 1, 1, 1, {-7}, ""},
        {"/layer=abc", 1, 1, 1, {0}, ""},
        {"/layer=12ab", 1, 1, 1, {12}, ""},
        {"/layer= \t+42", 1, 1, 1, {42}, ""},
        {"/layer=\n5", 1, 1, 1, {0}, ""},  // only blanks and tabs are skipped
        {"/layer=+-5", 1, 1, 1, {0}, ""},
        {"/layer=2147483647", 1, 1, 1, {INT32_MAX}, ""},
        {"/layer=2147483648", 1, 1, 1, {INT32_MAX}, ""},
        {"/layer=-2147483648", 1, 1, 1, {INT32_MIN}, ""},
        {"/layer=-99999999999999999999", 1, 1, 1, {INT32_MIN}, ""},
        {"/layer", 1, 1, -1, {kUntouched}, "\nExpecting \"/layer=n\",  not \"/layer=\".\n"},
        {"/layer=", 1, 1, -1, {kUntouched}, "\nExpecting \"/layer=n\",  not \"/layer=\".\n"},
        {"/layer=5,6", 1, 1, -1, {5}, "\nExpecting \"/layer=n\",  not \"/layer=5,6\".\n"},
        {"/layer=%s,%n", 1, 1, -1, {0}, "\nExpecting \"/layer=n\",  not \"/layer=%s,%n\".\n"},
        {"/layer=1,,3", 1, 3, 3, {1, 0, 3}, ""},
        {"/layer=1,2,", 1, 3, 3, {1, 2, 0}, ""},
        {"/layer=1,2,3,4,5",
         1,
         3,
         -1,
         {1, 2, 3},
         "\nExpecting \"/layer=m,n,o\",  not \"/layer=1,2,3,4,5\".\n"},
        {"/layer=1", 2, 2, -1, {1, kUntouched}, "\nExpecting \"/layer=m,n\",  not \"/layer=1\".\n"},
        {"/layer", 0, 1, 0, {kUntouched}, ""},
        {"/layer=4", 0, 0, -1, {}, "\nExpecting \"/layer=m\",  not \"/layer=4\".\n"},
    };
    for (const ValueCase& c : cases) {
        // Names the argument and counts, so a failing row can be identified.
        SCOPED_TRACE(c.argument + " min " + std::to_string(c.min_count) + " max " +
                     std::to_string(c.max_count));
        Outcome out = parse(c.argument, c.min_count, c.max_count);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.values, c.values);
        EXPECT_EQ(out.message, c.message);

        // quiet 1 must silence only the message; the result and written slots stay the same.
        Outcome quiet = parse(c.argument, c.min_count, c.max_count, 1);
        EXPECT_EQ(quiet.result, c.result);
        EXPECT_EQ(quiet.values, c.values);
        EXPECT_EQ(quiet.message, "");
    }
}

// Even when the value text swallows the next modifier ("/layer=/id=2" fails and keeps "/id=2" as
// text), the matcher's next walk still finds "/id".
TEST(ParseModifierValues, TakesTheValueTextFromTheSameWalk) {
    Outcome out = parse("/layer=5/id=2", 1, 1);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.text, "5");
    EXPECT_EQ(out.next_token, "/id");

    out = parse("/layer=/id=2", 1, 1);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.text, "/id=2");
    EXPECT_EQ(out.message, "\nExpecting \"/layer=n\",  not \"/layer=/id=2\".\n");
    EXPECT_EQ(out.next_token, "/id");

    // With min 0 and no value, the call succeeds with empty text and nothing after it.
    out = parse("/layer", 0, 1);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.next_token, "");
}

TEST(ParseModifierValues, MessageGoesThroughThePager) {
    const char* argv[] = {"prog", "/layer=1,2", nullptr};
    kx::StringConsole console;
    testing::FakeKeyboard keyboard;
    Pager pager(console, keyboard);
    ModifierMatcher matcher(console, pager);
    std::string text;
    int has_value = 0;
    ASSERT_EQ(matcher.next_modifier(2, argv, kTable, text, has_value), 1);

    // Fakes a full page already on the screen. The next line must then prompt and read one key,
    // and the prompt is erased with \r and spaces. Once the message's two newlines are written,
    // page_lines is 2.
    pager.page_lines = 24;  // a full page is already on the screen
    pager.line_ended = true;
    std::int32_t value = 0;
    ValueRequest request{2, argv, has_value, "/layer=", 0, 1, 1, &value, &text};
    EXPECT_EQ(parse_modifier_values(matcher, pager, request), -1);
    EXPECT_EQ(console.text,
              "-- More --\r          \r\nExpecting \"/layer=n\",  not \"/layer=1,2\".\n");
    EXPECT_EQ(pager.page_lines, 2);
    EXPECT_EQ(keyboard.reads, 1);
}

}  // namespace
}  // namespace kx::modifiers
