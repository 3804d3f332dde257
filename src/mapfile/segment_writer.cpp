// Appending records and point entries.
#include "mapfile/map_writer.h"
#include "mapfile/projection.h"

namespace kx::mapfile {

// allocate_node yields null rather than throwing when a cache node cannot be allocated.
MapWriter::MapWriter(Console& console)
    : allocate_node([] { return new (std::nothrow) CacheNode(); }), console_(console) {}

// Returns 1 after a failed write and 0 otherwise; on a region's first segment it writes the header
// record before the segment record.
std::int16_t MapWriter::begin_segment(std::int16_t region_number, std::int16_t type, double lon,
                                      double lat) {
    current_region = &region(region_number);
    RegionState& r = *current_region;
    // The header box is reset only here, so it keeps widening across segments until close_region
    // clears has_header.
    if (r.has_header == 0) {
        r.header_image.min_x = kEmptyMin;
        r.header_image.min_y = kEmptyMin;
        r.header_image.max_x = kEmptyMax;
        r.header_image.max_y = kEmptyMax;
        if (write_record(kHeaderType, 0, 0) == -2) return 1;
        r.has_header = 1;
    }
    // Both the record's box and the running segment box start from the empty markers that
    // write_projected and end_segment widen.
    r.segment_image.min_x = kEmptyMin;
    r.segment_image.min_y = kEmptyMin;
    r.segment_image.max_x = kEmptyMax;
    r.segment_image.max_y = kEmptyMax;
    segment_min_x = kEmptyMin;
    segment_max_x = kEmptyMax;
    segment_min_y = kEmptyMin;
    segment_max_y = kEmptyMax;

    const Origin origin = origin_of(lon, lat);
    begun_type = type;
    begun_origin_x = static_cast<std::int16_t>(origin.origin_x);
    begun_origin_y = static_cast<std::int16_t>(origin.origin_y);
    // A nonzero segment_offset marks a segment as open; end_segment does nothing while it is 0.
    segment_offset = write_record(type, begun_origin_x, begun_origin_y);
    if (segment_offset == -2) return 1;
    // These snapshots let leave_unfinished rewrite the header and segment records as they stood
    // right after this call.
    last_segment_offset = segment_offset;
    last_segment_record = r.segment_image;
    header_before_last_segment = r.header_image;
    // The origin in projected units, which write_projected subtracts from each point to get its
    // stored delta.
    segment_origin_x = wrap32(std::int64_t{origin.origin_x} * kOriginXMultiplier);
    segment_origin_y = wrap32(std::int64_t{origin.origin_y} * kOriginYMultiplier);
    return 0;
}

// Appends one record at the end of the file and returns its offset, or -2 after reporting the
// failure.
std::int32_t MapWriter::write_record(std::int16_t type, std::int16_t origin_x,
                                     std::int16_t origin_y) {
    RegionState& r = *current_region;
    OutputStream& file = *r.file;
    if (!file.seek_end()) {
        report_file_error(SEEK_ERROR);
        return -2;
    }
    const std::int64_t position = file.tell();
    if (position < 0) {  // a position we cannot know is as bad as a failed seek
        report_file_error(SEEK_ERROR);
        return -2;
    }
    // The limit is checked before anything is written, so a refused record leaves the file
    // unchanged.
    if (!within_size_limit(position + kRecordSize)) {
        report_file_error(WRITE_ERROR);
        return -2;
    }
    const auto offset = static_cast<std::int32_t>(position);

    if (type == kHeaderType) {
        MapRecord& h = r.header_image;
        h.type = kHeaderType;
        h.reserved = 0;
        h.length = kRecordSize;
        h.fixed_word_a() = kFixedWordA;
        h.fixed_word_b() = kFixedWordB;
        const RecordBytes bytes = encode_record(h);
        if (!file.write(bytes.data(), bytes.size())) {
            report_file_error(WRITE_ERROR);
            return -2;
        }
        r.file_end = position + kRecordSize;
        r.header_offset = offset;
        // Only the header goes to the cache; end_segment stores it again after rewriting it.
        cache_store(offset, bytes);
        return offset;
    }

    MapRecord& s = r.segment_image;
    s.type = static_cast<std::int8_t>(type);
    s.reserved = 0;
    s.length = kRecordSize;
    // For types 3, 4, 6 and 7, the segment image keeps whatever origin it already held.
    if (type != 3 && type != 4 && type != 6 && type != 7) {
        s.origin_x() = static_cast<std::uint16_t>(origin_x);
        s.origin_y() = static_cast<std::uint16_t>(origin_y);
    }
    const RecordBytes bytes = encode_record(s);
    if (!file.write(bytes.data(), bytes.size())) {
        report_file_error(WRITE_ERROR);
        return -2;
    }
    // file_end follows the end without another tell; write_projected checks its limit against it.
    r.file_end = position + kRecordSize;
    return offset;
}

std::int16_t MapWriter::write_point(std::int16_t region_number, double lon, double lat) {
    return write_projected(region_number, point_x(lon), point_y(lat));
}

// Writes at the current file position, which is the end after write_record or end_segment.
std::int16_t MapWriter::write_projected(std::int16_t region_number, std::int32_t x,
                                        std::int32_t y) {
    current_region = &region(region_number);
    RegionState& r = *current_region;
    // For example, x = 1000 with segment_origin_x = 400 gives dx = 600, which must pass
    // within_span to fit the 16-bit entry.
    const std::int32_t dx = wrap32(std::int64_t{x} - segment_origin_x);
    const std::int32_t dy = wrap32(std::int64_t{y} - segment_origin_y);
    if (!within_span(dx)) return LONGITUDE_OVERFLOW;
    if (!within_span(dy)) return LATITUDE_OVERFLOW;

    if (!within_size_limit(r.file_end + kPointSize)) {
        report_file_error(WRITE_ERROR);
        return POINT_FAILED;
    }
    std::uint8_t entry[kPointSize];
    encode_point(PointDelta{static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dy)}, entry);
    if (!r.file->write(entry, sizeof entry)) {
        report_file_error(WRITE_ERROR);
        return POINT_FAILED;
    }
    r.file_end += kPointSize;

    // The box widens only after a successful write, so a refused point never reaches the bounds
    // that end_segment records.
    if (x < segment_min_x) segment_min_x = x;
    if (x > segment_max_x) segment_max_x = x;
    if (y < segment_min_y) segment_min_y = y;
    if (y > segment_max_y) segment_max_y = y;
    return POINT_WRITTEN;
}

}  // namespace kx::mapfile
