// The shared conversion loop driven directly, as a front end without kxa
// text drives it: polylines pushed point by point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/conversion_loop.h"
#include "mapfile/kxb_check.h"
#include "support/memory_stream.h"

namespace kx::conversion {
namespace {

// One input point; begins marks the first point of a polyline, and lat comes before lon as
// add_point takes them.
struct Pt {
    double lat, lon;
    bool begins = false;
};

// A loop writing into a memory stream, with itself as the listener; loop is declared after writer,
// so the writer it is given is already built, and stream stays pointed at the stream the region
// now owns.
struct LoopRun : LoopListener {
    LoopRun() : writer(console) {
        auto out = std::make_unique<test::MemoryStream>();
        stream = out.get();
        writer.region(0).file = std::move(out);
        writer.region(0).file_name = "map.kxb";
        writer.current_region = &writer.region(0);
    }

    // Feeds the points until the loop stops; finishes at the end of the input
    // or after an uncorrectable spread, as a front end does.
    LoopStatus feed(const std::vector<Pt>& points) {
        // Every status but LOOP_GO_ON ends the feed; only LOOP_UNCORRECTABLE still calls finish,
        // so the other stops leave the file partial, as the table's partial column expects.
        for (const Pt& p : points) {
            const LoopStatus s = loop.add_point(p.lat, p.lon, p.begins);
            if (s == LOOP_UNCORRECTABLE) {
                EXPECT_EQ(loop.finish(), LOOP_GO_ON);
                return s;
            }
            if (s != LOOP_GO_ON) return s;
        }
        return loop.finish();
    }

    // Each begun segment adds "(segments,points)" as counted before it; in "two polylines" the
    // second segment begins after one segment and two points, giving "(0,0)(1,2)".
    void segment_begun(std::int64_t segments, std::int64_t points) override {
        progress += "(" + std::to_string(segments) + "," + std::to_string(points) + ")";
    }

