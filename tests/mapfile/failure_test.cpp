// Every way the output file can fail the writer, with the exact message and
// the state left behind.
#include "writer_fixture.h"

namespace kx::mapfile {
namespace {

using Op = test::MemoryStream::Op;
// The console text for each failure kind, with a newline before and after. The file is named
// map.kxb by the fixture.
const std::string kSeek = "\nSeek error on \"map.kxb\".\n";
const std::string kWrite = "\nError writing \"map.kxb\".\n";
const std::string kRead = "\nError reading \"map.kxb\".\n";
const std::string kLost = "\nLost sync in mid file: \"map.kxb\"\n";

// fail_next counts calls per operation, so n = 1 fails the very next call of op and n = 2 the one
// after.
class FailureTest : public WriterTest {
  public:
    // Makes the n-th call of op from now on fail.
    void fail_next(Op op, int n = 1) { streams[0]->fail_at[op] = streams[0]->calls[op] + n; }
};

// nth picks which call of op fails. header_written says whether the header got out before that
// failure.
struct BeginCase {
    const char* name;
    Op op;
    int nth;
    std::string message;
    bool header_written;
};

TEST_F(FailureTest, BeginSegment) {
    const BeginCase cases[] = {
        {"seek before header", Op::SEEK_TO_END, 1, kSeek, false},
        {"tell before header", Op::TELL, 1, kSeek, false},
        {"header write", Op::WRITE, 1, kWrite, false},
        {"seek before segment record", Op::SEEK_TO_END, 2, kSeek, true},
        {"tell before segment record", Op::TELL, 2, kSeek, true},
        {"segment record write", Op::WRITE, 2, kWrite, true},
    };
    for (const BeginCase& c : cases) {
        SCOPED_TRACE(c.name);
        console.text.clear();
        // Each case starts on a fresh stream with no header, so beginning a segment does a
        // seek-to-end, a tell and a write twice: first for the header, then for the segment
        // record.
        attach(0);
        writer.region(0).has_header = 0;
        fail_next(c.op, c.nth);
        EXPECT_EQ(writer.begin_segment(0, 2, 1.0, 1.0), 1);
        EXPECT_EQ(console.text, c.message);
        EXPECT_EQ(writer.region(0).has_header, c.header_written ? 1 : 0);
        // When the second round fails, the 32-byte header is already in the file. The writer then
        // leaves segment_offset at -2.
        EXPECT_EQ(bytes().size(), c.header_written ? 32u : 0u);
        if (c.header_written) {
            EXPECT_EQ(writer.segment_offset, -2);
        }
        // The next attempt goes through, writing the header if it is still missing.
        console.text.clear();
        // The retry succeeds with no message, and the first record of the file is a header either
        // way.
        EXPECT_EQ(writer.begin_segment(0, 2, 1.0, 1.0), 0);
        EXPECT_EQ(console.text, "");
        EXPECT_EQ(record_at(0).type, 1);
    }
}

TEST_F(FailureTest, WritePoint) {
    segment({{1.0, 1.0}});
    const auto before = bytes();
    const std::int32_t max_x = writer.segment_max_x;
    fail_next(Op::WRITE);
    // A failed point write adds no bytes and leaves the segment box as it was, so the failed point
    // never counts.
    EXPECT_EQ(writer.write_point(0, 1.5, 1.0), POINT_FAILED);
    EXPECT_EQ(console.text, kWrite);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(writer.segment_max_x, max_x);  // box unchanged
}

struct EndCase {
    const char* name;
    Op op;
    int nth;
    std::int16_t result;
    std::string message;
};

TEST_F(FailureTest, EndSegment) {
    // The calls end_segment makes, in order: seek to end, tell, seek to the segment, rewrite it,
    // seek to the header, rewrite it, seek back to the end. Any failure returns 1.
    const EndCase cases[] = {
        {"seek to end", Op::SEEK_TO_END, 1, 1, kSeek},
        {"tell", Op::TELL, 1, 1, kSeek},
        {"seek to segment", Op::SEEK_TO, 1, 1, kSeek},
        {"segment rewrite", Op::WRITE, 1, 1, kWrite},
        {"seek to header", Op::SEEK_TO, 2, 1, kSeek},
        {"header rewrite", Op::WRITE, 2, 1, kWrite},
        {"seek back to end", Op::SEEK_TO_END, 2, 1, kSeek},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        attach(0);
        writer.region(0).has_header = 0;
        segment({{1.0, 1.0}, {1.2, 1.1}});
        console.text.clear();
        fail_next(c.op, c.nth);
        EXPECT_EQ(writer.end_segment(0), c.result);
        EXPECT_EQ(console.text, c.message);
    }
}

// When the header is not in the cache, closing a segment reads it back, and
// that read can fail in its own ways.
struct ReadBackCase {
    const char* name;
    void (*damage)(FailureTest&);
    std::string message;
};

TEST_F(FailureTest, HeaderReadBack) {
    // The first SEEK_TO goes to the segment, so failing the second one hits the seek to the
    // header. A type byte of 0xF0 is negative and counts as lost sync. The last two cases print
    // nothing but still return 2.
    const ReadBackCase cases[] = {
        {"seek", [](FailureTest& t) { t.fail_next(Op::SEEK_TO, 2); }, kSeek},
        {"read", [](FailureTest& t) { t.fail_next(Op::READ); }, kRead},
        {"not a header", [](FailureTest& t) { t.streams[0]->data[0] = 9; }, kLost},
        {"negative type", [](FailureTest& t) { t.streams[0]->data[0] = 0xF0; }, kLost},
        {"a segment where the header was", [](FailureTest& t) { t.streams[0]->data[0] = 2; }, ""},
        {"file cut short", [](FailureTest& t) { t.writer.region(0).header_offset = 60; }, ""},
    };
    for (const ReadBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        attach(0);
        writer.region(0).has_header = 0;
        writer.region(0).header_offset = 0;
        writer.allocate_node = [] { return nullptr; };
        writer.allocation_count = 0;
        segment({{1.0, 1.0}, {1.2, 1.1}});
        console.text.clear();
        c.damage(*this);
        EXPECT_EQ(writer.end_segment(0), 2);
        EXPECT_EQ(console.text, c.message);
    }
}

TEST_F(FailureTest, FileNeverGrowsPastTheSizeLimit) {
    // 76 bytes is a header, one segment record and three points. A fourth point would need 80
    // bytes.
    writer.max_file_size = 32 + 32 + 4 * 3;
    segment({{1.0, 1.0}, {1.1, 1.0}, {1.2, 1.0}});  // exactly at the limit
    EXPECT_EQ(writer.write_point(0, 1.3, 1.0), POINT_FAILED);
    EXPECT_EQ(console.text, kWrite);
    EXPECT_EQ(bytes().size(), 76u);
    ASSERT_EQ(writer.end_segment(0), 0);  // rewrites do not grow the file
    EXPECT_EQ(record_at(0).length, 76);
    console.text.clear();
    // A new segment record needs 32 more bytes, 108 in all, so it is refused before anything is
    // written.
    EXPECT_EQ(writer.begin_segment(0, 2, 2.0, 2.0), 1);  // a new record would cross it
    EXPECT_EQ(console.text, kWrite);
    EXPECT_EQ(bytes().size(), 76u);

    attach(0);
    writer.region(0).has_header = 0;
    // 40 bytes holds the 32-byte header but not header plus record (64), so the header is written
    // and the record is refused.
    writer.max_file_size = 40;  // not even header and segment record fit
    console.text.clear();
    EXPECT_EQ(writer.begin_segment(0, 2, 2.0, 2.0), 1);
    EXPECT_EQ(console.text, kWrite);
    EXPECT_EQ(bytes().size(), 32u);
}

TEST_F(FailureTest, MessagesNameTheCurrentFile) {
    // Kinds outside the four known ones, such as 4 and -1, fall back to the unspecified message.
    const std::pair<std::int16_t, std::string> kinds[] = {
        {LOST_SYNC, "Lost sync in mid file: \"%d%s.kxb\""},
        {READ_ERROR, "Error reading \"%d%s.kxb\"."},
        {WRITE_ERROR, "Error writing \"%d%s.kxb\"."},
        {SEEK_ERROR, "Seek error on \"%d%s.kxb\"."},
        {4, "Unspecified file error on \"%d%s.kxb\"."},
        {-1, "Unspecified file error on \"%d%s.kxb\"."},
    };
    writer.region(0).file_name = "%d%s.kxb";  // printed as it stands
    for (const auto& [kind, text] : kinds) {
        console.text.clear();
        writer.report_file_error(kind);
        EXPECT_EQ(console.text, "\n" + text + "\n");
        // The message buffer keeps the text without the newlines that the console adds around it.
        EXPECT_EQ(writer.message_buffer, text);
    }
    // Long names are never cut.
    const std::string long_name(300, 'n');
    writer.region(0).file_name = long_name;
    console.text.clear();
    writer.report_file_error(4);
    EXPECT_EQ(console.text, "\nUnspecified file error on \"" + long_name + "\".\n");
    console.text.clear();
    writer.print_message("");
    // Even an empty message is framed by a newline on each side.
    EXPECT_EQ(console.text, "\n\n");
}

}  // namespace
}  // namespace kx::mapfile
