// Hand-made kxb files for the tests, and kxbdump run in-process on them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kxbdump/kxbdump.h"
#include "mapfile/kxb_check.h"
#include "mapfile/map_record.h"

namespace kx::kxbdump::test {

using Bytes = std::vector<std::uint8_t>;

// A bounding box in point units; the field order min_x, max_x, min_y, max_y is the order that the
// brace initialisers below rely on.
struct Box {
    std::int32_t min_x, max_x, min_y, max_y;
};
// The box of no points: make_section folds each point into it with std::min and std::max, and
// unfinished_segment writes it unchanged as the unfinished segment's box.
constexpr Box kEmptyBox{mapfile::kEmptyMin, mapfile::kEmptyMax, mapfile::kEmptyMin,
                        mapfile::kEmptyMax};

// One segment to be written: the origin words, the point deltas from them, the layer and
// optionally a box to write instead of the one computed from the points.
struct SegmentPlan {
    std::int16_t origin_x = 0;
    std::int16_t origin_y = 0;
    std::vector<mapfile::PointDelta> points;
    std::uint16_t layer = 0;
    std::optional<Box> box = {};  // the box of the points when not given
};

// One section as the converter finishes it: lengths, the segments' boxes
// from their points and the header's box from the segments'.
inline Bytes make_section(const std::vector<SegmentPlan>& segments, std::uint16_t map_id = 0,
                          std::uint16_t min_zoom = 0, std::uint16_t max_zoom = 0) {
    mapfile::MapRecord header;
    header.type = mapfile::kHeaderType;
    header.fixed_word_a() = mapfile::kFixedWordA;
    header.fixed_word_b() = mapfile::kFixedWordB;
    header.map_id() = map_id;
    header.min_zoom() = min_zoom;
    header.max_zoom() = max_zoom;
    Box all = kEmptyBox;
    Bytes body;
    for (const SegmentPlan& plan : segments) {
        mapfile::MapRecord s;
        s.type = 2;
        // The record's own 32 bytes plus 4 bytes for each point entry, so three points give 44.
        s.length = 32 + 4 * static_cast<std::int32_t>(plan.points.size());
        // The cast keeps the bit pattern, so an origin of -180 is stored as 0xFF4C and reads back
        // as -180 when cast to int16.
        s.origin_x() = static_cast<std::uint16_t>(plan.origin_x);
        s.origin_y() = static_cast<std::uint16_t>(plan.origin_y);
        s.marker_word() = 0xFFFF;
        s.layer() = plan.layer;
        Box box = kEmptyBox;
        for (const auto& p : plan.points) {
            // Absolute point units: the x origin counts 3600 units and the y origin 1000, so
            // origin (10, 10) with delta (5, 5) lands at (36005, 10005).
            const std::int32_t x = plan.origin_x * 3600 + p.dx, y = plan.origin_y * 1000 + p.dy;
            box = {std::min(box.min_x, x), std::max(box.max_x, x), std::min(box.min_y, y),
                   std::max(box.max_y, y)};
        }
        // A given box replaces the computed one, so a test can write a box that disagrees with the
        // points.
        if (plan.box) box = *plan.box;
        s.min_x = box.min_x, s.max_x = box.max_x, s.min_y = box.min_y, s.max_y = box.max_y;
        // The header's box grows by each segment's written box, overridden ones included.
        all = {std::min(all.min_x, box.min_x), std::max(all.max_x, box.max_x),
               std::min(all.min_y, box.min_y), std::max(all.max_y, box.max_y)};
        const auto record = mapfile::encode_record(s);
        body.insert(body.end(), record.begin(), record.end());
        for (const auto& p : plan.points) {
            std::uint8_t entry[4];
            mapfile::encode_point(p, entry);
            body.insert(body.end(), entry, entry + 4);
        }
    }
    // The header's length covers its own record plus every segment record and entry that follows
    // it.
    header.length = 32 + static_cast<std::int32_t>(body.size());
    header.min_x = all.min_x, header.max_x = all.max_x;
    header.min_y = all.min_y, header.max_y = all.max_y;
    // The header is encoded only now, because its length and box depend on the body, but it is
    // still placed first in the bytes.
    const auto record = mapfile::encode_record(header);
    Bytes bytes(record.size() + body.size());
    std::copy(record.begin(), record.end(), bytes.begin());
    // The body starts right after the header, at offset 32, the size of one record.
    std::copy(body.begin(), body.end(), bytes.begin() + 32);
    return bytes;
}

// A segment record as first written and never finished: length 32, the
// empty box; then its entries.
inline Bytes unfinished_segment(std::int16_t origin_x, std::int16_t origin_y,
                                const std::vector<mapfile::PointDelta>& points) {
    // No points and the empty box, so the written record has length 32.
    SegmentPlan plan{origin_x, origin_y, {}, 0, kEmptyBox};
    Bytes bytes = make_section({plan});
    // Dropping the header leaves only the segment record; the entries appended next are not
    // counted in its length.
    bytes.erase(bytes.begin(), bytes.begin() + 32);  // the segment alone
    for (const auto& p : points) {
        std::uint8_t entry[4];
        mapfile::encode_point(p, entry);
        bytes.insert(bytes.end(), entry, entry + 4);
    }
    return bytes;
}

// Concatenates two byte strings; the left operand is taken by value and extended.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Overwrites two bytes in little-endian order at offset at, which must already lie within b.
inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    mapfile::put_le16(&b[at], v);
}
// Writes the value's 32-bit pattern in little-endian order, so negative values are stored as two's
// complement.
inline void put32(Bytes& b, std::size_t at, std::int32_t v) {
    mapfile::put_le32(&b[at], static_cast<std::uint32_t>(v));
}

