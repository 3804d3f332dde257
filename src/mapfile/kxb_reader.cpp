/*
 * Supplies the bytes of a kxb file and decodes them step by step. MemorySource and WindowedSource
 * answer positioned reads; the windowed one refills a single buffer, so small front-to-back reads
 * cost about one direct read per window. KxbReader is a state machine over start, in_section,
 * in_segment, trailing, after_trailing, done and stopped. Each call of next_section, next_segment
 * or next_point moves pos_ or the point index, checks the format's rules and queues problems with
 * their offsets. A problem that loses the position calls stop(), after which every step returns
 * false. Point boxes are built per segment, record boxes per section, and both are compared with
 * the stored boxes at each end.
 */
#include "mapfile/kxb_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "mapfile/projection.h"
#include "platform/console.h"

namespace kx::mapfile {

std::int64_t MemorySource::read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
    const auto size = static_cast<std::int64_t>(bytes_.size());
    // An offset exactly at the end is valid and yields 0; past the end is an error. Reads are
    // clipped, e.g. size 100, offset 90, n 32 returns 10.
    if (offset < 0 || offset > size) return -1;
    const std::int64_t count = std::min(n, size - offset);
    if (count > 0) std::memcpy(out, bytes_.data() + offset, static_cast<std::size_t>(count));
    return count;
}

std::unique_ptr<FileSource> FileSource::open(const std::string& path, std::string& error,
                                             std::size_t window) {
    // Opened without waiting: a FIFO or a device would otherwise block the
    // open (or the first read) before it could be refused below.
    int fd = -1;
    do {
        // Retried while a signal interrupts the open.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Only regular files pass, which also makes st_size the byte count that reads are clipped to.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<std::int64_t>(st.st_size),
                                                      std::max<std::size_t>(window, 1)));
}

WindowedSource::WindowedSource(std::int64_t size, std::size_t window)
    : size_(size), window_(std::max<std::size_t>(window, 1)) {}

FileSource::FileSource(int fd, std::int64_t size, std::size_t window)
    : WindowedSource(size, window), fd_(fd) {}

FileSource::~FileSource() {
    ::close(fd_);
}

