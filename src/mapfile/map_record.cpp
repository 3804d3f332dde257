#include "mapfile/map_record.h"

#include <type_traits>

namespace kx::mapfile {

// Reads one field as a value of its own: the compiler would otherwise read
// neighbouring fields that the caller has just set one by one with a single
// wider load, which stalls the processor until those stores are done. The
// empty asm only hides where the value came from; it emits nothing.
template <typename T>
inline std::uint64_t field(T value) {
    auto v = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    asm("" : "+r"(v));
    return v;
}

// Assembled as four little-endian 64-bit words from the fields one by one.
RecordBytes encode_record(const MapRecord& r) {
    const std::uint64_t min_x = field(r.min_x);
    const std::uint64_t min_y = field(r.min_y);
    const std::uint64_t words[4] = {
        field(r.type) | (field(r.reserved) << 8) | (field(r.length) << 16) | (min_x << 48),
        (min_x >> 16) | (field(r.max_x) << 16) | (min_y << 48),
        (min_y >> 16) | (field(r.max_y) << 16) | (field(r.tail[0]) << 48),
        field(r.tail[1]) | (field(r.tail[2]) << 16) | (field(r.tail[3]) << 32) |
            (field(r.tail[4]) << 48),
    };
    RecordBytes b;
    if constexpr (std::endian::native == std::endian::little) {
        // Two 16-byte stores, as the record is then copied 16 bytes at a time.
        using Pair = std::uint64_t __attribute__((vector_size(16)));
        const Pair low = {words[0], words[1]};
        const Pair high = {words[2], words[3]};
        std::memcpy(b.data(), &low, sizeof low);
        std::memcpy(b.data() + 16, &high, sizeof high);
    } else {
        for (int i = 0; i < 4; ++i) put_le64(&b[static_cast<std::size_t>(8 * i)], words[i]);
    }
    return b;
}

MapRecord decode_record(const std::uint8_t* b) {
    MapRecord r;
    decode_record_into(b, r);
    return r;
}

void decode_record_into(const std::uint8_t* b, MapRecord& r) {
    r.type = static_cast<std::int8_t>(b[0]);
    r.reserved = b[1];
    r.length = static_cast<std::int32_t>(get_le32(&b[2]));
    r.min_x = static_cast<std::int32_t>(get_le32(&b[6]));
    r.max_x = static_cast<std::int32_t>(get_le32(&b[10]));
    r.min_y = static_cast<std::int32_t>(get_le32(&b[14]));
    r.max_y = static_cast<std::int32_t>(get_le32(&b[18]));
    for (std::size_t i = 0; i < r.tail.size(); ++i) r.tail[i] = get_le16(&b[22 + 2 * i]);
}

}  // namespace kx::mapfile
