// kxbdump --check on a table of small hand-made files: valid ones, each
// kind of fault, truncated ones and what stopped conversions leave, with
// the verdict, the exit status and every message.
#include <gtest/gtest.h>

#include <functional>

#include "kxb_maker.h"

namespace kx::kxbdump::test {
namespace {

// Two segments: records at 32 (3 points, entries from 64) and 76 (2 points,
// entries from 108); 116 bytes. Points x 3500..3700, y 950..1050 and
// x 7210..7220, y 2010..2020.
Bytes two_segments() {
    // Each segment is given as origin x, origin y, then point offsets. A point's x is origin x ×
    // 3600 + dx and its y is origin y × 1000 + dy, e.g. 1 × 3600 − 100 = 3500.
    return make_section({{1, 1, {{0, 0}, {100, 50}, {-100, -50}}}, {2, 2, {{10, 10}, {20, 20}}}});
}

// Copies a file, applies one change and returns the copy, so each case can be written as a change
// to another file.
Bytes edited(Bytes b, const std::function<void(Bytes&)>& edit) {
    edit(b);
    return b;
}

struct CheckCase {
    const char* name;
    Bytes file;
    int status;
    // status is the exit status kxbdump must return for this file.
    std::string report;  // standard output, "map.kxb: " left out of every line
};

// How the report prints an empty box: each minimum is 2147483647 and each maximum -2147483647, not
// INT32_MIN, as a case below requires.
const std::string kEmpty = "the empty box x 2147483647..-2147483647, y 2147483647..-2147483647";

// Offsets used by the edits, within a record: type byte 0, reserved byte 1, 32-bit length 2, box x
// min/x max/y min/y max at 6/10/14/18. A header also has fixed words at 22 and 24. A segment has
// its marker at +26, layer at +28 and spare at +30, then its 4-byte point entries.
std::vector<CheckCase> cases() {
    const Bytes good = two_segments();
    // In "truncated inside the point entries", cutting the file to 112 breaks two lengths at once.
    // The header's 116 now runs past the end, and the second segment's 40 (from 76) runs past 112.
    // Hence two problems.
    return {
        {"valid", good, 0, "valid: 1 section, 2 segments, 5 points\n"},
        {"empty file: nothing was ever begun", {}, 0, "valid: 0 sections, 0 segments, 0 points\n"},
        {"the format's one-point example", kExample, 0, "valid: 1 section, 1 segment, 1 point\n"},
        {"header alone", make_section({}), 0, "valid: 1 section, 0 segments, 0 points\n"},
        {"two sections", good + make_section({{-3, -2, {{5, 5}}}}), 0,
         "valid: 2 sections, 3 segments, 6 points\n"},
        {"segment without points", make_section({{1, 1, {}}, {2, 2, {{1, 1}}}}), 0,
         "valid: 1 section, 2 segments, 1 point\n"},

        // Records that are none.
        {"unknown record type", edited(good, [](Bytes& b) { b[76] = 9; }), 1,
         "offset 76: lost sync: record type 9 is not a segment\n"
         "invalid: 1 problem\n"},
        {"not starting with a header", edited(good, [](Bytes& b) { b[0] = 2; }), 1,
         "offset 0: expected a header record (type 1), found type 2\n"
         "invalid: 1 problem\n"},
        {"garbage after the section", good + Bytes(32, 0xF0), 1,
         "offset 116: expected a header record (type 1), found type -16\n"
         "invalid: 1 problem\n"},

        // The length chain.
        {"truncated inside the point entries", edited(good, [](Bytes& b) { b.resize(112); }), 1,
         "offset 2: header length 116 runs past the end of the file (112 bytes remain)\n"
         "offset 78: segment length 40 runs past the end of its section at 112\n"
         "invalid: 2 problems\n"},
        {"truncated inside a record",
         edited(good,
                [](Bytes& b) {
                    // Four bytes of the second record remain at 76.
                    b.resize(80);
                    // The header is made to claim 80 bytes, so the only fault left is the record
                    // torn at the end.
                    put32(b, 2, 80);
                }),
         1,
         "offset 76: file ends inside a record (4 bytes left)\n"
         "invalid: 1 problem\n"},
        {"header length not a section size", edited(good, [](Bytes& b) { put32(b, 2, 118); }), 1,
         "offset 2: header length 118 is not a section size\n"
         "invalid: 1 problem\n"},
        {"header length beyond its segments", good + Bytes(8, 0),
         1,  // the header still says 116: the zeros are no record
         "offset 116: file ends inside a record (8 bytes left)\n"
         "invalid: 1 problem\n"},
        {"segment length not whole entries", edited(good, [](Bytes& b) { put32(b, 34, 46); }), 1,
         "offset 34: segment length 46 is not 32 plus whole point entries\n"
         "invalid: 1 problem\n"},
        {"segment length past its section", edited(good, [](Bytes& b) { put32(b, 78, 44); }), 1,
         "offset 78: segment length 44 runs past the end of its section at 116\n"
         "invalid: 1 problem\n"},
        {"header counting one segment of two, its box both",
         edited(good, [](Bytes& b) { put32(b, 2, 76); }), 1,
         "offset 6: header box x 3500..7220, y 950..2020, but its segments span x 3500..3700, "
         "y 950..1050\n"
         "invalid: 1 problem; partial: segment at offset 76 is not counted in its header: a "
         "conversion stopped while finishing it\n"},

        // Boxes.
        {"segment box not its points", edited(good, [](Bytes& b) { put32(b, 38, 3501); }), 1,
         "offset 38: segment box x 3501..3700, y 950..1050, but its points span x 3500..3700, "
         "y 950..1050\n"
         "offset 6: header box x 3500..7220, y 950..2020, but its segments span x 3501..7220, "
         "y 950..2020\n"
         "invalid: 2 problems\n"},
        {"header box not its segments", edited(good, [](Bytes& b) { put32(b, 10, 7221); }), 1,
         "offset 6: header box x 3500..7221, y 950..2020, but its segments span x 3500..7220, "
         "y 950..2020\n"
         "invalid: 1 problem\n"},
        {"segment without points, with a box", make_section({{1, 1, {}, 0, Box{0, 0, 0, 0}}}), 1,
         "offset 38: segment box x 0..0, y 0..0, but the segment has no points: its box must be " +
             kEmpty + "\n" + "invalid: 1 problem\n"},
        {"empty box with -2147483648 for a maximum",
         make_section(
             {{1,
               1,
               {},
               0,
               Box{mapfile::kEmptyMin, INT32_MIN, mapfile::kEmptyMin, mapfile::kEmptyMax}}}),
         1,
         "offset 38: segment box x 2147483647..-2147483648, y 2147483647..-2147483647, but the "
         "segment has no points: its box must be " +
             kEmpty + "\n" + "invalid: 1 problem\n"},
        {"header of no points with a box",
         edited(make_section({}), [](Bytes& b) { put32(b, 6, 0); }), 1,
         "offset 6: header box x 0..-2147483647, y 2147483647..-2147483647, but its segments "
         "cover no point: it must be " +
             kEmpty + "\n" + "invalid: 1 problem\n"},

        // Fields.
        {"point offset of -32768", make_section({{1, 1, {{-32768, 0}, {0, 0}}}}), 1,
         "offset 64: point offset of -32768 (never written)\n"
         "invalid: 1 problem\n"},
        {"fixed words", edited(good, [](Bytes& b) { put16(b, 22, 0x1234), put16(b, 24, 5); }), 1,
         "offset 22: fixed word is 0x1234, not 0xBBB0\n"
         "offset 24: fixed word is 5, not 4\n"
         "invalid: 2 problems\n"},
        {"reserved bytes", edited(good, [](Bytes& b) { b[1] = 1, b[77] = 7; }), 1,
         "offset 1: reserved byte is 1, not 0\n"
         "offset 77: reserved byte is 7, not 0\n"
         "invalid: 2 problems\n"},
        {"segment words", edited(good, [](Bytes& b) { put16(b, 58, 0xFF00), put16(b, 62, 1); }), 1,
         "offset 58: marker word is 0xFF00, not 0xFFFF\n"
         "offset 62: spare word is 1, not 0\n"
         "invalid: 2 problems\n"},
        {"layer above 255", make_section({{1, 1, {{0, 0}}, 256}}), 1,
         "offset 60: layer 256 is above 255\n"
         "invalid: 1 problem\n"},

        // What stopped conversions leave.
        {"stopped with a segment open", good + unfinished_segment(3, 3, {{1, 1}, {2, 2}}), 1,
         "partial: unfinished segment at offset 116: a conversion stopped before finishing it\n"},
        {"stopped right after beginning a segment", good + unfinished_segment(3, 3, {}), 1,
         "partial: unfinished segment at offset 116: a conversion stopped before finishing it\n"},
        {"stopped in the first segment", make_section({}) + unfinished_segment(3, 3, {{1, 1}}), 1,
         "partial: unfinished segment at offset 32: a conversion stopped before finishing it\n"},
        {"stopped between the segment and the header update",
         edited(good,
                [](Bytes& b) {
                    // The header length now covers only the first segment (32 + 44 = 76). This
                    // leaves the file partial with no problem, the state a conversion leaves when
                    // it stops between writing a segment and updating the header.
                    put32(b, 2, 76);
                    put32(b, 10, 3700), put32(b, 18, 1050);  // the header's box before
                }),
         1,
         "partial: segment at offset 76 is not counted in its header: a conversion stopped "
         "while finishing it\n"},
        {"unfinished segment torn inside an entry",
         good + unfinished_segment(3, 3, {{1, 1}}) + Bytes{1, 2}, 1,
         "offset 152: file ends inside a point entry\n"
         "invalid: 1 problem; partial: unfinished segment at offset 116: a conversion stopped "
         "before finishing it\n"},
        {"more after an uncounted segment",
         edited(good + make_section({{3, 3, {{0, 0}}}}),
                [](Bytes& b) {
                    // The same stopped state, but a whole second section follows: 32 + 32 + 4 = 68
                    // bytes past 116. That is a problem, since a stopped conversion writes nothing
                    // after its segment.
                    put32(b, 2, 76);
                    put32(b, 10, 3700), put32(b, 18, 1050);
                }),
         1,
         "offset 116: 68 bytes after the segment that its header does not count: a stopped "
         "conversion leaves no more\n"
         "invalid: 1 problem; partial: segment at offset 76 is not counted in its header: a "
         "conversion stopped while finishing it\n"},
    };
}

// Each case runs --check on an in-memory map.kxb. Standard output must be the report with
// "map.kxb: " put before every line, and standard error must stay empty.
TEST(KxbdumpCheck, VerdictAndMessagesForEachKindOfFile) {
    for (const CheckCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome result = run_dump({"--check", "map.kxb"}, c.file);
        std::string expected;
        // Every report must end with a newline. Otherwise find returns npos, end becomes 0, and
        // the loop starts over instead of ending.
        for (std::size_t at = 0; at < c.report.size();) {
            const std::size_t end = c.report.find('\n', at) + 1;
            expected += "map.kxb: " + c.report.substr(at, end - at);
            at = end;
        }
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, c.status);
    }
}

}  // namespace
}  // namespace kx::kxbdump::test