std::int64_t FileSource::read_direct(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
    std::int64_t done = 0;
    // pread may return fewer bytes than asked; the loop goes on until n is reached, the file ends
    // (0) or an error other than EINTR occurs.
    while (done < n) {
        const ssize_t got = ::pread(fd_, out + done, static_cast<std::size_t>(n - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::int64_t WindowedSource::read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
    // After the range checks, n is clipped to the bytes left, so a read ending at the file's end
    // is short but not an error.
    if (size_ < 0 || offset < 0 || offset > size_ || n < 0) return -1;
    n = std::min(n, size_ - offset);
    if (n == 0) return 0;
    const auto window = static_cast<std::int64_t>(window_.size());
    // A read at least as large as the window could not fit in it; it goes straight to the file and
    // leaves the window as it was.
    if (n >= window) return read_direct(offset, out, n);
    // The reader goes front to back in small pieces: serve them from the window.
    if (offset < window_offset_ || offset + n > window_offset_ + window_count_) {
        // Cleared first, so a failed refill leaves an empty window rather than new or partial
        // bytes claimed for the old offset.
        window_count_ = 0;
        const std::int64_t got =
            read_direct(offset, window_.data(), std::min(window, size_ - offset));
        if (got < 0) return -1;
        window_offset_ = offset;
        window_count_ = got;
    }
    // Short only when the refill itself came back short, because the file shrank; read_bytes then
    // reports it.
    const std::int64_t count = std::min(n, window_offset_ + window_count_ - offset);
    std::memcpy(out, window_.data() + (offset - window_offset_), static_cast<std::size_t>(count));
    return count;
}

namespace {

constexpr const char* kEmptyBoxText = "x 2147483647..-2147483647, y 2147483647..-2147483647";
constexpr std::uint16_t kMaxLayer = 255;

std::string box_text(std::int32_t min_x, std::int32_t max_x, std::int32_t min_y,
                     std::int32_t max_y) {
    return format("x %d..%d, y %d..%d", min_x, max_x, min_y, max_y);
}
std::string box_text(const MapRecord& r) {
    return box_text(r.min_x, r.max_x, r.min_y, r.max_y);
}

}  // namespace

// The least and greatest offsets of n point entries as stored. Four
// entries (eight 16-bit words, x at the even ones) a step in vector lanes:
// a check that looks at every point of a file costs about one instruction
// a point.
struct OffsetRange {
    // Each field starts at the far extreme, so the first entry replaces it.
    std::int16_t min_dx = INT16_MAX, max_dx = INT16_MIN, min_dy = INT16_MAX, max_dy = INT16_MIN;
};
using Lanes = std::int16_t __attribute__((vector_size(16)));
OffsetRange offset_range(const std::uint8_t* entries, std::int64_t n) {
    Lanes lo, hi;
    // Every lane starts at the identity of its fold: the largest value for minima, the smallest
    // for maxima.
    for (int j = 0; j < 8; ++j) lo[j] = INT16_MAX, hi[j] = INT16_MIN;
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4, entries += 4 * kPointSize) {
        Lanes v;
        // On a little-endian host the stored bytes already are the lane values; otherwise each
        // word is assembled from its two bytes.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, entries, sizeof v);
        } else {
            for (int j = 0; j < 8; ++j) v[j] = static_cast<std::int16_t>(get_le16(entries + 2 * j));
        }
        // Lane-wise comparisons yield masks, and the selects keep a running minimum and maximum
        // per lane.
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    OffsetRange r;
    auto add = [&r](std::int16_t min_dx, std::int16_t max_dx, std::int16_t min_dy,
                    std::int16_t max_dy) {
        r.min_dx = std::min(r.min_dx, min_dx);
        r.max_dx = std::max(r.max_dx, max_dx);
        r.min_dy = std::min(r.min_dy, min_dy);
        r.max_dy = std::max(r.max_dy, max_dy);
    };
    // Folds the four x lanes and four y lanes into one range. When n is below 4 the lanes keep
    // their extremes and change nothing.
    for (int j = 0; j < 8; j += 2) add(lo[j], hi[j], lo[j + 1], hi[j + 1]);
    // The last n mod 4 entries are decoded one by one, e.g. n 10 takes two vector steps here and
    // two entries in this loop.
    for (; i < n; ++i, entries += kPointSize) {
        const PointDelta d = decode_point(entries);
        add(d.dx, d.dx, d.dy, d.dy);
    }
    return r;
}

// Branches rather than four minima and maxima: a point nearly always lies
// inside the box so far, and each field is then left alone (no store, and
// nothing for the compiler to pack into vector registers).
void KxbReader::Box::add_point(std::int32_t x, std::int32_t y) {
    if (x < min_x) min_x = x;
    if (x > max_x) max_x = x;
    if (y < min_y) min_y = y;
    if (y > max_y) max_y = y;
}
void KxbReader::Box::add_box(const MapRecord& r) {
    // Widens by a stored record's box: this is how the section box is built from its segments'
    // records.
    min_x = std::min(min_x, r.min_x);
    max_x = std::max(max_x, r.max_x);
    min_y = std::min(min_y, r.min_y);
    max_y = std::max(max_y, r.max_y);
}
bool KxbReader::Box::matches(const MapRecord& r) const {
    return r.min_x == min_x && r.max_x == max_x && r.min_y == min_y && r.max_y == max_y;
}
bool KxbReader::Box::empty() const {
    // True while every field still holds its starting value, i.e. nothing has widened the box.
    return min_x == kEmptyMin && max_x == kEmptyMax && min_y == kEmptyMin && max_y == kEmptyMax;
}

KxbReader::KxbReader(ByteSource& source) : source_(source) {
    // A negative size means the source could not be measured; the reader then stops before it
    // reads anything.
    summary_.file_size = source_.size();
    if (summary_.file_size < 0) {
        summary_.read_failed = true;
        problem(0, "cannot read the file");
        stop();
    }
}

std::vector<KxbProblem> KxbReader::take_problems() {
    std::vector<KxbProblem> taken;
    // The swap empties the queue, so the next call returns only problems found after this one.
    taken.swap(problems_);
    return taken;
}

void KxbReader::problem(std::int64_t offset, std::string message) {
    // The count lives in the summary, so it survives take_problems emptying the queue.
    ++summary_.problems;
    problems_.push_back(KxbProblem{offset, std::move(message)});
}

bool KxbReader::read_bytes(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
    const std::int64_t got = source_.read_at(offset, out, n);
    // Callers ask only for bytes within the measured size, so any shortfall means the file shrank
    // or the read failed.
    if (got == n) return true;
    summary_.read_failed = true;
    problem(offset,
            got < 0 ? "read error" : "the file ended before its size: it changed while being read");
    return false;
}

bool KxbReader::read_record(std::int64_t offset, MapRecord& record) {
    // Checked against the size before reading, so a truncated tail gets its own message giving the
    // bytes left.
    if (size() - offset < kRecordSize) {
        problem(offset, format("file ends inside a record (%lld bytes left)",
                               static_cast<long long>(size() - offset)));
        stop();
        return false;
    }
    std::uint8_t bytes[kRecordSize];
    if (!read_bytes(offset, bytes, kRecordSize)) {
        stop();
        return false;
    }
    record = decode_record(bytes);
    return true;
}

void KxbReader::check_header_fields(std::int64_t pos, const MapRecord& h) {
    // Each problem's offset points at the field's own byte within the record.
    if (h.reserved != 0) problem(pos + 1, format("reserved byte is %u, not 0", h.reserved));
    if (h.fixed_word_a() != kFixedWordA)
        problem(pos + 22, format("fixed word is 0x%04X, not 0xBBB0", h.fixed_word_a()));
    if (h.fixed_word_b() != kFixedWordB)
        problem(pos + 24, format("fixed word is %u, not 4", h.fixed_word_b()));
}

void KxbReader::check_segment_fields(std::int64_t pos, const MapRecord& s) {
    if (s.reserved != 0) problem(pos + 1, format("reserved byte is %u, not 0", s.reserved));
    if (s.marker_word() != 0xFFFF)
        problem(pos + 26, format("marker word is 0x%04X, not 0xFFFF", s.marker_word()));
    if (s.layer() > kMaxLayer) problem(pos + 28, format("layer %u is above 255", s.layer()));
    if (s.spare() != 0) problem(pos + 30, format("spare word is %u, not 0", s.spare()));
}

bool KxbReader::next_section(KxbSection& section) {
    // A section left part way is read to its end first (its segments'
    // records still checked), so that the next header is found.
    while (state_ == State::in_section || state_ == State::in_segment) {
        KxbSegment ignored;
        while (next_segment(ignored)) {
        }
    }
    // A trailing segment that was read through still has to check for bytes after it.
    if (state_ == State::after_trailing) finish_trailing();
    if (state_ != State::start) return false;
    // A file that ends exactly at a record boundary ends cleanly here.
    if (pos_ >= size()) {
        state_ = State::done;
        return false;
    }
    MapRecord record;
    if (!read_record(pos_, record)) return false;
    if (record.type != kHeaderType) {
        // A segment record where a header should be is taken as the trailing segment only after at
        // least one section; at the start of the file it stops the reading.
        if (summary_.sections > 0 && is_segment_type(record.type)) {
            trailing_record_ = record;
            state_ = State::trailing;
        } else {
            problem(pos_, format("expected a header record (type 1), found type %d", record.type));
            stop();
        }
        return false;
    }
    ++summary_.sections;
    header_ = record;
    header_offset_ = pos_;
    check_header_fields(pos_, record);
    // The length counts from the header's own offset, so it includes the header record.
    section_end_ = pos_ + record.length;
    // A length that cannot hold the header, or is not a whole number of entries, is reported, and
    // the section is taken to run to the end of the file so reading can go on.
    if (record.length < kRecordSize || record.length % kPointSize != 0) {
        problem(pos_ + 2, format("header length %d is not a section size", record.length));
        section_end_ = size();
    } else if (section_end_ > size()) {
        problem(pos_ + 2,
                format("header length %d runs past the end of the file (%lld bytes remain)",
                       record.length, static_cast<long long>(size() - pos_)));
        section_end_ = size();
    }
    // A fresh box, grown from this section's segment records and compared with the header in
    // end_section.
    section_box_ = Box();
    pos_ += kRecordSize;
    state_ = State::in_section;
    section = KxbSection{header_offset_, header_};
    return true;
}

bool KxbReader::next_segment(KxbSegment& segment) {
    // A segment whose points were not all read closes here without its box check, but its record's
    // box still counts toward the section.
    if (state_ == State::in_segment) {
        // The caller did not want the rest of the points: step over them.
        if (segment_.trailing) {
            leave_trailing();
        } else {
            section_box_.add_box(segment_.record);  // the header's box is the records'
            // Jumps past the unread entries by the record's length.
            pos_ = segment_.offset + segment_.record.length;
            state_ = State::in_section;
        }
    }
    if (state_ == State::trailing) return begin_trailing_segment(segment);
    if (state_ == State::after_trailing) {
        finish_trailing();
        return false;
    }
    if (state_ != State::in_section) return false;
    // At or past the section's end: the section closes and its header box is checked.
    if (pos_ >= section_end_) {
        end_section();
        return false;
    }
    MapRecord record;
    if (!read_record(pos_, record)) return false;
    // Inside a section only segment records may appear. Anything else means the position is lost,
    // so reading stops.
    if (!is_segment_type(record.type)) {
        problem(pos_, format("lost sync: record type %d is not a segment", record.type));
        stop();
        return false;
    }
    return begin_finished_segment(pos_, record, section_end_, segment);
}

bool KxbReader::segment_at(std::int64_t offset, std::int64_t section_end, KxbSegment& segment) {
    if (state_ == State::stopped) return false;
    random_access_ = true;
    // Clamped to the file size, so a stale or oversized end cannot send reads past the file.
    section_end_ = std::min(section_end, size());
    pos_ = offset;
    state_ = State::in_section;
    return next_segment(segment);
}

bool KxbReader::begin_finished_segment(std::int64_t pos, const MapRecord& s, std::int64_t limit,
                                       KxbSegment& out) {
    // The length must hold the record plus whole entries, e.g. the record size plus 3 entries
    // gives points 3. Any remainder stops the reading, since the next record's position is then
    // unknown.
    if (s.length < kRecordSize || (s.length - kRecordSize) % kPointSize != 0) {
        problem(pos + 2, format("segment length %d is not 32 plus whole point entries", s.length));
        stop();
        return false;
    }
    // limit is the section's end, or the file size for a trailing segment; overrunning it stops
    // the reading.
    if (pos + s.length > limit) {
        problem(pos + 2, format("segment length %d runs past the end of its section at %lld",
                                s.length, static_cast<long long>(limit)));
        stop();
        return false;
    }
    ++summary_.segments;
    check_segment_fields(pos, s);
    start_points(KxbSegment{pos, s, (s.length - kRecordSize) / kPointSize, false, false});
    out = segment_;
    return true;
}

// A segment after the last header's section: what a stopped conversion
// leaves, which is one segment, the last of the file. Either it was never
// finished (length 32 and the empty box, its entries running to the end of
// the file) or it was finished but the header update did not follow.
bool KxbReader::begin_trailing_segment(KxbSegment& out) {
    const MapRecord& s = trailing_record_;
    // The unfinished form: a bare record with the empty box, whose length never grew to cover its
    // entries.
    if (s.length == kRecordSize && Box().matches(s)) {
        // The entries are every byte after the record. A remainder that cannot make a whole entry
        // is reported at its first byte, size() minus the remainder, and left out of the count.
        const std::int64_t rest = size() - pos_ - kRecordSize;
        if (rest % kPointSize != 0)
            problem(size() - rest % kPointSize, "file ends inside a point entry");
        ++summary_.segments;
        check_segment_fields(pos_, s);
        start_points(KxbSegment{pos_, s, rest / kPointSize, true, true});
        out = segment_;
        return true;
    }
    // Otherwise it is a finished segment bounded by the file's end, and the trailing flag marks it
    // as uncounted by the header.
    if (!begin_finished_segment(pos_, s, size(), out)) return false;
    segment_.trailing = out.trailing = true;
    return true;
}

void KxbReader::start_points(const KxbSegment& segment) {
    segment_ = segment;
    // The origin words are read as signed 16-bit values and scaled by the multipliers; each point
    // adds its signed offset to them.
    origin_x_ = static_cast<std::int16_t>(segment.record.origin_x()) * kOriginXMultiplier;
    origin_y_ = static_cast<std::int16_t>(segment.record.origin_y()) * kOriginYMultiplier;
    points_read_ = 0;
    segment_box_ = Box();
    // Every piece of per-segment state restarts here; a chunk_count_ of 0 makes the first point
    // read a chunk.
    entries_taken_ = false;
    chunk_first_ = 0;
    chunk_count_ = 0;
    state_ = State::in_segment;
}

// True when the chunk holds the next point of the segment (read in if
// need be); false at the segment's end (then ended) or when reading stops.
bool KxbReader::points_available() {
    if (state_ != State::in_segment) return false;
    // Every point has been read: the segment closes on the call after its last point, not on that
    // point.
    if (points_read_ == segment_.points) {
        end_segment();
        return false;
    }
    // The chunk is used up, so the next at most kChunk entries are read, e.g. 40000 points take
    // chunks of 16384, 16384 and 7232.
    if (points_read_ == chunk_first_ + chunk_count_) {
        const std::int64_t n = std::min(kChunk, segment_.points - points_read_);
        chunk_.resize(static_cast<std::size_t>(n * kPointSize));
        chunk_first_ = points_read_;
        // Left at zero until the read succeeds, so a failed chunk is never served.
        chunk_count_ = 0;
        if (!read_bytes(entry_offset(points_read_), chunk_.data(), n * kPointSize)) {
            stop();
            return false;
        }
        chunk_count_ = n;
    }
    return true;
}

std::int64_t KxbReader::next_entries(const std::uint8_t*& entries, std::int64_t max) {
    // Hands out what the chunk still holds, capped at max; a later call refills it.
    if (max <= 0 || (!in_chunk() && !points_available())) return 0;
    // Entries handed out here never reach segment_box_, so end_segment must skip this segment's
    // box check.
    entries_taken_ = true;
    const std::int64_t first = points_read_ - chunk_first_;
    const std::int64_t n = std::min(max, chunk_count_ - first);
    entries = &chunk_[static_cast<std::size_t>(first * kPointSize)];
    points_read_ += n;
    summary_.points += n;
    return n;
}

// The rare paths of next_point, apart and reached by tail calls, so that
// its usual path calls nothing and saves no registers: the GIS driver's
// open pass takes every point of the file through it.
[[gnu::noinline]] bool KxbReader::next_point_after_refill(KxbPoint& point) {
    // Refills the chunk or closes the segment, then retries; the retry finds the point in the
    // chunk.
    return points_available() && next_point(point);
}

[[gnu::noinline, gnu::cold]] bool KxbReader::never_written(std::int64_t index) {
    // The point still counts and is still returned; only a problem is queued.
    problem(entry_offset(index), "point offset of -32768 (never written)");
    return true;
}

bool KxbReader::next_point(KxbPoint& point) {
    if (!in_chunk()) [[unlikely]]
        return next_point_after_refill(point);
    const std::int64_t index = points_read_;
    const PointDelta d =
        decode_point(&chunk_[static_cast<std::size_t>((index - chunk_first_) * kPointSize)]);
    // Absolute coordinates are the origin plus the signed offset, e.g. origin_x_ 1000 and dx -5
    // give 995.
    point.x = origin_x_ + d.dx;
    point.y = origin_y_ + d.dy;
    point.delta = d;
    segment_box_.add_point(point.x, point.y);
    points_read_ = index + 1;
    ++summary_.points;
    // -32768 in either offset marks an entry that was never written; it is reported at that
    // entry's file offset.
    if (d.dx == -32768 || d.dy == -32768) [[unlikely]]
        return never_written(index);
    return true;
}

void KxbReader::check_points() {
    while (in_chunk() || points_available()) {
        const std::int64_t first = points_read_ - chunk_first_;
        // All entries left in the chunk are checked in one pass.
        const std::int64_t n = chunk_count_ - first;
        const std::uint8_t* entries = &chunk_[static_cast<std::size_t>(first * kPointSize)];
        const OffsetRange r = offset_range(entries, n);
        // A minimum of INT16_MIN means some entry holds -32768. The chunk is then replayed point
        // by point, so each such entry gets its own problem at its own offset, in order.
        if (r.min_dx == INT16_MIN || r.min_dy == INT16_MIN) [[unlikely]] {
            // A point never written: next_point says which.
            KxbPoint point;
            for (std::int64_t i = 0; i < n; ++i) next_point(point);
            continue;
        }
        // Only the two extreme corners are added. A box depends only on the minimum and maximum
        // per axis, so it comes out the same as adding every point.
        segment_box_.add_point(origin_x_ + r.min_dx, origin_y_ + r.min_dy);
        segment_box_.add_point(origin_x_ + r.max_dx, origin_y_ + r.max_dy);
        points_read_ += n;
        summary_.points += n;
    }
}

// Every point was read: a finished segment's box must be theirs.
void KxbReader::end_segment() {
    const MapRecord& s = segment_.record;
    // Only a finished segment whose points all went through next_point or check_points has a box
    // that can be checked.
    if (!segment_.unfinished && !entries_taken_) {
        // No point at all: the record must then hold the empty box.
        if (segment_box_.empty() && !segment_box_.matches(s)) {
            problem(segment_.offset + 6,
                    format("segment box %s, but the segment has no points: its box must be the "
                           "empty box %s",
                           box_text(s).c_str(), kEmptyBoxText));
        } else if (!segment_box_.matches(s)) {
            problem(segment_.offset + 6,
                    format("segment box %s, but its points span %s", box_text(s).c_str(),
                           box_text(segment_box_.min_x, segment_box_.max_x, segment_box_.min_y,
                                    segment_box_.max_y)
                               .c_str()));
        }
    }
    // A trailing segment has no section: the summary is flagged and the section box is left alone.
    if (segment_.trailing) {
        leave_trailing();
        return;
    }
    // The section grows by the record's stored box, not by the points' box, so a wrong segment box
    // is reported once, above, and the header is compared with its records.
    section_box_.add_box(s);
    pos_ = segment_.offset + s.length;
    state_ = State::in_section;
}

void KxbReader::leave_trailing() {
    summary_.partial = true;
    summary_.partial_reason =
        segment_.unfinished
            ? format("unfinished segment at offset %lld: a conversion stopped before finishing it",
                     static_cast<long long>(segment_.offset))
            : format(
                  "segment at offset %lld is not counted in its header: a conversion stopped "
                  "while finishing it",
                  static_cast<long long>(segment_.offset));
    state_ = State::after_trailing;
}

// After the trailing segment: a stopped conversion leaves nothing more.
void KxbReader::finish_trailing() {
    state_ = State::done;
    // An unfinished segment runs to the end of the file by its definition; a finished one must be
    // the last bytes of the file.
    if (segment_.unfinished) return;
    const std::int64_t next = segment_.offset + segment_.record.length;
    if (next < size()) {
        problem(next, format("%lld bytes after the segment that its header does not count: "
                             "a stopped conversion leaves no more",
                             static_cast<long long>(size() - next)));
    }
}

void KxbReader::end_section() {
    // The next header is read at section_end_, even when a bad length set it to the file size.
    pos_ = section_end_;
    state_ = State::start;
    if (random_access_) return;  // the box of a few segments proves nothing
    const MapRecord& h = header_;
    // A section with no point must carry the empty box in its header; otherwise the header must
    // equal the union of its segments' record boxes.
    if (section_box_.empty() && !section_box_.matches(h)) {
        problem(header_offset_ + 6, format("header box %s, but its segments cover no point: it "
                                           "must be the empty box %s",
                                           box_text(h).c_str(), kEmptyBoxText));
    } else if (!section_box_.matches(h)) {
        problem(header_offset_ + 6,
                format("header box %s, but its segments span %s", box_text(h).c_str(),
                       box_text(section_box_.min_x, section_box_.max_x, section_box_.min_y,
                                section_box_.max_y)
                           .c_str()));
    }
}

}  // namespace kx::mapfile
