/*
 * Tests how ModifierMatcher::next_modifier splits a command line into tokens and classifies each
 * against a table that ends with an empty name. A positive result is the matched row's value, 0 a
 * plain token, -1 the end of the arguments, -2 an unknown or ambiguous modifier, and -3 an empty
 * name or value. Walk builds an argv per case and calls one matcher again and again; the matcher
 * keeps its place between calls. A value is fetched by a second call with an empty table.
 * Ambiguity lists go through the Pager, so page_lines shows what was paged.
 */
#include "modifiers/matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modifiers/fake_keyboard.h"

namespace kx::modifiers {
namespace {

// Names match by case-insensitive prefix, and the {"", 0} row ends the table.
const ModifierEntry kTable[] = {
    {"/layer", 1}, {"/minzoom", 2}, {"/maxzoom", 3}, {"/id", 4}, {"", 0}};
// With no rows nothing can match, so a value call hands back the text as a plain token.
const ModifierEntry kNoModifiers[] = {{"", 0}};

// The ambiguity listing is sorted by name, not kept in table order, and each candidate is indented
// eight spaces.
const std::string kAllFourListed =
    "        /id\n        /layer\n        /maxzoom\n        /minzoom\n";

struct Step {
    int result;
    std::string token;
    int has_value;
    // Defaulted equality lets EXPECT_EQ compare whole steps, and PrintTo below makes a failure
    // show all three fields.
    bool operator==(const Step&) const = default;
};

void PrintTo(const Step& s, std::ostream* os) {
    *os << "{" << s.result << ", \"" << s.token << "\", " << s.has_value << "}";
}

// A command line with its own matcher, pager and console.
class Walk {
  public:
    // argv[0] is a program name, as in main, so real arguments start at index 1, the numbering
    // peek_whole_argument reports. argv_ points into the strings of args_, so args_ must not
    // change after construction.
    explicit Walk(std::vector<std::string> arguments) : args_(std::move(arguments)) {
        args_.insert(args_.begin(), "prog");
        for (const std::string& a : args_) argv_.push_back(a.c_str());
        argv_.push_back(nullptr);
    }

    Step next(const ModifierEntry* table = kTable) {
        // The fields start as junk so the test sees that next_modifier sets token and has_value on
        // every path, the end of the arguments included.
        Step s{99, "junk", 99};
        s.result = matcher.next_modifier(argc(), argv(), table, s.token, s.has_value);
        return s;
    }
    // The value call, as the value parser makes it.
    Step value() { return next(kNoModifiers); }

    int argc() const { return static_cast<int>(args_.size()); }
    const char* const* argv() const { return argv_.data(); }

    kx::StringConsole console;
    testing::FakeKeyboard keyboard;
    // Declared after console and keyboard and before matcher, so each member is built before the
    // one that takes a reference to it.
    Pager pager{console, keyboard};
    ModifierMatcher matcher{console, pager};

