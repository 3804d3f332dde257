// Reading a kxb file back, one step at a time: the next section, the next
// segment, the next point. Every rule of the format is checked on the way
// and each broken one queued as a problem with its file offset. Memory stays
// bounded whatever the file size. The walk behind kxbdump and the GIS driver
// both read through this one decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapfile/map_record.h"

namespace kx::mapfile {

// Random access to the bytes of a kxb file.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::int64_t size() = 0;
    // Reads up to n bytes at offset; returns the count, or -1 on an error.
    virtual std::int64_t read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) = 0;
};

class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) override;

  private:
    std::vector<std::uint8_t> bytes_;
};

// A source read front to back in small pieces through one fixed window, so
// that reading a file of any size takes the same small memory. Subclasses
// give the direct read; reads as large as the window bypass it.
class WindowedSource : public ByteSource {
  public:
    std::int64_t size() override { return size_; }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) override;

  protected:
    WindowedSource(std::int64_t size, std::size_t window);
    // Reads n bytes at offset, fewer only where the file ends; -1 on an error.
    virtual std::int64_t read_direct(std::int64_t offset, std::uint8_t* out, std::int64_t n) = 0;

    std::int64_t size_;

  private:
    std::vector<std::uint8_t> window_;
    std::int64_t window_offset_ = 0;
    std::int64_t window_count_ = 0;
};

// A file on disk, through positioned reads.
class FileSource final : public WindowedSource {
  public:
    // Null, with the system's reason in error, when path cannot be read as a file.
    static std::unique_ptr<FileSource> open(const std::string& path, std::string& error,
                                            std::size_t window = 256 * 1024);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

  private:
    FileSource(int fd, std::int64_t size, std::size_t window);
    std::int64_t read_direct(std::int64_t offset, std::uint8_t* out, std::int64_t n) override;

    int fd_;
};

struct KxbProblem {
    std::int64_t offset;
    std::string message;
};

struct KxbSummary {
    std::int64_t file_size = 0;
    std::int64_t sections = 0;
    std::int64_t segments = 0;
    std::int64_t points = 0;
    std::int64_t problems = 0;
    // The file ends the way a stopped conversion leaves it: one segment
    // beyond what the last header covers, either never finished or finished
    // without the header update that should have followed.
    bool partial = false;
    std::string partial_reason;
    // The bytes could not be read (an I/O error, not a fault of the file).
    bool read_failed = false;
};

struct KxbSection {
    std::int64_t offset = 0;
    MapRecord header;
};

struct KxbSegment {
    std::int64_t offset = 0;
    MapRecord record;
    std::int64_t points = 0;  // the point entries that follow the record
    // Beyond the last header's section (what a stopped conversion leaves):
    // unfinished when the record was never finished and its entries run to
    // the end of the file; otherwise finished but not counted in the header.
    bool trailing = false;
    bool unfinished = false;
};

struct KxbPoint {
    std::int32_t x = 0;  // absolute point units
    std::int32_t y = 0;
    PointDelta delta;  // as stored
};

class KxbReader {
  public:
    explicit KxbReader(ByteSource& source);

    // The next section's header. False at the end of the file, after a
    // problem that stops the reading, or when a segment follows the last
    // section: then trailing_segment() holds and next_segment() gives it.
    bool next_section(KxbSection& section);
    bool trailing_segment() const { return state_ == State::trailing; }

    // The next segment of the current section (or the trailing one). An
    // unread rest of the previous segment's points is skipped unchecked.
    // False at the end of the section (its header's box then checked) or
    // when reading stops.
    bool next_segment(KxbSegment& segment);