// The one-point example of the format, byte for byte: longitude 0.5,
// latitude 45.0.
inline const Bytes kExample = {
    0x01, 0x00, 0x44, 0x00, 0x00, 0x00, 0x08, 0x07, 0x00, 0x00, 0x08, 0x07, 0x00, 0x00,
    0x49, 0x58, 0x01, 0x00, 0x49, 0x58, 0x01, 0x00, 0xb0, 0xbb, 0x04, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x24, 0x00, 0x00, 0x00, 0x08, 0x07, 0x00, 0x00,
    0x08, 0x07, 0x00, 0x00, 0x49, 0x58, 0x01, 0x00, 0x49, 0x58, 0x01, 0x00, 0x01, 0x00,
    0x58, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xf8, 0xf8, 0x89, 0x00};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs kxbdump with args over in-memory files; a name not among them cannot be opened.
inline Outcome run_dump(std::vector<std::string> args, const std::map<std::string, Bytes>& files) {
    // Both consoles capture the program's output as text, and Outcome returns it.
    StringConsole out, err;
    Platform platform{out, err,
                      [&files](const std::string& path,
                               std::string& error) -> std::unique_ptr<mapfile::ByteSource> {
                          // The opener looks the path up in files, which it holds by reference, so
                          // the map must outlive the run; a hit is served from memory.
                          const auto it = files.find(path);
                          if (it == files.end()) {
                              error = "No such file or directory";
                              return nullptr;
                          }
                          return std::make_unique<mapfile::MemorySource>(it->second);
                      }};
    // Adds the program name as argv[0]; argc counts the arguments but not the null that ends argv.
    args.insert(args.begin(), "kxbdump");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int status = run_kxbdump(static_cast<int>(args.size()), argv.data(), platform);
    return {status, out.text, err.text};
}

// The usual case: one file named map.kxb, the name the tests pass on the command line.
inline Outcome run_dump(std::vector<std::string> args, const Bytes& map) {
    return run_dump(std::move(args), std::map<std::string, Bytes>{{"map.kxb", map}});
}

}  // namespace kx::kxbdump::test
