// The pull reader where it goes beyond the walk (which the checker tests
// cover): points left unread, sections left part way, going back to a
// segment by its offset, checking points without handing them out.
#include "mapfile/kxb_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "kxbdump/kxb_maker.h"

namespace kx::mapfile {
namespace {

using kxbdump::test::Bytes;
using kxbdump::test::make_section;
using kxbdump::test::operator+;
using kxbdump::test::put32;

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


// What a walk of the whole file finds, taking each segment's points one by
// one or by check_points.
struct Walk {
    std::vector<std::string> problems;
    std::int64_t points = 0, segments = 0;
    bool partial = false;
};
Walk walk(const Bytes& bytes, bool by_check_points) {
    MemorySource source(bytes);
    KxbReader reader(source);
    KxbSection section;
    KxbSegment segment;
    KxbPoint point;
    auto points = [&] {
        if (by_check_points) {
            reader.check_points();
        } else {
            while (reader.next_point(point)) {
            }
        }
    };
    while (reader.next_section(section)) {
        while (reader.next_segment(segment)) points();
    }
    if (reader.trailing_segment()) {
        while (reader.next_segment(segment)) points();
    }
    Walk w;
    for (const KxbProblem& p : reader.take_problems())
        w.problems.push_back(std::to_string(p.offset) + ": " + p.message);
    w.points = reader.summary().points;
    w.segments = reader.summary().segments;
    w.partial = reader.summary().partial;
    return w;
}

// Each point's offsets somewhere in their range, the extremes anywhere in
// the segment, across the reader's chunks of 16,384 entries.
std::vector<PointDelta> spread(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> offset(-32767, 32767);
    std::vector<PointDelta> points(n);
    for (auto& p : points)
        p = {static_cast<std::int16_t>(offset(random)), static_cast<std::int16_t>(offset(random))};
    return points;
}

TEST(KxbReader, CheckPointsFindsWhatNextPointFinds) {
    std::vector<PointDelta> x_never_written = spread(37, 1), y_never_written = spread(37, 9);
    x_never_written[5].dx = -32768;
    y_never_written[30].dy = -32768;
    const Bytes long_segment = make_section({{3, -4, spread(40000, 2)}, {0, 0, spread(3, 3)}});
    Bytes wrong_box = long_segment;
    put32(wrong_box, 32 + 10, 3 * 3600 + 32767);  // the long segment's max_x, beyond its points
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"two sections, a wrong box", two_sections()},
        {"points never written",
         make_section({{1, 1, x_never_written}, {2, 2, y_never_written}})},
        {"long segment", long_segment},
        {"long segment, wrong box", wrong_box},
        {"unfinished segment after a section",
         long_segment + kxbdump::test::unfinished_segment(1, 2, spread(9, 4))},
        {"the example", kxbdump::test::kExample},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const Walk one_by_one = walk(file.bytes, false), checked = walk(file.bytes, true);
        EXPECT_EQ(checked.problems, one_by_one.problems);
        EXPECT_EQ(checked.points, one_by_one.points);
        EXPECT_EQ(checked.segments, one_by_one.segments);
        EXPECT_EQ(checked.partial, one_by_one.partial);
    }
    EXPECT_EQ(walk(files[1].bytes, true).problems.size(), 2u);
    EXPECT_FALSE(walk(wrong_box, true).problems.empty());
    // Damaged copies: whatever each walk finds, the other finds too.
    std::mt19937 random(5);
    const Bytes base = make_section({{1, 2, spread(300, 6)}, {-1, -2, spread(70, 7)}}) +
                       make_section({{0, 0, spread(5, 8)}});
    for (int trial = 0; trial < 300; ++trial) {
        Bytes bytes = base;
        for (int flips = 1 + trial % 3; flips > 0; --flips)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        if (trial % 7 == 0) bytes.resize(random() % bytes.size());
        SCOPED_TRACE(trial);
        const Walk one_by_one = walk(bytes, false), checked = walk(bytes, true);
        ASSERT_EQ(checked.problems, one_by_one.problems);
        ASSERT_EQ(checked.points, one_by_one.points);
    }
}

}  // namespace
}  // namespace kx::mapfile