    // The next point of the current segment. False after the last one (the
    // segment's box then checked) or when reading stops.
    bool next_point(KxbPoint& point);
    // The rest of the current segment's points with every check that
    // next_point makes, the same problems in the same order, but without
    // handing them out: a pass that only checks the file (the GIS driver's
    // open) takes many points a step.
    void check_points();
    // The next point entries of the current segment as stored, up to max of
    // them, for a segment that an earlier pass has checked (the GIS driver,
    // after segment_at): entries points at them (each a PointDelta,
    // decode_point; a point is the segment's origin plus its delta), the
    // return value says how many. Neither the entries nor the segment's box
    // are checked. 0 after the last one or when reading stops.
    std::int64_t next_entries(const std::uint8_t*& entries, std::int64_t max);

    // Positions the reader on the finished segment at offset, inside a
    // section that ends at section_end, and reads its record as next_segment
    // does: for going back to a segment found by an earlier pass. From then
    // on a section's end no longer checks the header's box, which the
    // segments read out of turn cannot prove.
    bool segment_at(std::int64_t offset, std::int64_t section_end, KxbSegment& segment);

    // The problems found since the last call, in the order found.
    bool has_problems() const { return !problems_.empty(); }
    std::vector<KxbProblem> take_problems();

    // True once a problem or a read failure has ended the reading.
    bool stopped() const { return state_ == State::stopped; }
    // The end of the current section (the file size when its length is bad).
    std::int64_t section_end() const { return section_end_; }
    const KxbSummary& summary() const { return summary_; }

  private:
    enum class State { start, in_section, in_segment, trailing, after_trailing, done, stopped };
    struct Box {
        std::int32_t min_x = kEmptyMin, max_x = kEmptyMax, min_y = kEmptyMin, max_y = kEmptyMax;
        void add_point(std::int32_t x, std::int32_t y);
        void add_box(const MapRecord& r);
        bool matches(const MapRecord& r) const;
        bool empty() const;
    };

    std::int64_t size() const { return summary_.file_size; }
    void problem(std::int64_t offset, std::string message);
    void stop() { state_ = State::stopped; }
    bool read_bytes(std::int64_t offset, std::uint8_t* out, std::int64_t n);
    bool read_record(std::int64_t offset, MapRecord& record);
    void check_header_fields(std::int64_t pos, const MapRecord& h);
    void check_segment_fields(std::int64_t pos, const MapRecord& s);
    bool begin_finished_segment(std::int64_t pos, const MapRecord& s, std::int64_t limit,
                                KxbSegment& out);
    bool begin_trailing_segment(KxbSegment& out);
    void start_points(const KxbSegment& segment);
    bool points_available();
    bool next_point_after_refill(KxbPoint& point);
    bool never_written(std::int64_t index);
    // The next point of the segment is in the chunk already: the usual case,
    // tested without a call.
    bool in_chunk() const {
        return state_ == State::in_segment && points_read_ < chunk_first_ + chunk_count_;
    }
    std::int64_t entry_offset(std::int64_t index) const {
        return segment_.offset + kRecordSize + index * kPointSize;
    }
    void end_segment();
    void leave_trailing();
    void finish_trailing();
    void end_section();

    ByteSource& source_;
    KxbSummary summary_;
    std::vector<KxbProblem> problems_;
    State state_ = State::start;

    std::int64_t pos_ = 0;  // the next record to read
    MapRecord header_;
    std::int64_t header_offset_ = 0;
    std::int64_t section_end_ = 0;
    Box section_box_;

    KxbSegment segment_;
    std::int32_t origin_x_ = 0, origin_y_ = 0;
    std::int64_t points_read_ = 0;
    Box segment_box_;
    bool entries_taken_ = false;  // next_entries read the segment: its box is unknown
    MapRecord trailing_record_;
    bool random_access_ = false;  // segment_at was used: no section-wide checks

    // Point entries read in chunks: memory stays bounded.
    static constexpr std::int64_t kChunk = 16384;
    std::vector<std::uint8_t> chunk_;
    std::int64_t chunk_first_ = 0;  // index of the chunk's first entry in the segment
    std::int64_t chunk_count_ = 0;
};

}  // namespace kx::mapfile
