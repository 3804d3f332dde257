/*
 * Tests MapWriter through the fixture: exact bytes for one segment, record lengths and header
 * boxes updated as segments end, points refused at the offset limits, origins by segment type, new
 * sections after close_region, and separate files per region. Most tests also pass the result to
 * check_kxb, and the random test reads it back with walk_kxb to compare every accepted point.
 * Coordinates go in as degrees; x is 3600 units per degree, and each point stores its offsets from
 * the segment origin.
 */
#include "mapfile/projection.h"
#include "writer_fixture.h"

namespace kx::mapfile {
namespace {

TEST_F(WriterTest, OnePointSegmentGivesTheReferenceFile) {
    segment({{0.5, 45.0}});
    // The file is 68 bytes: a 32-byte header, a 32-byte segment record and 4 bytes for the one
    // point.
    ASSERT_EQ(writer.end_segment(0), 0);
    const std::vector<std::uint8_t> expected = {
        0x01, 0x00, 0x44, 0x00, 0x00, 0x00, 0x08, 0x07, 0x00, 0x00, 0x08, 0x07, 0x00, 0x00,
        0x49, 0x58, 0x01, 0x00, 0x49, 0x58, 0x01, 0x00, 0xb0, 0xbb, 0x04, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x24, 0x00, 0x00, 0x00, 0x08, 0x07, 0x00, 0x00,
        0x08, 0x07, 0x00, 0x00, 0x49, 0x58, 0x01, 0x00, 0x49, 0x58, 0x01, 0x00, 0x01, 0x00,
        0x58, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xf8, 0xf8, 0x89, 0x00};
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(console.text, "");
    EXPECT_EQ(streams[0]->pos, 68);  // left at the end for the next append
}

TEST_F(WriterTest, FirstBeginWritesProvisionalHeaderAndSegment) {
    writer.region(0).header_image.map_id() = 7;
    // The first begin writes the header and the segment at once, each 32 long with an empty box,
    // and end_segment rewrites them later.
    ASSERT_EQ(writer.begin_segment(0, 2, 10.0, 20.0), 0);
    EXPECT_EQ(writer.region(0).has_header, 1);
    EXPECT_EQ(writer.segment_offset, 32);
    ASSERT_EQ(bytes().size(), 64u);
    for (std::size_t at : {0u, 32u}) {
        const MapRecord r = record_at(at);
        EXPECT_EQ(r.length, 32);
        EXPECT_EQ(r.min_x, kEmptyMin);
        EXPECT_EQ(r.max_x, kEmptyMax);
        EXPECT_EQ(r.min_y, kEmptyMin);
        EXPECT_EQ(r.max_y, kEmptyMax);
    }
    EXPECT_EQ(record_at(0).tail[2], 7);  // option words reach the file untouched
}

TEST_F(WriterTest, LengthsFollowEachEndedSegment) {
    segment({{1.0, 1.0}, {1.1, 1.1}, {1.2, 1.2}});
    ASSERT_EQ(writer.end_segment(0), 0);
    // Each point adds 4 bytes, so the segment is 32 + 3 * 4 = 44 and the header length covers the
    // whole section, 32 + 44 = 76.
    EXPECT_EQ(record_at(32).length, 44);
    EXPECT_EQ(record_at(0).length, 76);
    segment({{2.0, 2.0}, {2.1, 2.1}});
    ASSERT_EQ(writer.end_segment(0), 0);
    // The second segment starts where the first ended, at 76: it is 32 + 2 * 4 = 40 long, and the
    // header grows to 76 + 40 = 116.
    EXPECT_EQ(record_at(76).length, 40);
    EXPECT_EQ(record_at(0).length, 116);
    EXPECT_TRUE(check_kxb(bytes()).empty());
}

TEST_F(WriterTest, HeaderBoxCoversEverySegment) {
    segment({{1.0, 10.0}, {2.0, 11.0}});
    ASSERT_EQ(writer.end_segment(0), 0);
    segment({{-3.0, 12.0}, {-2.5, 12.5}});
    ASSERT_EQ(writer.end_segment(0), 0);
    segment({{1.5, 10.5}});  // inside the box already recorded
    ASSERT_EQ(writer.end_segment(0), 0);
    // The header box is the union of all segment boxes: min x and max y come from the second
    // segment, max x and min y from the first.
    const MapRecord h = record_at(0);
    EXPECT_EQ(h.min_x, point_x(-3.0));
    EXPECT_EQ(h.max_x, point_x(2.0));
    EXPECT_EQ(h.min_y, point_y(10.0));
    EXPECT_EQ(h.max_y, point_y(12.5));
    EXPECT_TRUE(check_kxb(bytes()).empty());
}

TEST_F(WriterTest, EndSegmentIsIdempotentAndNeedsABegunSegment) {
    EXPECT_EQ(writer.end_segment(0), 0);  // nothing begun: nothing written
    EXPECT_TRUE(bytes().empty());
    segment({{5.0, 5.0}, {5.5, 5.5}});
    ASSERT_EQ(writer.end_segment(0), 0);
    const auto once = bytes();
    ASSERT_EQ(writer.end_segment(0), 0);
    EXPECT_EQ(bytes(), once);
}

TEST_F(WriterTest, RefusedPointsChangeNothing) {
    // dX counts from an origin of 36000 units, 10 degrees at 3600 units per degree, not from 10.25
    // degrees: 19.0 degrees is 68400 units, 32400 away.
    ASSERT_EQ(writer.begin_segment(0, 2, 10.25, 0.0), 0);
    EXPECT_EQ(writer.write_point(0, 19.0, 0.0), POINT_WRITTEN);  // dX = 32400
    const auto before = bytes();
    const auto box = std::array{writer.segment_min_x, writer.segment_max_x, writer.segment_min_y,
                                writer.segment_max_y};
    EXPECT_EQ(writer.write_point(0, 19.25, 0.0), LONGITUDE_OVERFLOW);   // dX = 33300
    EXPECT_EQ(writer.write_point(0, 10.25, 18.5), LATITUDE_OVERFLOW);   // Y = 32865
    EXPECT_EQ(writer.write_point(0, 19.25, 18.5), LONGITUDE_OVERFLOW);  // x is tested first
    // A refused point neither writes bytes nor widens the segment box.
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(box, (std::array{writer.segment_min_x, writer.segment_max_x, writer.segment_min_y,
                               writer.segment_max_y}));
    // After the refusals the segment still takes a point that is inside the range.
    EXPECT_EQ(writer.write_point(0, 10.25, 18.0), POINT_WRITTEN);
    EXPECT_EQ(console.text, "");
}

TEST_F(WriterTest, SpanLimitIsExactOnBothAxes) {
    // Origin 0,0: offsets equal the point units themselves.
    ASSERT_EQ(writer.begin_segment(0, 2, 0.0, 0.0), 0);
    // With the origin at 0, 32767 / 3600 degrees lands on exactly 32767 units.
    EXPECT_EQ(writer.write_point(0, 32767 / 3600.0, 0.0), POINT_WRITTEN);
    EXPECT_EQ(writer.write_point(0, -32767 / 3600.0, 0.0), POINT_WRITTEN);
    EXPECT_EQ(writer.write_point(0, 32768 / 3600.0, 0.0), LONGITUDE_OVERFLOW);
    // The accepted range is symmetric, so -32768 is refused even though it fits an int16.
    EXPECT_EQ(writer.write_point(0, -32768 / 3600.0, 0.0), LONGITUDE_OVERFLOW);
    // Latitudes whose ordinate lands on exactly +-32767 and +-32768 units.
    const double lat_32767 = inverse_mercator(0.32767);
    const double lat_32768 = inverse_mercator(0.32768);
    // These asserts pin the two latitudes to exactly 32767 and 32768 units, so a change in the
    // projection's rounding shows up here and not as a puzzling overflow below.
    ASSERT_EQ(point_y(lat_32767), 32767);
    ASSERT_EQ(point_y(lat_32768), 32768);
    EXPECT_EQ(writer.write_point(0, 0.0, lat_32767), POINT_WRITTEN);
    EXPECT_EQ(writer.write_point(0, 0.0, -lat_32767), POINT_WRITTEN);
    EXPECT_EQ(writer.write_point(0, 0.0, lat_32768), LATITUDE_OVERFLOW);
    EXPECT_EQ(writer.write_point(0, 0.0, -lat_32768), LATITUDE_OVERFLOW);
}

TEST_F(WriterTest, TypesThreeFourSixSevenKeepTheImageOrigin) {
    for (std::int16_t type :
         {std::int16_t{3}, std::int16_t{4}, std::int16_t{5}, std::int16_t{6}, std::int16_t{7}}) {
        SCOPED_TRACE(type);
        writer.region(0).segment_image.origin_x() = 0x1111;
        writer.region(0).segment_image.origin_y() = 0x2222;
        ASSERT_EQ(writer.begin_segment(0, type, 10.0, 45.0), 0);
        const MapRecord r = record_at(static_cast<std::size_t>(writer.segment_offset));
        EXPECT_EQ(r.type, type);
        // Only type 5 writes the computed origin, 10 and 88 for 10 and 45 degrees; the other types
        // keep what the segment image held, here 0x1111 and 0x2222.
        const bool keeps = type != 5;
        EXPECT_EQ(r.origin_x(), keeps ? 0x1111 : 10);
        EXPECT_EQ(r.origin_y(), keeps ? 0x2222 : 88);
        // Offsets still count from the computed origin.
        EXPECT_EQ(writer.segment_origin_x, 36000);
        EXPECT_EQ(writer.segment_origin_y, 88000);
        ASSERT_EQ(writer.end_segment(0), 0);
    }
}

TEST_F(WriterTest, CloseRegionStartsANewSection) {
    segment({{1.0, 1.0}, {1.5, 1.5}});
    // close_region clears has_header, so the next begin writes a new header at the end of the file
    // and does not update the first one.
    ASSERT_EQ(writer.close_region(0), 0);
    EXPECT_EQ(writer.region(0).has_header, 0);
    EXPECT_EQ(writer.end_segment(0), 0);  // nothing to end until the next begin
    // The second section starts at the current file size, because records are only appended.
    const std::size_t second = bytes().size();
    segment({{50.0, 20.0}});
    ASSERT_EQ(writer.end_segment(0), 0);
    EXPECT_EQ(writer.region(0).header_offset, static_cast<std::int32_t>(second));
    const MapRecord h2 = record_at(second);
    EXPECT_EQ(h2.type, 1);
    // Another one-point segment: 32 for the header plus 36 for the segment.
    EXPECT_EQ(h2.length, 32 + 36);
    EXPECT_EQ(h2.min_x, point_x(50.0));
    EXPECT_EQ(h2.max_x, point_x(50.0));
    EXPECT_EQ(record_at(0).max_x, point_x(1.5));  // the first section is unchanged
    KxbSummary s;
    EXPECT_TRUE(check_kxb(bytes(), &s).empty());
    EXPECT_EQ(s.sections, 2);
    EXPECT_EQ(s.segments, 2);
}

TEST_F(WriterTest, RegionsKeepSeparateFiles) {
    // Region 1 gets its own stream, while current_region still points at region 0.
    attach(1);
    writer.region(1).file_name = "other.kxb";
    segment({{1.0, 1.0}});
    ASSERT_EQ(writer.end_segment(0), 0);
    segment({{2.0, 2.0}, {2.5, 2.0}}, 1);
    ASSERT_EQ(writer.end_segment(1), 0);
    EXPECT_EQ(bytes(0).size(), 68u);
    // Region 0 holds one point, 32 + 32 + 4 = 68 bytes; region 1 holds two, 4 bytes more.
    EXPECT_EQ(bytes(1).size(), 72u);
    EXPECT_TRUE(check_kxb(bytes(0)).empty());
    EXPECT_TRUE(check_kxb(bytes(1)).empty());
}

// Random multi-segment maps decode to what was written and keep every rule
// of the format.
TEST_F(WriterTest, RandomMapsPassTheChecker) {
    std::uint64_t seed = 12345;
    // A 64-bit linear congruential generator: the top 53 bits of the state divided by 2^53 give a
    // double in [0, 1), so every run sees the same map.
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> written;
    for (int s = 0; s < 40; ++s) {
        // Starts keep off the poles and the edges of longitude; points then stray up to 8 degrees
        // of longitude and 4 of latitude around them.
        double lon = next() * 340 - 170, lat = next() * 160 - 80;
        writer.region(0).segment_image.marker_word() = 0xFFFF;
        ASSERT_EQ(writer.begin_segment(0, 2, lon, lat), 0);
        // n runs from 0 to 29, so a segment can have no points.
        const int n = static_cast<int>(next() * 30);
        for (int i = 0; i < n; ++i) {
            const double plon = lon + (next() - 0.5) * 16, plat = lat + (next() - 0.5) * 8;
            // Only points the writer accepts are recorded, so refused ones are not expected back
            // from the file.
            if (writer.write_point(0, plon, plat) == POINT_WRITTEN)
                written.emplace_back(point_x(plon), point_y(plat));
        }
        ASSERT_EQ(writer.end_segment(0), 0);
    }
    // Collects the absolute coordinates walk_kxb hands out, in file order, to compare with what
    // the writer accepted.
    struct Collect : KxbVisitor {
        void on_point(std::int32_t x, std::int32_t y, const PointDelta&) override {
            points.emplace_back(x, y);
        }
        std::vector<std::pair<std::int32_t, std::int32_t>> points;
    } collect;
    MemorySource source(bytes());
    const KxbSummary s = walk_kxb(source, collect);
    EXPECT_EQ(s.problems, 0);
    EXPECT_EQ(s.segments, 40);
    EXPECT_FALSE(s.partial);
    EXPECT_EQ(collect.points, written);
}

}  // namespace
}  // namespace kx::mapfile
