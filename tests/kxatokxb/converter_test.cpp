// The whole converter in-process, with the output file failing on purpose.
#include <gtest/gtest.h>

#include "kxatokxb/converter.h"
#include "mapfile/kxb_check.h"
#include "support/fake_files.h"

namespace kx {
namespace {

using Op = test::MemoryStream::Op;

// Every call to read_key answers -1, so the converter gets the same result whenever it asks for a
// key.
class NoKeys : public Keyboard {
  public:
    int read_key() override { return -1; }
};

// What a run leaves: its exit status, all console text, and the fake file system's flag for
// whether the output file was asked to go.
struct Outcome {
    int status;
    std::string out;
    bool removed;
};

// Runs the whole converter as "kxatokxb map" on the fake files. argc is 2 because the terminating
// null is not counted. An empty allocation_fails is passed through to the platform unchanged.
Outcome convert(test::FakeFileSystem& files, std::function<bool()> allocation_fails = {}) {
    StringConsole console;
    NoKeys keys;
    kxatokxb::Platform platform{console, files, keys, std::move(allocation_fails)};
    const char* argv[] = {"kxatokxb", "map", nullptr};
    const int status = kxatokxb::run_kxatokxb(2, argv, platform);
    return {status, console.text, files.removed};
}

// Two paragraphs of two points each, split by the blank line. A full run reports them as "1
// segments, 2 points" and then "2 segments, 4 points".
const std::string kMap = "10 20\n10 21\n\n11 20\n11 21\n";

// A failed run's file is empty or checks as partial: never as a whole map.
void expect_no_whole_map(const test::FakeFileSystem& files) {
    // check_kxb must find no problem at all: a stopped run may leave a partial file, but never an
    // invalid one.
    mapfile::KxbSummary summary;
    EXPECT_EQ(mapfile::check_kxb(files.created->data, &summary), std::vector<std::string>{});
    EXPECT_TRUE(files.created->data.empty() || summary.partial)
        << "a failed run left a file that checks as valid";
}
// The same two messages stand for a failed write, flush or close.
const std::string kWriteFailed = "\nError writing \"map.kxb\".\n\nWrite error on file map.kxb\n";

// nth is which call of op fails, counted from 1, as fail_at counts. The close table below uses 0
// for "no second failure".
struct FailureCase {
    const char* name;
    Op op;
    int nth;
    std::string output;  // printed before the failure messages
    std::string messages;
};

TEST(Converter, EveryOutputFailureEndsTheRunWithItsMessages) {
    const std::string first = "\r0 segments, 0 points";
    const std::string seek_failed = "\nSeek error on \"map.kxb\".\n\nWrite error on file map.kxb\n";
    // Going by the case names, for kMap the writes come in this order: header, first segment
    // record, its two points, a rewrite of that record, then a rewrite of the header. A progress
    // line is already on the console before the first point is written.
    const FailureCase cases[] = {
        {"header", Op::WRITE, 1, "", kWriteFailed},
        {"first segment record", Op::WRITE, 2, "", kWriteFailed},
        {"first point", Op::WRITE, 3, first, kWriteFailed},
        {"rewriting a segment record", Op::WRITE, 5, first, kWriteFailed},
        {"rewriting the header", Op::WRITE, 6, first, kWriteFailed},
        {"seek to a segment record", Op::SEEK_TO, 1, first, seek_failed},
        {"seek back to the end", Op::SEEK_TO_END, 4, first, seek_failed},
        {"flush at the end", Op::FLUSH, 1, first + "\r1 segments, 2 points", kWriteFailed},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeFileSystem files;
        files.inputs["map.kxa"] = kMap;
        // The fault is armed on the stream that the converter's create call will hand out.
        files.next_stream.fail_at[c.op] = c.nth;
        const Outcome run = convert(files);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.output + c.messages);
        EXPECT_TRUE(run.removed);  // asked to go if it is empty
        expect_no_whole_map(files);
    }
}

// The summary has been printed in full before close fails, yet the status is still 1.
TEST(Converter, FailedCloseAfterTheSummaryIsAFailure) {
    const std::string summary =
        "\r0 segments, 0 points\r1 segments, 2 points\r2 segments, 4 points";
    // The conversion seeks to a record four times: the fifth seek is the
    // first of those that leave the file unfinished.
    const FailureCase cases[] = {
        {"close", Op::CLOSE, 0, summary, kWriteFailed},
        {"close, then leaving the file unfinished", Op::SEEK_TO, 5, summary,
         kWriteFailed + "\nSeek error on \"map.kxb\".\n\nUnable to mark map.kxb unfinished: it is "
                        "incomplete\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeFileSystem files;
        files.inputs["map.kxa"] = kMap;
        // Close fails in both cases. The second also fails the seek made afterwards to mark the
        // file unfinished, which adds the last two messages.
        files.next_stream.fail_at[Op::CLOSE] = 1;
        if (c.nth != 0) files.next_stream.fail_at[c.op] = c.nth;
        const Outcome run = convert(files);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.output + c.messages);
        // The file is checked only when marking it unfinished worked. Otherwise it is left
        // incomplete, as its message says.
        if (c.nth == 0) expect_no_whole_map(files);
    }
}

// Every allocation fails. The converter reports it once, for region 1, and still writes the whole
// map with status 0.
TEST(Converter, AllocationFailureIsReportedAndTheRunGoesOn) {
    test::FakeFileSystem files;
    files.inputs["map.kxa"] = kMap;
    const Outcome run = convert(files, [] { return true; });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "\nMemory allocation error  -  region 1\n\r0 segments, 0 points\r1 segments, 2 points"
              "\r2 segments, 4 points");
    // A 32-byte header, then per segment a 32-byte record and two 4-byte point entries: 32 + 2 ×
    // (32 + 8) = 112 bytes.
    EXPECT_EQ(files.created->data.size(), 32u + 2 * (32 + 8));
    EXPECT_FALSE(run.removed);
}

// No line of this input gives a point, yet the run succeeds and its empty output file is not
// removed.
TEST(Converter, SuccessfulRunWithoutPointsKeepsItsEmptyFile) {
    test::FakeFileSystem files;
    files.inputs["map.kxa"] = "no points here\n";
    const Outcome run = convert(files);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.removed);
}

}  // namespace
}  // namespace kx
