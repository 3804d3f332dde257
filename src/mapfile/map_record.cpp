#include "mapfile/map_record.h"

namespace kx::mapfile {

RecordBytes encode_record(const MapRecord& r) {
    RecordBytes b{};
    b[0] = static_cast<std::uint8_t>(r.type);
    b[1] = r.reserved;
    put_le32(&b[2], static_cast<std::uint32_t>(r.length));
    put_le32(&b[6], static_cast<std::uint32_t>(r.min_x));
    put_le32(&b[10], static_cast<std::uint32_t>(r.max_x));
    put_le32(&b[14], static_cast<std::uint32_t>(r.min_y));
    put_le32(&b[18], static_cast<std::uint32_t>(r.max_y));
    for (std::size_t i = 0; i < r.tail.size(); ++i) put_le16(&b[22 + 2 * i], r.tail[i]);
    return b;
}

MapRecord decode_record(const std::uint8_t* b) {
    MapRecord r;
    r.type = static_cast<std::int8_t>(b[0]);
    r.reserved = b[1];
    r.length = static_cast<std::int32_t>(get_le32(&b[2]));
    r.min_x = static_cast<std::int32_t>(get_le32(&b[6]));
    r.max_x = static_cast<std::int32_t>(get_le32(&b[10]));
    r.min_y = static_cast<std::int32_t>(get_le32(&b[14]));
    r.max_y = static_cast<std::int32_t>(get_le32(&b[18]));
    for (std::size_t i = 0; i < r.tail.size(); ++i) r.tail[i] = get_le16(&b[22 + 2 * i]);
    return r;
}

void encode_point(const PointDelta& p, std::uint8_t* out) {
    put_le16(out, static_cast<std::uint16_t>(p.dx));
    put_le16(out + 2, static_cast<std::uint16_t>(p.dy));
}

PointDelta decode_point(const std::uint8_t* b) {
    return PointDelta{static_cast<std::int16_t>(get_le16(b)),
                      static_cast<std::int16_t>(get_le16(b + 2))};
}

}  // namespace kx::mapfile
