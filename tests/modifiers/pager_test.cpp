/*
 * Tests Pager::paged_print, which copies text to the console while tracking a one-based column on
 * an 80-column screen and the number of screen lines on the current page. When more text follows a
 * full page of 24 lines, it prints "-- More --", flushes, reads a key and erases the prompt before
 * going on. The fixture links FakeKeyboard to a FlushingConsole, so each key read records what the
 * user had on the screen at that moment.
 */
#include "modifiers/pager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modifiers/fake_keyboard.h"

namespace kx::modifiers {
namespace {

using testing::FakeKeyboard;

// Carriage return, ten spaces, carriage return: the spaces cover the ten characters of "-- More
// --".
const std::string kErase = "\r          \r";

class PagerTest : public ::testing::Test {
  protected:
    // Lets each read_key record the flushed console text, which shows whether the prompt was
    // flushed before the wait.
    PagerTest() { keyboard.console = &console; }

    void print_lines(int count) {
        for (int i = 1; i <= count; ++i) pager.paged_print("line " + std::to_string(i) + "\n");
    }

    static std::string lines(int first, int last) {
        std::string out;
        for (int i = first; i <= last; ++i) out += "line " + std::to_string(i) + "\n";
        return out;
    }

    FakeKeyboard::FlushingConsole console;
    FakeKeyboard keyboard;
    Pager pager{console, keyboard};
};

TEST_F(PagerTest, EmptyTextPrintsNothingAndKeepsTheState) {
    pager.column = 7;
    pager.page_lines = 24;
    pager.line_ended = true;
    pager.paged_print("");
    EXPECT_EQ(console.text, "");
    EXPECT_EQ(keyboard.reads, 0);
    EXPECT_EQ(pager.column, 7);
    EXPECT_EQ(pager.page_lines, 24);
    EXPECT_TRUE(pager.line_ended);
}

TEST_F(PagerTest, PromptsOnlyWhenTextFollowsTheTwentyFourthLine) {
    print_lines(24);
    EXPECT_EQ(console.text, lines(1, 24));
    EXPECT_EQ(keyboard.reads, 0);
    EXPECT_EQ(pager.page_lines, 24);
    // A full page alone prompts nothing; the prompt waits until more text arrives.
    EXPECT_TRUE(pager.line_ended);

    keyboard.keys = {'x'};
    pager.paged_print("line 25\n");
    EXPECT_EQ(console.text, lines(1, 24) + "-- More --" + kErase + "line 25\n");
    EXPECT_EQ(keyboard.reads, 1);
    EXPECT_EQ(pager.page_lines, 1);

    // The prompt is on the screen while the key is awaited.
    ASSERT_EQ(keyboard.text_at_reads.size(), 1u);
    EXPECT_EQ(keyboard.text_at_reads[0], lines(1, 24) + "-- More --");
}

TEST_F(PagerTest, PromptsWithinOneTextAndAgainAfterEachPage) {
    std::string text = lines(1, 50);
    pager.paged_print(text);
    EXPECT_EQ(console.text, lines(1, 24) + "-- More --" + kErase + lines(25, 48) + "-- More --" +
                                kErase + lines(49, 50));
    EXPECT_EQ(keyboard.reads, 2);  // the end of the input continues like a key
}

TEST_F(PagerTest, ScreenLinesCountWrappedText) {
    // The 24th screen line is the first 80 characters of a longer line: the
    // prompt comes before the rest of it.
    print_lines(23);
    pager.paged_print(std::string(100, 'a') + "\n");
    EXPECT_EQ(console.text, lines(1, 23) + std::string(80, 'a') + "-- More --" + kErase +
                                std::string(20, 'a') + "\n");
}

TEST_F(PagerTest, ExtendedKeyIsReadWhole) {
    for (int prefix : {0, 224}) {
        SCOPED_TRACE(prefix);
        FakeKeyboard::FlushingConsole out;
        FakeKeyboard keys;
        keys.keys = {prefix, 72, 'q'};
        Pager p(out, keys);
        // Setting line_ended on a fresh pager makes the next text prompt first, as the expected
        // output shows.
        p.line_ended = true;
        p.paged_print("x");
        // A 0 or 224 prefix and its second code form one key: two reads for one prompt.
        EXPECT_EQ(keys.reads, 2);
        EXPECT_EQ(keys.keys.size(), 1u);  // 'q' is left for the next prompt
        EXPECT_EQ(out.text, "-- More --" + kErase + "x");
    }
    keyboard.keys = {'q', 'r'};
    pager.line_ended = true;
    pager.paged_print("x");
    // A plain key takes one read and leaves 'r' unread.
    EXPECT_EQ(keyboard.reads, 1);
}

struct ScreenCase {
    const char* name;
    std::vector<std::string> texts;
    int page_lines;
    int column;
    bool line_ended;
};

TEST_F(PagerTest, FollowsTheScreenPosition) {
    const std::string x79(79, 'x'), x80(80, 'x');
    // Columns count from 1. A full 80-character row is a screen line, so a newline after it counts
    // a second one; 200 characters fill two lines and leave column 41. Tabs stop at columns 9, 17
    // and so on, and every control character, carriage return included, takes one column.
    const std::vector<ScreenCase> cases = {
        {"no newline", {"abc"}, 0, 4, false},
        {"newline later", {"abc", "def\n"}, 1, 1, true},
        {"79 and newline", {x79 + "\n"}, 1, 1, true},
        {"80 and newline", {x80 + "\n"}, 2, 1, true},
        {"80 then more", {x80 + "y"}, 1, 2, false},
        {"200 characters", {std::string(200, 'z')}, 2, 41, false},
        {"tab from 1", {"\t"}, 0, 9, false},
        {"tab from 8", {"1234567\t"}, 0, 9, false},
        {"tab from 9", {"12345678\t"}, 0, 17, false},
        {"control characters take a column", {"\a\r"}, 0, 3, false},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        kx::StringConsole out;
        FakeKeyboard keys;
        Pager p(out, keys);
        std::string all;
        for (const std::string& t : c.texts) {
            p.paged_print(t);
            all += t;
        }
        EXPECT_EQ(out.text, all);
        EXPECT_EQ(p.page_lines, c.page_lines);
        EXPECT_EQ(p.column, c.column);
        EXPECT_EQ(p.line_ended, c.line_ended);
    }
}

TEST_F(PagerTest, TabFromColumn73To80EndsTheScreenLine) {
    // From columns 73 to 80 the next tab stop would be 81, past the screen, so the tab ends the
    // line.
    for (int start = 73; start <= 80; ++start) {
        SCOPED_TRACE(start);
        kx::StringConsole out;
        FakeKeyboard keys;
        Pager p(out, keys);
        p.paged_print(std::string(static_cast<std::size_t>(start - 1), 'x') + "\t");
        EXPECT_EQ(p.page_lines, 1);
        EXPECT_EQ(p.column, 1);
        EXPECT_TRUE(p.line_ended);
    }
}

TEST_F(PagerTest, TextIsPrintedAsIs) {
    // Percent sequences reach the console unchanged, so the text is never used as a format.
    pager.paged_print("100%s %d%%\n");
    EXPECT_EQ(console.text, "100%s %d%%\n");
}

TEST_F(PagerTest, DisabledPagingPassesTextThroughUncounted) {
    pager.paging_enabled = 0;
    std::string text = lines(1, 30) + std::string(200, 'z');
    pager.paged_print(text);
    EXPECT_EQ(console.text, text);
    EXPECT_EQ(keyboard.reads, 0);
    // With paging off nothing is counted: page_lines stays 0 and column stays 1 even after 200
    // characters without a newline.
    EXPECT_EQ(pager.page_lines, 0);
    EXPECT_EQ(pager.column, 1);
}

}  // namespace
}  // namespace kx::modifiers
