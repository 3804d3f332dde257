// Per-region output state: one output map file with its own header record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mapfile/map_record.h"
#include "platform/files.h"

namespace kx::mapfile {

// One cached record, keyed by its file offset.
struct CacheNode {
    std::int32_t offset = 0;
    CacheNode* next = nullptr;
    RecordBytes record{};
};

struct RegionState {
    RegionState() = default;
    ~RegionState();
    RegionState(const RegionState&) = delete;
    RegionState& operator=(const RegionState&) = delete;

    std::unique_ptr<OutputStream> file;
    std::string file_name;
    std::int16_t has_header = 0;
    std::int32_t header_offset = 0;
    MapRecord header_image{};
    MapRecord segment_image{};
    CacheNode* cache_head = nullptr;
    CacheNode* cache_cursor = nullptr;
    CacheNode* cache_tail = nullptr;
    // Where the file ends after the last successful append; lets the writer
    // keep the file within the format's signed 32-bit offsets without asking
    // the stream on every point.
    std::int64_t file_end = 0;
};

}  // namespace kx::mapfile
