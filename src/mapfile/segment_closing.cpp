// Finishing a segment: its record gets its length and box, and the header
// follows with the new end of the section and a widened box.
#include "mapfile/map_writer.h"
#include "mapfile/projection.h"

namespace kx::mapfile {

std::int16_t MapWriter::end_segment(std::int16_t region_number) {
    current_region = &region(region_number);
    RegionState& r = *current_region;
    if (r.has_header == 0) return 0;
    if (segment_offset == 0) return 0;

    OutputStream& file = *r.file;
    if (!file.seek_end()) {
        report_file_error(SEEK_ERROR);
        return 1;
    }
    const std::int64_t end = file.tell();
    if (end < 0) {
        report_file_error(SEEK_ERROR);
        return 1;
    }
    r.file_end = end;

    MapRecord& s = r.segment_image;
    s.min_x = segment_min_x;
    s.max_x = segment_max_x;
    s.min_y = segment_min_y;
    s.max_y = segment_max_y;
    s.length = wrap32(end - segment_offset);
    if (!file.seek_set(segment_offset)) {
        report_file_error(SEEK_ERROR);
        return 1;
    }
    const RecordBytes segment_bytes = encode_record(s);
    if (!file.write(segment_bytes.data(), segment_bytes.size())) {
        report_file_error(WRITE_ERROR);
        return 1;
    }

    if (read_record_at(r.header_offset) != 1) return 2;

    MapRecord& h = r.header_image;
    if (segment_min_x < h.min_x) h.min_x = segment_min_x;
    if (segment_max_x > h.max_x) h.max_x = segment_max_x;
    if (segment_min_y < h.min_y) h.min_y = segment_min_y;
    if (segment_max_y > h.max_y) h.max_y = segment_max_y;
    h.length = wrap32(end - r.header_offset);
    if (!file.seek_set(r.header_offset)) {
        report_file_error(SEEK_ERROR);
        return 1;
    }
    const RecordBytes header_bytes = encode_record(h);
    if (!file.write(header_bytes.data(), header_bytes.size())) {
        report_file_error(WRITE_ERROR);
        return 1;
    }
    cache_store(r.header_offset, header_bytes);
    if (!file.seek_end()) {
        report_file_error(SEEK_ERROR);
        return 1;
    }
    return 0;
}

std::int16_t MapWriter::leave_unfinished(std::int16_t region_number) {
    current_region = &region(region_number);
    RegionState& r = *current_region;
    if (r.has_header == 0) return 0;  // nothing written
    if (last_segment_offset == 0) {
        // Only the header reached the file: the segment that was being begun
        // follows it, without points.
        return write_record(begun_type, begun_origin_x, begun_origin_y) == -2 ? 1 : 0;
    }
    // The header first: on its own it already stops counting the segment,
    // which leaves the file partial should the second write fail.
    OutputStream& file = *r.file;
    const RecordBytes header_bytes = encode_record(header_before_last_segment);
    const RecordBytes segment_bytes = encode_record(last_segment_record);
    if (!file.seek_set(r.header_offset)) {
        report_file_error(SEEK_ERROR);
        return 1;
    }
    if (!file.write(header_bytes.data(), header_bytes.size())) {
        report_file_error(WRITE_ERROR);
        return 1;
    }
    if (!file.seek_set(last_segment_offset)) {
        report_file_error(SEEK_ERROR);
        return 1;
    }
    if (!file.write(segment_bytes.data(), segment_bytes.size())) {
        report_file_error(WRITE_ERROR);
        return 1;
    }
    return 0;
}

std::int16_t MapWriter::close_region(std::int16_t region_number) {
    current_region = &region(region_number);
    const std::int16_t result = end_segment(region_number);
    current_region->has_header = 0;
    return result;
}

}  // namespace kx::mapfile
