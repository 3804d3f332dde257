/*
 * A gtest fixture that runs a MapWriter against in-memory streams so each test can read back the
 * exact bytes written. The constructor attaches region 0. segment drives begin_segment and
 * write_point in the converter's order, and bytes and record_at read each file through the
 * pointers kept in streams.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "mapfile/kxb_check.h"
#include "mapfile/map_writer.h"
#include "support/memory_stream.h"

namespace kx::mapfile {

// A writer on region 0 over an in-memory file named map.kxb.
class WriterTest : public ::testing::Test {
  public:
    WriterTest() : writer(console) { attach(0); }

    // The writer owns the stream, and streams keeps only a plain pointer to it. current_region is
    // set to region 0 whichever region is attached.
    test::MemoryStream& attach(int region) {
        auto stream = std::make_unique<test::MemoryStream>();
        streams[region] = stream.get();
        writer.region(region).file = std::move(stream);
        writer.region(region).file_name = "map.kxb";
        writer.current_region = &writer.region(0);
        return *streams[region];
    }

    // Begins a segment the way the converter does and writes its points.
    void segment(std::initializer_list<std::pair<double, double>> lon_lat, int region = 0) {
        // The first pair is both the segment's start and its first written point, because the loop
        // below writes every pair.
        auto it = lon_lat.begin();
        writer.region(region).segment_image.marker_word() = 0xFFFF;
        // An ASSERT in this void helper returns only from the helper, so the calling test goes on
        // after a failure here.
        ASSERT_EQ(writer.begin_segment(static_cast<std::int16_t>(region), 2, it->first, it->second),
                  0);
        for (const auto& [lon, lat] : lon_lat)
            ASSERT_EQ(writer.write_point(static_cast<std::int16_t>(region), lon, lat), 0);
    }

    // decode_record reads straight from the buffer, so offset must be the start of a record that
    // has been written in full.
    MapRecord record_at(std::size_t offset, int region = 0) const {
        return decode_record(streams[region]->data.data() + offset);
    }
    const std::vector<std::uint8_t>& bytes(int region = 0) const { return streams[region]->data; }

    StringConsole console;
    MapWriter writer;
    test::MemoryStream* streams[MapWriter::kRegionCount] = {};
};

}  // namespace kx::mapfile