  private:
    std::vector<std::string> args_;
    std::vector<const char*> argv_;
};

struct TokenCase {
    std::string argument;
    Step expected;
    std::string message;
};

// Unique prefixes resolve (/l, /i, /mi); /layers is longer than any name and is unknown; /%s%n
// shows the name is printed as text, not used as a format; a '=' ends the name and sets has_value.
TEST(ModifierMatcher, ClassifiesOneToken) {
    const std::vector<TokenCase> cases = {
        {"/layer=5", {1, "/layer", 1}, ""},
        {"/layer", {1, "/layer", 0}, ""},
        {"/LaYeR", {1, "/LaYeR", 0}, ""},
        {"/l", {1, "/l", 0}, ""},
        {"/i", {4, "/i", 0}, ""},
        {"/mi", {2, "/mi", 0}, ""},
        {"/MAXZ=9", {3, "/MAXZ", 1}, ""},
        {"roads", {0, "roads", 0}, ""},
        {"x=5", {0, "x", 1}, ""},
        {"/layers", {-2, "/layers", 0}, "\nUnknown Command Modifier \"/layers\"\n"},
        {"/%s%n", {-2, "/%s%n", 0}, "\nUnknown Command Modifier \"/%s%n\"\n"},
        {"=", {-3, "", 0}, ""},
        {"==5", {0, "=5", 0}, ""},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.argument);
        Walk walk({c.argument});
        EXPECT_EQ(walk.next(), c.expected);
        EXPECT_EQ(walk.console.text, c.message);
        EXPECT_EQ(walk.pager.page_lines, 0);  // nothing went through the pager
    }
}

TEST(ModifierMatcher, ListsAmbiguousCandidatesInOrderThroughThePager) {
    Walk walk({"/m", "/", "/M=2"});
    EXPECT_EQ(walk.next(), (Step{-2, "/m", 0}));
    EXPECT_EQ(walk.console.text,
              "\nAmbiguous Command Modifier \"/m\"\n        /maxzoom\n        /minzoom\n");
    // Four lines: the blank line from the leading newline, the message and the two candidates.
    EXPECT_EQ(walk.pager.page_lines, 4);

    walk.console.text.clear();
    EXPECT_EQ(walk.next(), (Step{-2, "/", 0}));
    EXPECT_EQ(walk.console.text, "\nAmbiguous Command Modifier \"/\"\n" + kAllFourListed);

    // The walk goes on; the caller passes over the value of a bad modifier.
    EXPECT_EQ(walk.next(), (Step{-2, "/M", 1}));
    // The value call still takes the 2 off the argument, so the next call reaches the end.
    EXPECT_EQ(walk.value(), (Step{0, "2", 0}));
    EXPECT_EQ(walk.next().result, -1);
}

TEST(ModifierMatcher, OrdersCandidatesIgnoringCaseAndKeepsEqualNamesInTableOrder) {
    // "_" sorts below the letters only when letters fold to lower case;
    // "/a" and "/A" are equal names, listed in table order.
    const ModifierEntry table[] = {{"/b", 1}, {"/B", 2},  {"/a", 3},        {"/Ab", 4}, {"/A", 5},
                                   {"/_", 6}, {"/id", 7}, {"/identity", 8}, {"", 0}};
    Walk walk({"/", "/ID"});
    // Folding to lower case puts '_' (0x5F) before the letters (0x61 up); folding to upper case
    // would put it after them (0x41 to 0x5A).
    EXPECT_EQ(walk.next(table).result, -2);
    EXPECT_EQ(walk.console.text,
              "\nAmbiguous Command Modifier \"/\"\n"
              "        /_\n        /a\n        /A\n        /Ab\n        /b\n        /B\n"
              "        /id\n        /identity\n");
    // A full name that is also the prefix of another is still ambiguous.
    walk.console.text.clear();
    EXPECT_EQ(walk.next(table).result, -2);
    EXPECT_EQ(walk.console.text,
              "\nAmbiguous Command Modifier \"/ID\"\n        /id\n        /identity\n");
}

TEST(ModifierMatcher, ListsAnyNumberOfCandidates) {
    // Far more rows than an 8-bit row number or a 100-entry list could hold.
    std::vector<std::string> names;
    // Names go in from /r299 down to /r000, so the sorted listing reverses the table order.
    for (int i = 299; i >= 0; --i) names.push_back(kx::format("/r%03d", i));
    std::vector<ModifierEntry> table;
    for (const std::string& n : names) table.push_back({n, 1});
    table.push_back({"", 0});

    Walk walk({"/R"});
    // With paging off no "-- More --" prompts enter the text; 300 rows would otherwise fill many
    // pages.
    walk.pager.paging_enabled = 0;
    EXPECT_EQ(walk.next(table.data()).result, -2);
    std::string expected = "\nAmbiguous Command Modifier \"/R\"\n";
    for (int i = 0; i < 300; ++i) expected += kx::format("        /r%03d\n", i);
    EXPECT_EQ(walk.console.text, expected);
}

TEST(ModifierMatcher, WalksSeveralTokensInOneArgument) {
    // A '/' inside an argument starts a new token, and a value ends at the next '/'.
    Walk walk({"roads/id=4", "/layer=3/id=7"});
    EXPECT_EQ(walk.next(), (Step{0, "roads", 0}));
    EXPECT_EQ(walk.next(), (Step{4, "/id", 1}));
    EXPECT_EQ(walk.value(), (Step{0, "4", 0}));
    EXPECT_EQ(walk.next(), (Step{1, "/layer", 1}));
    EXPECT_EQ(walk.value(), (Step{0, "3", 0}));
    EXPECT_EQ(walk.next(), (Step{4, "/id", 1}));
    EXPECT_EQ(walk.value(), (Step{0, "7", 0}));
    // Once the arguments are used up, every call returns -1 with an empty token.
    EXPECT_EQ(walk.next(), (Step{-1, "", 0}));
    EXPECT_EQ(walk.next(), (Step{-1, "", 0}));
}

TEST(ModifierMatcher, MissingValues) {
    Walk walk({"/layer=", "/layer=/id=2", "x=5", "="});
    EXPECT_EQ(walk.next(), (Step{1, "/layer", 1}));
    EXPECT_EQ(walk.value(), (Step{-3, "", 0}));

    // The rest of the argument is returned uncut, and the walk resumes at the "/".
    EXPECT_EQ(walk.next(), (Step{1, "/layer", 1}));
    EXPECT_EQ(walk.value(), (Step{-3, "/id=2", 0}));
    EXPECT_EQ(walk.next(), (Step{4, "/id", 1}));
    EXPECT_EQ(walk.value(), (Step{0, "2", 0}));

    // A value nobody takes comes back as a plain token.
    EXPECT_EQ(walk.next(), (Step{0, "x", 1}));
    EXPECT_EQ(walk.next(), (Step{0, "5", 0}));

    // A lone '=' gives -3 with an empty token, and the walk then moves past it.
    EXPECT_EQ(walk.next(), (Step{-3, "", 0}));
    EXPECT_EQ(walk.next(), (Step{-1, "", 0}));
    EXPECT_EQ(walk.console.text, "");
}

TEST(ModifierMatcher, EmptyArguments) {
    // An empty first argument is passed over; a later one is an empty token,
    // which matches every row.
    Walk walk({"", "a", "", "b"});
    EXPECT_EQ(walk.next(), (Step{0, "a", 0}));
    // The empty token is a prefix of every name, so all four rows are listed.
    EXPECT_EQ(walk.next(), (Step{-2, "", 0}));
    EXPECT_EQ(walk.console.text, "\nAmbiguous Command Modifier \"\"\n" + kAllFourListed);
    EXPECT_EQ(walk.next(), (Step{0, "b", 0}));
    EXPECT_EQ(walk.next().result, -1);

    Walk only_empty({""});
    EXPECT_EQ(only_empty.next(), (Step{-1, "", 0}));

    Walk no_arguments({});
    EXPECT_EQ(no_arguments.next(), (Step{-1, "", 0}));
    EXPECT_EQ(no_arguments.next(), (Step{-1, "", 0}));
}

TEST(ModifierMatcher, PeeksAndSkipsWholeArguments) {
    Walk walk({"--", "/l=3/i", "x", ""});
    // peek_whole_argument gives the index of the next argument only when the walk stands at its
    // start, and -1 inside an argument or at the end; skip_whole_argument passes over that
    // argument.
    EXPECT_EQ(walk.matcher.peek_whole_argument(walk.argc(), walk.argv()), 1);
    walk.matcher.skip_whole_argument(walk.argc(), walk.argv());
    EXPECT_EQ(walk.matcher.peek_whole_argument(walk.argc(), walk.argv()), 2);
    EXPECT_EQ(walk.next(), (Step{1, "/l", 1}));
    // -1, because "=3/i" is still left of argument 2.
    EXPECT_EQ(walk.matcher.peek_whole_argument(walk.argc(), walk.argv()), -1);
    EXPECT_EQ(walk.value(), (Step{0, "3", 0}));
    EXPECT_EQ(walk.matcher.peek_whole_argument(walk.argc(), walk.argv()), -1);
    EXPECT_EQ(walk.next(), (Step{4, "/i", 0}));
    // Argument 3 is "x"; the empty argument 4 is then peeked and skipped like any other, unlike an
    // empty first argument.
    EXPECT_EQ(walk.matcher.peek_whole_argument(walk.argc(), walk.argv()), 3);
    walk.matcher.skip_whole_argument(walk.argc(), walk.argv());
    EXPECT_EQ(walk.matcher.peek_whole_argument(walk.argc(), walk.argv()), 4);
    walk.matcher.skip_whole_argument(walk.argc(), walk.argv());
    EXPECT_EQ(walk.matcher.peek_whole_argument(walk.argc(), walk.argv()), -1);
    // Skipping at the end leaves the walk at its end, so the next call returns -1.
    walk.matcher.skip_whole_argument(walk.argc(), walk.argv());
    EXPECT_EQ(walk.next().result, -1);

    // Before the walk, an empty first argument is passed over as the first call would.
    Walk empty_first({"", "x"});
    EXPECT_EQ(empty_first.matcher.peek_whole_argument(empty_first.argc(), empty_first.argv()), 2);
    empty_first.matcher.skip_whole_argument(empty_first.argc(), empty_first.argv());
    EXPECT_EQ(empty_first.next().result, -1);

    Walk no_arguments({});
    EXPECT_EQ(no_arguments.matcher.peek_whole_argument(no_arguments.argc(), no_arguments.argv()),
              -1);
    Walk only_empty({""});
    // The only argument is empty and passed over, so there is nothing to peek.
    EXPECT_EQ(only_empty.matcher.peek_whole_argument(only_empty.argc(), only_empty.argv()), -1);
}

}  // namespace
}  // namespace kx::modifiers