    StringConsole console;
    mapfile::MapWriter writer;
    test::MemoryStream* stream = nullptr;
    ConversionLoop loop{writer, 0, this};
    std::string progress;
};

// One run's input and what it must leave: the status feed returns, the counters the loop keeps,
// the progress text and whether the file ends in an unfinished segment.
struct Case {
    const char* name;
    std::vector<Pt> points;
    LoopStatus status;
    std::int64_t segments, points_handed;
    std::int32_t lat_restarts, lon_restarts;
    const char* progress;
    bool partial;  // the file ends in an unfinished segment
};

// The counts after each run are the loop's own, not the input's: four points along the equator are
// handed as eight in three segments, with two longitude restarts.
TEST(ConversionLoop, RestartsSplitsAndStops) {
    const Case cases[] = {
        {"one point", {{10, 20, true}}, LOOP_GO_ON, 1, 1, 0, 0, "(0,0)", false},
        {"two polylines",
         {{10, 20, true}, {10, 21}, {11, 20, true}},
         LOOP_GO_ON,
         2,
         3,
         0,
         0,
         "(0,0)(1,2)",
         false},
        {"restart chain along the equator",
         {{0, 0, true}, {0, 5}, {0, 10}, {0, 15}},
         LOOP_GO_ON,
         3,
         8,
         0,
         2,
         "(0,0)(1,3)(2,6)",
         false},
        {"meridian crossing",
         {{10, 179.5, true}, {11, -179.5}},
         LOOP_GO_ON,
         2,
         4,
         0,
         0,
         "(0,0)",
         false},
        {"crossing point beyond the latitude reach",
         {{0, 179, true}, {18, 179.9}, {22, -179.9}},
         LOOP_GO_ON,
         3,
         7,
         1,
         0,
         "(0,0)(1,3)",
         false},
        {"crossing point beyond the longitude reach",
         {{10, 167, true}, {10, 175}, {10, -177}},
         LOOP_GO_ON,
         3,
         7,
         0,
         1,
         "(0,0)(1,3)",
         false},
        {"crossing out of reach after the restart, latitude",
         {{0, 170, true}, {0, 179}, {50, -179}},
         LOOP_LATITUDE_SPREAD,
         2,
         5,
         0,
         1,
         "(0,0)(1,3)",
         true},
        {"crossing out of reach after the restart, longitude",
         {{0, 160, true}, {0, 166}, {0, -178}},
         LOOP_LONGITUDE_SPREAD,
         2,
         5,
         0,
         1,
         "(0,0)(1,3)",
         true},
        // The point overflows again from the far side of the meridian: a plain
        // restart follows, and the guard stops the run as before.
        {"crossing followed by overflows",
         {{0, 178, true}, {0, 179}, {0, -170}},
         LOOP_LONGITUDE_SPREAD,
         3,
         7,
         0,
         1,
         "(0,0)(2,5)",
         true},
        {"crossing out of reach of the first point",
         {{0, 179.5, true}, {40, -179.5}},
         LOOP_UNCORRECTABLE,
         1,
         2,
         1,
         0,
         "(0,0)",
         false},
        {"step too long",
         {{0, 0, true}, {0, 1}, {0, 11}},
         LOOP_LONGITUDE_SPREAD,
         2,
         5,
         0,
         1,
         "(0,0)(1,3)",
         true},
        {"pole", {{10, 20, true}, {90, 20}}, LOOP_OUT_OF_RANGE, 1, 1, 0, 0, "(0,0)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRun run;
        EXPECT_EQ(run.feed(c.points), c.status);
        EXPECT_EQ(run.loop.segment_count(), c.segments);
        EXPECT_EQ(run.loop.point_count(), c.points_handed);
        EXPECT_EQ(run.loop.lat_restarts(), c.lat_restarts);
        EXPECT_EQ(run.loop.lon_restarts(), c.lon_restarts);
        EXPECT_EQ(run.loop.uncorrectable(), c.status == LOOP_UNCORRECTABLE);
        EXPECT_EQ(run.progress, c.progress);
        // The loop reports only through statuses, counters and the listener, so the console stays
        // empty in every case.
        EXPECT_EQ(run.console.text, "");  // the loop itself never prints
        mapfile::KxbSummary summary;
        const auto problems = mapfile::check_kxb(run.stream->data, &summary);
        EXPECT_EQ(summary.partial, c.partial);
        // A partial file is only checked for being partial, since its problems list need not be
        // empty.
        if (!c.partial) {
            EXPECT_TRUE(problems.empty());
        }
    }
}

// set_layer(9) changes nothing for the segment begun at (0,0); the restart at 10° begins a new
// segment, which takes 9, so the walk sees layers 7 and 9.
TEST(ConversionLoop, LayerAppliesToTheSegmentsBegunAfterIt) {
    LoopRun run;
    run.loop.set_layer(7);
    ASSERT_EQ(run.loop.add_point(0, 0, true), LOOP_GO_ON);
    run.loop.set_layer(9);
    ASSERT_EQ(run.loop.add_point(0, 5, false), LOOP_GO_ON);
    ASSERT_EQ(run.loop.add_point(0, 10, false), LOOP_GO_ON);  // restart: a segment of layer 9
    ASSERT_EQ(run.loop.finish(), LOOP_GO_ON);
    struct Layers : mapfile::KxbVisitor {
        // Called once for each segment record in file order; only its layer is kept.
        void on_segment_begin(std::int64_t, const mapfile::MapRecord& s, std::int64_t,
                              bool) override {
            seen.push_back(s.layer());
        }
        std::vector<int> seen;
    } layers;
    mapfile::MemorySource source(run.stream->data);
    mapfile::walk_kxb(source, layers);
    EXPECT_EQ(layers.seen, (std::vector<int>{7, 9}));
}

// The nth write to the stream fails, for each of the first six; whether it fails in add_point or
// in finish, feed must return LOOP_WRITE_FAILED and not some other stop.
TEST(ConversionLoop, WriteFailureIsReportedAsSuch) {
    for (int nth = 1; nth <= 6; ++nth) {
        SCOPED_TRACE(nth);
        LoopRun run;
        run.stream->fail_at[test::MemoryStream::WRITE] = nth;
        EXPECT_EQ(run.feed({{0, 0, true}, {0, 5}, {0, 10}, {10, 179.5}, {11, -179.5}}),
                  LOOP_WRITE_FAILED);
    }
}

}  // namespace
}  // namespace kx::conversion
