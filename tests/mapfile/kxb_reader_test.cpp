// The pull reader where it goes beyond the walk (which the checker tests
// cover): points left unread, sections left part way, going back to a
// segment by its offset.
#include "mapfile/kxb_reader.h"

#include <gtest/gtest.h>

#include "kxbdump/kxb_maker.h"

namespace kx::mapfile {
namespace {

using kxbdump::test::Bytes;
using kxbdump::test::make_section;
using kxbdump::test::operator+;

// Two sections; the first segment's box is wrong, which only reading its
// points can show.
Bytes two_sections() {
    return make_section(
               {{0, 0, {{1, 2}, {3, 4}}, 0, kxbdump::test::Box{1, 3, 2, 5}}, {1, 1, {{5, 5}}}}) +
           make_section({{2, 2, {{7, 8}, {9, 10}, {11, 12}}}});
}

TEST(KxbReader, PointsLeftUnreadAreSteppedOverUnchecked) {
    MemorySource source(two_sections());
    KxbReader reader(source);
    KxbSection section;
    KxbSegment segment;
    std::vector<std::int64_t> offsets;
    // The first section's segments, their points never asked for.
    ASSERT_TRUE(reader.next_section(section));
    while (reader.next_segment(segment)) offsets.push_back(segment.offset);
    // The second section without asking for its segments at all.
    ASSERT_TRUE(reader.next_section(section));
    EXPECT_EQ(section.offset, 32 + 40 + 36);
    EXPECT_FALSE(reader.next_section(section));
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{32, 72}));
    EXPECT_FALSE(reader.has_problems());
    EXPECT_FALSE(reader.stopped());
}

TEST(KxbReader, SegmentAtGivesThePointsOfTheSequentialRead) {
    MemorySource source(two_sections());
    KxbReader sequential(source), direct(source);
    KxbSection section;
    KxbSegment segment, again;
    KxbPoint p, q;
    int segments = 0;
    while (sequential.next_section(section)) {
        while (sequential.next_segment(segment)) {
            ++segments;
            ASSERT_TRUE(direct.segment_at(segment.offset, sequential.section_end(), again));
            EXPECT_EQ(again.record, segment.record);
            while (sequential.next_point(p)) {
                ASSERT_TRUE(direct.next_point(q));
                EXPECT_EQ(p.x, q.x);
                EXPECT_EQ(p.y, q.y);
            }
            EXPECT_FALSE(direct.next_point(q));
        }
    }
    EXPECT_EQ(segments, 3);
    // Only the read of every point finds the wrong box.
    ASSERT_EQ(sequential.summary().problems, 1);
    EXPECT_EQ(sequential.take_problems().front().offset, 32 + 6);
    EXPECT_FALSE(direct.segment_at(0, 200, again));  // a header is no segment
    ASSERT_TRUE(direct.has_problems());
    EXPECT_EQ(direct.take_problems().back().message, "lost sync: record type 1 is not a segment");
}

}  // namespace
}  // namespace kx::mapfile
