/*
 * Writes the two human views as visitor callbacks over a kxb walk. Listing prints each section
 * header with its box, in units and, for an ordered box, in degrees; then a line per segment and
 * each problem as the walk reports it; finish adds the totals and the verdict. Listing remembers
 * where the current section ends so that its segment lines can say which ones lie past the
 * header's length. PointList writes each point as latitude then longitude in degrees, with a blank
 * line between segments.
 */
#include "kxbdump/listing.h"

#include <string>

#include "kxbdump/units.h"
#include "kxbdump/verdict.h"

namespace kx::kxbdump {
namespace {

using mapfile::kEmptyMax;
using mapfile::kEmptyMin;
using mapfile::MapRecord;

// The sentinel box has every minimum at kEmptyMin and every maximum at kEmptyMax; it is printed as
// "box empty" instead of as numbers.
bool empty_box(const MapRecord& r) {
    return r.min_x == kEmptyMin && r.max_x == kEmptyMax && r.min_y == kEmptyMin &&
           r.max_y == kEmptyMax;
}

std::string box_text(const MapRecord& r) {
    if (empty_box(r)) return "box empty";
    return format("box x %d..%d, y %d..%d", r.min_x, r.max_x, r.min_y, r.max_y);
}

}  // namespace

void Listing::on_header(std::int64_t offset, const MapRecord& h) {
    // A header at offset 0 with length 500 sets the end to 500, so a segment starting at 500 or
    // later is marked as not counted in the header.
    section_end_ = offset + h.length;
    out_.printf("section at %lld: length %d, map id %u, zoom %u..%u\n",
                static_cast<long long>(offset), h.length, h.map_id(), h.min_zoom(), h.max_zoom());
    std::string box = "  " + box_text(h);
    // Degrees are added only for an ordered, non-empty box; an inverted one is listed in units
    // alone.
    if (!empty_box(h) && h.min_x <= h.max_x && h.min_y <= h.max_y) {
        box += " (lon " + degrees_text(longitude_of(h.min_x)) + ".." +
               degrees_text(longitude_of(h.max_x)) + ", lat " + degrees_text(latitude_of(h.min_y)) +
               ".." + degrees_text(latitude_of(h.max_y)) + ")";
    }
    out_.write(box + "\n");
}

void Listing::on_segment_begin(std::int64_t offset, const MapRecord& s, std::int64_t points,
                               bool unfinished) {
    // The origin words are printed as signed 16-bit values, so a word of 65535 shows as -1.
    std::string line =
        format("  segment at %lld: type %d, layer %u, origin %d %d, ",
               static_cast<long long>(offset), s.type, s.layer(),
               static_cast<std::int16_t>(s.origin_x()), static_cast<std::int16_t>(s.origin_y()));
    line += count_text(points, "point") + ", " + box_text(s);
    // A segment gets at most one remark, and being unfinished takes precedence over lying past the
    // header's length.
    if (unfinished) {
        line += ", unfinished";
    } else if (offset >= section_end_) {
        line += ", not counted in the header";
    }
    out_.write(line + "\n");
}

void Listing::on_problem(const mapfile::KxbProblem& p) {
    out_.printf("problem at offset %lld: %s\n", static_cast<long long>(p.offset),
                p.message.c_str());
}

void Listing::finish(const mapfile::KxbSummary& s) {
    out_.printf("total: %lld bytes, %s\n", static_cast<long long>(s.file_size),
                totals_text(s).c_str());
    out_.write(verdict_text(s) + "\n");
}

void PointList::on_segment_begin(std::int64_t, const MapRecord&, std::int64_t, bool) {
    // The blank line goes before every segment except the first, so it separates segments and
    // never trails the list.
    if (!first_segment_) out_.write("\n");
    first_segment_ = false;
}

void PointList::on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) {
    // There is room for two degree texts and a separator and a newline, because put_degrees writes
    // at most kDegreesChars characters each time.
    char line[2 * kDegreesChars + 2];
    char* p = put_degrees(line, latitude_of(y));
    *p++ = ' ';
    p = put_degrees(p, longitude_of(x));
    *p++ = '\n';
    out_.write(std::string_view(line, static_cast<std::size_t>(p - line)));
}

}  // namespace kx::kxbdump
