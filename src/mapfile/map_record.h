// The kxb file's records and point entries, and their little-endian byte
// layout. Records are encoded field by field, never copied as a struct.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kx::mapfile {

constexpr int kRecordSize = 32;
constexpr int kPointSize = 4;
using RecordBytes = std::array<std::uint8_t, kRecordSize>;

// A bounding box that covers no points yet.
constexpr std::int32_t kEmptyMin = 0x7FFFFFFF;
constexpr std::int32_t kEmptyMax = -2147483647;  // 0x80000001

constexpr std::uint16_t kFixedWordA = 0xBBB0;
constexpr std::uint16_t kFixedWordB = 4;
constexpr std::int8_t kHeaderType = 1;

// Type bytes 2..7 are segment records; 1 is a header; anything else is not a record.
constexpr bool is_segment_type(int type) {
    return type >= 2 && type <= 7;
}
constexpr bool is_record_type(int type) {
    return type >= 1 && type <= 7;
}

// The 32-byte record. The 10-byte tail holds five 16-bit words whose names
// depend on the record type: header (fixed_word_a, fixed_word_b, map_id,
// min_zoom, max_zoom) or segment (origin_x, origin_y, marker_word, layer, spare).
struct MapRecord {
    std::int8_t type = 0;
    std::uint8_t reserved = 0;
    std::int32_t length = 0;
    std::int32_t min_x = 0;
    std::int32_t max_x = 0;
    std::int32_t min_y = 0;
    std::int32_t max_y = 0;
    std::array<std::uint16_t, 5> tail{};

    std::uint16_t& fixed_word_a() { return tail[0]; }
    std::uint16_t fixed_word_a() const { return tail[0]; }
    std::uint16_t& fixed_word_b() { return tail[1]; }
    std::uint16_t fixed_word_b() const { return tail[1]; }
    std::uint16_t& map_id() { return tail[2]; }
    std::uint16_t map_id() const { return tail[2]; }
    std::uint16_t& min_zoom() { return tail[3]; }
    std::uint16_t min_zoom() const { return tail[3]; }
    std::uint16_t& max_zoom() { return tail[4]; }
    std::uint16_t max_zoom() const { return tail[4]; }

    std::uint16_t& origin_x() { return tail[0]; }
    std::uint16_t origin_x() const { return tail[0]; }
    std::uint16_t& origin_y() { return tail[1]; }
    std::uint16_t origin_y() const { return tail[1]; }
    std::uint16_t& marker_word() { return tail[2]; }
    std::uint16_t marker_word() const { return tail[2]; }
    std::uint16_t& layer() { return tail[3]; }
    std::uint16_t layer() const { return tail[3]; }
    std::uint16_t& spare() { return tail[4]; }
    std::uint16_t spare() const { return tail[4]; }

    bool operator==(const MapRecord&) const = default;
};

struct PointDelta {
    std::int16_t dx = 0;
    std::int16_t dy = 0;
    bool operator==(const PointDelta&) const = default;
};

RecordBytes encode_record(const MapRecord& record);
MapRecord decode_record(const std::uint8_t* bytes);  // reads 32 bytes
// The same into a record in place: a record returned and then copied as a
// whole is read back in wider pieces than it was written, which stalls.
void decode_record_into(const std::uint8_t* bytes, MapRecord& record);

// Little-endian field access, shared by the record and point codecs. On a
// little-endian machine a field is one store (byte stores are not merged
// into it across the record, which made a record cost some 200 instructions).
inline void put_le16(std::uint8_t* p, std::uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    }
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
inline void put_le64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
inline std::uint16_t get_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Point entries are written once per point: kept inline.
// One 32-bit store: two 16-bit ones that the stream then copies as a whole
// would stall the processor on every point.
inline void encode_point(const PointDelta& p, std::uint8_t* out) {  // writes 4 bytes
    put_le32(out, static_cast<std::uint32_t>(static_cast<std::uint16_t>(p.dx)) |
                      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(p.dy)) << 16));
}
inline PointDelta decode_point(const std::uint8_t* b) {
    return PointDelta{static_cast<std::int16_t>(get_le16(b)),
                      static_cast<std::int16_t>(get_le16(b + 2))};
}

}  // namespace kx::mapfile
