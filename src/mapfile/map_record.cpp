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

}  // namespace kx::mapfile
