#include "mapfile/kxb_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mapfile/projection.h"
#include "platform/console.h"

namespace kx::mapfile {

std::int64_t MemorySource::read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
    const auto size = static_cast<std::int64_t>(bytes_.size());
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
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<std::int64_t>(st.st_size),
                                                      std::max<std::size_t>(window, 1)));
}

FileSource::FileSource(int fd, std::int64_t size, std::size_t window)
    : fd_(fd), size_(size), window_(window) {}

FileSource::~FileSource() {
    ::close(fd_);
}

std::int64_t FileSource::pread_full(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
    std::int64_t done = 0;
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

std::int64_t FileSource::read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
    if (offset < 0 || offset > size_ || n < 0) return -1;
    n = std::min(n, size_ - offset);
    if (n == 0) return 0;
    const auto window = static_cast<std::int64_t>(window_.size());
    if (n >= window) return pread_full(offset, out, n);
    // The walk reads front to back in small pieces: serve them from the window.
    if (offset < window_offset_ || offset + n > window_offset_ + window_count_) {
        window_count_ = 0;
        const std::int64_t got =
            pread_full(offset, window_.data(), std::min(window, size_ - offset));
        if (got < 0) return -1;
        window_offset_ = offset;
        window_count_ = got;
    }
    const std::int64_t count = std::min(n, window_offset_ + window_count_ - offset);
    std::memcpy(out, window_.data() + (offset - window_offset_), static_cast<std::size_t>(count));
    return count;
}

namespace {

constexpr const char* kEmptyBoxText = "x 2147483647..-2147483647, y 2147483647..-2147483647";

struct Box {
    std::int32_t min_x = kEmptyMin, max_x = kEmptyMax, min_y = kEmptyMin, max_y = kEmptyMax;
    void add_point(std::int32_t x, std::int32_t y) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    void add_box(const MapRecord& r) {
        min_x = std::min(min_x, r.min_x);
        max_x = std::max(max_x, r.max_x);
        min_y = std::min(min_y, r.min_y);
        max_y = std::max(max_y, r.max_y);
    }
    bool matches(const MapRecord& r) const {
        return r.min_x == min_x && r.max_x == max_x && r.min_y == min_y && r.max_y == max_y;
    }
    bool empty() const {
        return min_x == kEmptyMin && max_x == kEmptyMax && min_y == kEmptyMin && max_y == kEmptyMax;
    }
};

std::string box_text(std::int32_t min_x, std::int32_t max_x, std::int32_t min_y,
                     std::int32_t max_y) {
    return format("x %d..%d, y %d..%d", min_x, max_x, min_y, max_y);
}
std::string box_text(const MapRecord& r) {
    return box_text(r.min_x, r.max_x, r.min_y, r.max_y);
}
std::string box_text(const Box& b) {
    return box_text(b.min_x, b.max_x, b.min_y, b.max_y);
}

class Walker {
  public:
    Walker(ByteSource& source, KxbVisitor& visitor) : source_(source), visitor_(visitor) {}

    KxbSummary run() {
        summary_.file_size = source_.size();
        if (summary_.file_size < 0) {
            summary_.read_failed = true;
            problem(0, "cannot read the file");
            return summary_;
        }
        std::int64_t pos = 0;
        while (pos < size() && !stopped_) {
            MapRecord record;
            if (!read_record(pos, record)) break;
            if (record.type != kHeaderType) {
                if (summary_.sections > 0 && is_segment_type(record.type)) {
                    walk_trailing(pos, record);
                } else {
                    problem(pos, format("expected a header record (type 1), found type %d",
                                        record.type));
                }
                break;
            }
            pos = walk_section(pos, record);
        }
        return summary_;
    }

  private:
    std::int64_t size() const { return summary_.file_size; }

    void problem(std::int64_t offset, std::string message) {
        ++summary_.problems;
        visitor_.on_problem(KxbProblem{offset, std::move(message)});
    }

    bool read_bytes(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
        const std::int64_t got = source_.read_at(offset, out, n);
        if (got == n) return true;
        summary_.read_failed = true;
        problem(offset, got < 0 ? "read error"
                                : "the file ended before its size: it changed while being read");
        return false;
    }

