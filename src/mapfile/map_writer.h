// The map file writer: segment records and point entries, segment closing
// with the header update, the record cache and the file error messages.
// All of its state lives in one MapWriter, so a test can start afresh.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mapfile/map_record.h"
#include "mapfile/region.h"
#include "platform/console.h"

namespace kx::mapfile {

enum FileError : std::int16_t { LOST_SYNC = 0, READ_ERROR = 1, WRITE_ERROR = 2, SEEK_ERROR = 3 };

// Results of write_point.
enum WritePointResult : std::int16_t {
    POINT_WRITTEN = 0,
    POINT_FAILED = 1,
    LONGITUDE_OVERFLOW = 2,
    LATITUDE_OVERFLOW = 3,
};

// Offsets and lengths in the format are signed 32-bit.
constexpr std::int64_t kMaxFileSize = 2147483647;

class MapWriter {
  public:
    static constexpr int kRegionCount = 4;

    explicit MapWriter(Console& console);

    // Segment writer.
    std::int16_t begin_segment(std::int16_t region, std::int16_t type, double lon, double lat);
    std::int16_t write_point(std::int16_t region, double lon, double lat);
    // The same for a point already projected: x = point_x(lon), y = point_y(lat).
    std::int16_t write_projected(std::int16_t region, std::int32_t x, std::int32_t y);
    std::int32_t write_record(std::int16_t type, std::int16_t origin_x, std::int16_t origin_y);

    // Segment closing and header update.
    std::int16_t end_segment(std::int16_t region);
    std::int16_t close_region(std::int16_t region);
    // After a failure, the last thing written: leaves the file as a stopped
    // conversion does, ending in an unfinished segment (length 32, the empty
    // box) that the header does not count, so that it never passes for a
    // whole map. 0 done, also when nothing was written; 1 a seek or write
    // failed (reported).
    std::int16_t leave_unfinished(std::int16_t region);

    // Record cache.
    std::int16_t cache_lookup(std::int32_t offset, RecordBytes& destination);
    void cache_store(std::int32_t offset, const RecordBytes& source);
    std::int16_t read_record_at(std::int32_t offset);

    // File error reporting.
    void report_file_error(std::int16_t kind);
    void print_message(std::string_view text);

    RegionState& region(int n) { return region_table[static_cast<std::size_t>(n)]; }

    std::array<RegionState, kRegionCount> region_table;
    RegionState* current_region = nullptr;

    // Writer state: one open segment at a time for the whole writer.
    std::int32_t segment_offset = 0;
    std::int32_t segment_origin_x = 0;
    std::int32_t segment_origin_y = 0;
    std::int32_t segment_min_x = 0;
    std::int32_t segment_max_x = 0;
    std::int32_t segment_min_y = 0;
    std::int32_t segment_max_y = 0;

    // The last segment record that reached the stream, as first written, and
    // the header as it stood then; the segment being begun before its record
    // was written. What leave_unfinished puts back.
    std::int32_t last_segment_offset = 0;
    MapRecord last_segment_record{};
    MapRecord header_before_last_segment{};
    std::int16_t begun_type = 0;
    std::int16_t begun_origin_x = 0;
    std::int16_t begun_origin_y = 0;

    std::int16_t allocation_count = 0;
    std::string message_buffer;
    // A file failure was reported: the file may end anywhere.
    bool file_error_reported = false;

    // The writer never lets a file grow past this size (tests lower it).
    std::int64_t max_file_size = kMaxFileSize;
    // Node allocation, replaceable so that tests can make it fail; null means failure.
    std::function<CacheNode*()> allocate_node;

  private:
    bool within_size_limit(std::int64_t end) const { return end <= max_file_size; }

    Console& console_;
};

}  // namespace kx::mapfile
