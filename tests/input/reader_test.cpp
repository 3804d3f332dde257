/*
 * Checks CoordinateReader::read_next_point against a table of small files in a fake file system,
 * each also run with every LF turned into CR LF. Each run is compared as a list of result code,
 * coordinates and line number. Further tests cover the reader's state after the end, and the fatal
 * result for a missing file, a directory and a read error. They also compare the bundled sample
 * map with the reference scanner, with read ahead forced on and forced off. MeasuredReadAhead is
 * driven by a fake machine whose clocks and spare processor count are globals that the test
 * advances step by step.
 */
#include "input/reader.h"
#include "input/point_pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/fake_files.h"
#include "input/reference_reader.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/read_ahead.h"

namespace kx::input {
namespace {

using fakes::FakeFileSystem;

// "result lat lon @line", or "result @line" when no point came.
std::string delivery(int result, double lat, double lon, std::int32_t line) {
    // Only the two point results carry coordinates. %.9g prints enough digits to tell any two
    // floats apart, so a widened float matches exactly as text.
    if (result == READ_NEW_POLYLINE || result == READ_SAME_POLYLINE)
        return kx::format("%d %.9g %.9g @%d", result, lat, lon, static_cast<int>(line));
    return kx::format("%d @%d", result, static_cast<int>(line));
}

// Takes floats so that expected coordinates are rounded to float exactly as the reader's values
// are before widening.
std::string point(int result, float lat, float lon, std::int32_t line) {
    return delivery(result, lat, lon, line);
}
std::string end_at(std::int32_t line) {
    return delivery(READ_END, 0, 0, line);
}

// Calls read_next_point until it stops delivering points.
std::vector<std::string> read_all(CoordinateReader& reader) {
    std::vector<std::string> out;
    for (;;) {
        // The -999 sentinels show whether the reader wrote lat or lon on a result that is not a
        // point.
        double lat = -999;
        double lon = -999;
        const int result = reader.read_next_point("map", lat, lon);
        if (result == READ_NEW_POLYLINE || result == READ_SAME_POLYLINE) {
            // Every coordinate is a float value widened.
            EXPECT_EQ(static_cast<double>(static_cast<float>(lat)), lat);
            EXPECT_EQ(static_cast<double>(static_cast<float>(lon)), lon);
        } else {
            EXPECT_EQ(lat, -999);  // left alone
            EXPECT_EQ(lon, -999);
        }
        // line_number is read after each call, so each entry carries the line of the point just
        // delivered, or at the end the last line counted.
        out.push_back(delivery(result, lat, lon, reader.state.line_number));
        // Any other result, READ_END or READ_FATAL, becomes the last entry and stops the loop.
        if (result != READ_NEW_POLYLINE && result != READ_SAME_POLYLINE) return out;
    }
}

// Puts a CR before every LF and leaves existing CRs alone, so "a\nb" becomes "a\r\nb".
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// After "1 2" this makes a 79-character line, the most one line piece holds; the newline after it
// then falls into a piece of its own.
const std::string k76Spaces(76, ' ');

struct FileCase {
    const char* name;
    std::string content;
    std::vector<std::string> expected;
    // Cases whose content already holds CRs skip the CR LF copy, because inserting more CRs would
    // change what those CRs mean.
    bool lf_only;  // the content holds CRs of its own
};

TEST(CoordinateReader, DeliversPointsBreaksAndLineNumbers) {
    const FileCase cases[] = {
        {"empty file", "", {end_at(0)}, false},
        {"text, two points, empty line, point",
         "text\n10 20\n10 21\n\n11 20\n",
         {point(1, 10, 20, 2), point(2, 10, 21, 3), point(1, 11, 20, 5), end_at(5)},
         false},
        {"breaks of every kind act as one",
         "\n\n1 2\n3 4\n \t \n10\n10,20\nabc\n5 6\n7 8 9\n\n",
         {point(1, 1, 2, 3), point(2, 3, 4, 4), point(1, 5, 6, 9), point(2, 7, 8, 10), end_at(11)},
         false},
        {"no newline at the end",
         "1 2\n-3-4",
         {point(1, 1, 2, 1), point(2, -3, -4, 2), end_at(2)},
         false},
        {"NUL hides the second number",
         std::string("1\0 2\n3 4\n", 9),
         {point(1, 3, 4, 2), end_at(2)},
         false},
        {"a lone CR is white space", "1\r2\n", {point(1, 1, 2, 1), end_at(1)}, false},
        {"78 characters and the newline are one line",
         "1 2" + std::string(75, ' ') + "\n3 4\n",
         {point(1, 1, 2, 1), point(2, 3, 4, 2), end_at(2)},
         false},
        {"79 characters: the newline is a line of its own, a break",
         "1 2" + k76Spaces + "\n3 4\n",
         {point(1, 1, 2, 1), point(1, 3, 4, 3), end_at(3)},
         false},
        {"the rest of a long line delivers an extra point",
         "1 2" + k76Spaces + "3 4\n5 6\n",
         {point(1, 1, 2, 1), point(2, 3, 4, 2), point(2, 5, 6, 3), end_at(3)},
         false},
        {"a number cut by the piece boundary",
         std::string(77, ' ') + "12345 6\n",
         {point(1, 345, 6, 2), end_at(2)},
         false},
        {"a long junk line counts as three",
         std::string(200, 'a') + "\n1 2\n",
         {point(1, 1, 2, 4), end_at(4)},
         false},
        {"a CR as the last byte stays a CR",
         "1 2\n3 4\r",
         {point(1, 1, 2, 1), point(2, 3, 4, 2), end_at(2)},
         true},
        {"a CR after the last newline is a line", "1 2\n\r", {point(1, 1, 2, 1), end_at(2)}, true},
        {"CR LF as the 79th character",
         "1 2" + std::string(75, ' ') + "\r\n3 4\r\n",
         {point(1, 1, 2, 1), point(2, 3, 4, 2), end_at(2)},
         true},
        {"a lone CR as the 79th character",
         "1 2" + std::string(75, ' ') + "\r\r\n3 4\r\n",
         {point(1, 1, 2, 1), point(1, 3, 4, 3), end_at(3)},
         true},
    };
    for (const FileCase& c : cases) {
        std::vector<std::string> contents{c.content};
        // The CR LF copy must give the same entries, since CR LF reads as a single newline and
        // counts as one character toward the 79.
        if (!c.lf_only) contents.push_back(with_crlf(c.content));
        for (const std::string& content : contents) {
            SCOPED_TRACE(std::string(c.name) + (content == c.content ? "" : " (CR LF)"));
            StringConsole console;
            FakeFileSystem files;
            files.add("map.kxa", content);
            CoordinateReader reader(console, files);
            EXPECT_EQ(read_all(reader), c.expected);
            // A readable file prints nothing to the console.
            EXPECT_EQ(console.text, "");
        }
    }
}

TEST(CoordinateReader, StateAfterReading) {
    StringConsole console;
    FakeFileSystem files;
    // Five lines; the final empty one is the break left pending after the last point, and
    // line_number stops at 5.
    files.add("map.kxa", "1 2\n\n3 4\n5 6\n\n");
    CoordinateReader reader(console, files);
    read_all(reader);
    const ReaderState& s = reader.state;
    EXPECT_FALSE(s.first_call);
    EXPECT_TRUE(s.break_pending);  // the break after the last point
    EXPECT_EQ(s.line_number, 5);
    // The base name is passed on every call, but the file is opened only by the first.
    EXPECT_EQ(files.opened, std::vector<std::string>{"map.kxa"});  // opened once
}

struct ReaderFixture : ::testing::Test {
    StringConsole console;
    FakeFileSystem files;
    CoordinateReader reader{console, files};
};

// A missing file gives READ_FATAL with a message, leaves the outputs untouched and leaves
// first_call set.
TEST_F(ReaderFixture, MissingFileIsFatal) {
    double lat = 7;
    double lon = 8;
    EXPECT_EQ(reader.read_next_point("nothere", lat, lon), READ_FATAL);
    EXPECT_EQ(console.text, "Unable to open nothere.kxa\n");
    EXPECT_EQ(lat, 7);
    EXPECT_EQ(lon, 8);
    EXPECT_TRUE(reader.state.first_call);
}

// The 300-character name plus ".kxa" must reach the file system whole.
TEST_F(ReaderFixture, LongBaseNameIsKeptWhole) {
    const std::string base(300, 'n');
    files.add(base + ".kxa", "1 2\n");
    double lat = 0;
    double lon = 0;
    EXPECT_EQ(reader.read_next_point(base, lat, lon), READ_NEW_POLYLINE);
    EXPECT_EQ(files.opened, std::vector<std::string>{base + ".kxa"});
}

TEST(CoordinateReader, DirectoryIsFatal) {
    // The process id in the directory name keeps concurrent test runs apart; map.kxa is created as
    // a directory so that opening it fails on the real file system.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kx_input_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "map.kxa");
    StringConsole console;
    PosixFileSystem files;
    CoordinateReader reader(console, files);
    double lat = 0;
    double lon = 0;
    const std::string base = (dir / "map").string();
    EXPECT_EQ(reader.read_next_point(base, lat, lon), READ_FATAL);
    EXPECT_EQ(console.text, "Unable to open " + base + ".kxa\n");
    std::filesystem::remove_all(dir);
}

TEST(CoordinateReader, ReadErrorIsFatal) {
    struct ErrorCase {
        std::size_t fail_at;
        std::vector<std::string> expected;
    };
    const std::string content = "1 2\n3 4\n5 6\n";
    const ErrorCase cases[] = {
        {0, {delivery(READ_FATAL, 0, 0, 0)}},
        {8, {point(1, 1, 2, 1), point(2, 3, 4, 2), delivery(READ_FATAL, 0, 0, 2)}},
        {10, {point(1, 1, 2, 1), point(2, 3, 4, 2), delivery(READ_FATAL, 0, 0, 2)}},  // mid-line
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.fail_at);
        StringConsole console;
        FakeFileSystem files;
        files.add("map.kxa", content, {3}, c.fail_at);
        CoordinateReader reader(console, files);
        EXPECT_EQ(read_all(reader), c.expected);
        EXPECT_EQ(console.text, "\nRead error on file map.kxa\n");
    }
}

// The bundled sample map, read through the real file system, against the
// plain model: read ahead on a second thread and in step.
TEST(CoordinateReader, SampleMapMatchesReference) {
    // Runs once with the second thread forced on and once forced off; both must match the model
    // point for point.
    for (const bool read_ahead : {true, false}) {
        SCOPED_TRACE(read_ahead ? "read ahead" : "in step");
        StringConsole console;
        PosixFileSystem files;
        CoordinateReader reader(console, files);
        reader.read_ahead_policy = kx::testing::read_ahead_always(read_ahead);
        const std::string base = std::string(KX_SOURCE_DIR) + "/data/ne_110m_land";
        auto file = files.open_read(base + ".kxa");
        ASSERT_NE(file, nullptr);
        // The model reads its own handle of the same file, so it shares no buffer with the reader.
        reference::ReferenceScanner model(*file);
        int points = 0;
        for (;;) {
            double lat = 0;
            double lon = 0;
            const int result = reader.read_next_point(base, lat, lon);
            PointLine expected{};
            const PointScanner::Status status = model.next(expected);
            if (status != PointScanner::POINT) {
                EXPECT_EQ(result, READ_END);
                break;
            }
            // The model's after_break maps to the reader's new or same polyline result.
            ASSERT_EQ(result, expected.after_break ? READ_NEW_POLYLINE : READ_SAME_POLYLINE);
            ASSERT_EQ(lat, expected.lat);
            ASSERT_EQ(lon, expected.lon);
            ASSERT_EQ(reader.state.line_number, expected.line_number);
            ++points;
        }
        // More than 5000 points make sure the sample really spans many reads and pieces.
        EXPECT_GT(points, 5000);
        EXPECT_EQ(reader.state.line_number, model.line_number());
        EXPECT_EQ(console.text, "");
        // With the policy forced, the scanner is a PointPipeline even for this file, which
        // SmallFileIsReadInStep shows is below kReadAheadMinimumSize.
        const auto* pipeline = dynamic_cast<PointPipeline*>(reader.state.scanner.get());
        ASSERT_NE(pipeline, nullptr);
        EXPECT_EQ(pipeline->reading_ahead(), read_ahead);
    }
}

// A fake machine for the policy: its clocks and free processors, as a test sets them.
double fake_cpu = 0;
// Cumulative seconds; the policy sees only the differences between two questions.
double fake_wall = 0;
int fake_spare = 0;
const MeasuredReadAhead::Machine kFakeMachine = {[] { return fake_cpu; }, [] { return fake_wall; },
                                                 [] { return fake_spare; }};

TEST(MeasuredReadAhead, KeepsTheSecondThreadWhileItSavesMoreWallTimeThanItAddsCpuTime) {
    // Reset because the globals outlive each test.
    fake_cpu = fake_wall = 0;
    MeasuredReadAhead policy(kFakeMachine);
    // Each question after a stretch of the file in which the process used cpu seconds in
    // wall seconds, reading ahead or not, with spare processors free at the question.
    struct Step {
        bool reading_ahead;
        double cpu;
        double wall;
        int spare;
        bool expected;
    };
    // clang-format off
    const Step steps[] = {
        {false, 0.0, 0.0, 1, false},  // at the start: one thread, to measure it
        {false, 1.5, 1.5, 1, false},  // a first stretch to warm up, not weighed
        {false, 1.0, 1.0, 0, false},  // one thread costs 2 s (1 CPU + 1 wall); busy machine
        {false, 1.0, 1.0, 1, true},   // a processor came free
        {true, 1.2, 0.6, 1, true},    // two threads: 0.4 s saved for 0.2 s more CPU
        {true, 1.35, 0.6, 0, true},   // 0.4 s saved for 0.35 s more
        {true, 1.3, 0.8, 1, false},   // 0.2 s saved for 0.3 s more: back to one thread
        {false, 1.0, 1.0, 1, false},  // and let one question pass before the next start
        {false, 1.0, 1.0, 1, true},
        {true, 1.0, 1.1, 0, false},   // the threads took turns: slower, no saving
        {false, 1.0, 1.2, 1, false},  // now two questions pass
        {false, 1.0, 1.2, 1, false},  // (a busier machine: one thread costs 2.2 s)
        {false, 1.0, 1.2, 1, true},
        {true, 1.3, 0.8, 1, true},    // 0.4 s saved for 0.3 s more
    };
    // clang-format on
    int i = 0;
    for (const Step& step : steps) {
        // Each step adds its stretch to the running clocks. Step five, for example, moves cpu from
        // 4.5 to 5.7 and wall from 4.5 to 5.1, which the policy weighs against the one-thread cost
        // of 2 s.
        fake_cpu += step.cpu;
        fake_wall += step.wall;
        fake_spare = step.spare;
        // The step index in the message names the failing row of the table.
        EXPECT_EQ(policy.read_ahead(step.reading_ahead), step.expected) << "step " << i;
        ++i;
    }
}

// A file this small is converted before a second thread would have started.
TEST(CoordinateReader, SmallFileIsReadInStep) {
    StringConsole console;
    PosixFileSystem files;
    CoordinateReader reader(console, files);
    const std::string base = std::string(KX_SOURCE_DIR) + "/data/ne_110m_land";
    double lat = 0;
    double lon = 0;
    // With the default policy, the first call decides how to read. This file is under the minimum
    // size, so no PointPipeline is made.
    ASSERT_EQ(reader.read_next_point(base, lat, lon), READ_NEW_POLYLINE);
    EXPECT_LT(reader.state.input->size(), CoordinateReader::kReadAheadMinimumSize);
    EXPECT_EQ(dynamic_cast<PointPipeline*>(reader.state.scanner.get()), nullptr);
}

}  // namespace
}  // namespace kx::input