    bool read_record(std::int64_t offset, MapRecord& record) {
        if (size() - offset < kRecordSize) {
            problem(offset, format("file ends inside a record (%lld bytes left)",
                                   static_cast<long long>(size() - offset)));
            stopped_ = true;
            return false;
        }
        std::uint8_t bytes[kRecordSize];
        if (!read_bytes(offset, bytes, kRecordSize)) {
            stopped_ = true;
            return false;
        }
        record = decode_record(bytes);
        return true;
    }

    void check_header_fields(std::int64_t pos, const MapRecord& h) {
        if (h.reserved != 0) problem(pos + 1, format("reserved byte is %u, not 0", h.reserved));
        if (h.fixed_word_a() != kFixedWordA)
            problem(pos + 22, format("fixed word is 0x%04X, not 0xBBB0", h.fixed_word_a()));
        if (h.fixed_word_b() != kFixedWordB)
            problem(pos + 24, format("fixed word is %u, not 4", h.fixed_word_b()));
    }

    void check_segment_fields(std::int64_t pos, const MapRecord& s) {
        if (s.reserved != 0) problem(pos + 1, format("reserved byte is %u, not 0", s.reserved));
        if (s.marker_word() != 0xFFFF)
            problem(pos + 26, format("marker word is 0x%04X, not 0xFFFF", s.marker_word()));
        if (s.layer() > kMaxLayer) problem(pos + 28, format("layer %u is above 255", s.layer()));
        if (s.spare() != 0) problem(pos + 30, format("spare word is %u, not 0", s.spare()));
    }

    // Walks the point entries of the segment at pos; returns the box of the points.
    Box walk_points(std::int64_t pos, const MapRecord& s, std::int64_t count) {
        Box box;
        const std::int32_t origin_x = static_cast<std::int16_t>(s.origin_x()) * kOriginXMultiplier;
        const std::int32_t origin_y = static_cast<std::int16_t>(s.origin_y()) * kOriginYMultiplier;
        constexpr std::int64_t kChunk = 16384;  // entries per read: memory stays bounded
        std::vector<std::uint8_t> buffer;
        std::int64_t at = pos + kRecordSize;
        for (std::int64_t done = 0; done < count;) {
            const std::int64_t n = std::min(kChunk, count - done);
            buffer.resize(static_cast<std::size_t>(n * kPointSize));
            if (!read_bytes(at, buffer.data(), n * kPointSize)) {
                stopped_ = true;
                break;
            }
            for (std::int64_t i = 0; i < n; ++i) {
                const PointDelta d =
                    decode_point(&buffer[static_cast<std::size_t>(i * kPointSize)]);
                if (d.dx == -32768 || d.dy == -32768)
                    problem(at + i * kPointSize, "point offset of -32768 (never written)");
                const std::int32_t x = origin_x + d.dx;
                const std::int32_t y = origin_y + d.dy;
                box.add_point(x, y);
                visitor_.on_point(x, y, d);
            }
            done += n;
            summary_.points += n;
            at += n * kPointSize;
        }
        return box;
    }

    // A finished segment: its length counts its entries, its box is theirs.
    bool walk_segment(std::int64_t pos, const MapRecord& s, std::int64_t limit, Box& section_box) {
        if (s.length < kRecordSize || (s.length - kRecordSize) % kPointSize != 0) {
            problem(pos + 2,
                    format("segment length %d is not 32 plus whole point entries", s.length));
            stopped_ = true;
            return false;
        }
        if (pos + s.length > limit) {
            problem(pos + 2, format("segment length %d runs past the end of its section at %lld",
                                    s.length, static_cast<long long>(limit)));
            stopped_ = true;
            return false;
        }
        ++summary_.segments;
        check_segment_fields(pos, s);
        const std::int64_t count = (s.length - kRecordSize) / kPointSize;
        visitor_.on_segment_begin(pos, s, count, false);
        const Box box = walk_points(pos, s, count);
        if (stopped_) return false;
        if (box.empty() && !box.matches(s)) {
            problem(pos + 6, format("segment box %s, but the segment has no points: its box must "
                                    "be the empty box %s",
                                    box_text(s).c_str(), kEmptyBoxText));
        } else if (!box.matches(s)) {
            problem(pos + 6, format("segment box %s, but its points span %s", box_text(s).c_str(),
                                    box_text(box).c_str()));
        }
        section_box.add_box(s);
        visitor_.on_segment_end(pos, s, count, false);
        return true;
    }

    std::int64_t walk_section(std::int64_t pos, const MapRecord& h) {
        ++summary_.sections;
        visitor_.on_header(pos, h);
        check_header_fields(pos, h);
        std::int64_t end = pos + h.length;
        if (h.length < kRecordSize || h.length % kPointSize != 0) {
            problem(pos + 2, format("header length %d is not a section size", h.length));
            end = size();
        } else if (end > size()) {
            problem(pos + 2,
                    format("header length %d runs past the end of the file (%lld bytes remain)",
                           h.length, static_cast<long long>(size() - pos)));
            end = size();
        }
        Box box;
        std::int64_t p = pos + kRecordSize;
        while (p < end && !stopped_) {
            MapRecord s;
            if (!read_record(p, s)) break;
            if (!is_segment_type(s.type)) {
                problem(p, format("lost sync: record type %d is not a segment", s.type));
                stopped_ = true;
                break;
            }
            if (!walk_segment(p, s, end, box)) break;
            p += s.length;
        }
        if (stopped_) return size();
        if (box.empty() && !box.matches(h)) {
            problem(pos + 6, format("header box %s, but its segments cover no point: it must be "
                                    "the empty box %s",
                                    box_text(h).c_str(), kEmptyBoxText));
        } else if (!box.matches(h)) {
            problem(pos + 6, format("header box %s, but its segments span %s", box_text(h).c_str(),
                                    box_text(box).c_str()));
        }
        visitor_.on_section_end(pos, h);
        return end;
    }

    // A segment after the last header's section: what a stopped conversion
    // leaves, which is one segment, the last of the file. Either it was never
    // finished (length 32 and the empty box, its entries running to the end
    // of the file) or it was finished but the header update did not follow.
    void walk_trailing(std::int64_t pos, const MapRecord& s) {
        if (s.length == kRecordSize && Box().matches(s)) {
            const std::int64_t rest = size() - pos - kRecordSize;
            if (rest % kPointSize != 0)
                problem(size() - rest % kPointSize, "file ends inside a point entry");
            ++summary_.segments;
            check_segment_fields(pos, s);
            const std::int64_t count = rest / kPointSize;
            visitor_.on_segment_begin(pos, s, count, true);
            walk_points(pos, s, count);
            if (stopped_) return;
            visitor_.on_segment_end(pos, s, count, true);
            summary_.partial = true;
            summary_.partial_reason = format(
                "unfinished segment at offset %lld: a conversion stopped before finishing it",
                static_cast<long long>(pos));
            return;
        }
        Box ignored;
        if (!walk_segment(pos, s, size(), ignored)) return;
        summary_.partial = true;
        summary_.partial_reason = format(
            "segment at offset %lld is not counted in its header: a conversion stopped "
            "while finishing it",
            static_cast<long long>(pos));
        const std::int64_t next = pos + s.length;
        if (next < size()) {
            problem(next, format("%lld bytes after the segment that its header does not count: "
                                 "a stopped conversion leaves no more",
                                 static_cast<long long>(size() - next)));
        }
    }

    static constexpr std::uint16_t kMaxLayer = 255;

    ByteSource& source_;
    KxbVisitor& visitor_;
    KxbSummary summary_;
    bool stopped_ = false;
};

class CollectProblems : public KxbVisitor {
  public:
    void on_problem(const KxbProblem& p) override {
        problems.push_back(format("%lld: %s", static_cast<long long>(p.offset), p.message.c_str()));
    }
    std::vector<std::string> problems;
};

}  // namespace

KxbSummary walk_kxb(ByteSource& source, KxbVisitor& visitor) {
    return Walker(source, visitor).run();
}

std::vector<std::string> check_kxb(const std::vector<std::uint8_t>& bytes, KxbSummary* summary) {
    MemorySource source(bytes);
    CollectProblems collect;
    KxbSummary s = walk_kxb(source, collect);
    if (summary != nullptr) *summary = s;
    return collect.problems;
}

}  // namespace kx::mapfile
