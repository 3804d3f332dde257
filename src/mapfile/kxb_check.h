// Reading a kxb file back: walks its sections, segments and points with
// bounded memory, checks every rule of the format, and reports what it sees
// to a visitor. Used by the tests and by the kxbdump tool.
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

// A file on disk, read with positioned reads through one fixed window, so
// that walking a file of any size takes the same small memory.
class FileSource : public ByteSource {
  public:
    // Null, with the system's reason in error, when path cannot be read as a file.
    static std::unique_ptr<FileSource> open(const std::string& path, std::string& error,
                                            std::size_t window = 256 * 1024);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::int64_t size() override { return size_; }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) override;

  private:
    FileSource(int fd, std::int64_t size, std::size_t window);
    std::int64_t pread_full(std::int64_t offset, std::uint8_t* out, std::int64_t n);

    int fd_;
    std::int64_t size_;
    std::vector<std::uint8_t> window_;
    std::int64_t window_offset_ = 0;
    std::int64_t window_count_ = 0;
};

struct KxbProblem {
    std::int64_t offset;
    std::string message;
};

class KxbVisitor {
  public:
    virtual ~KxbVisitor() = default;
    virtual void on_header(std::int64_t /*offset*/, const MapRecord& /*header*/) {}
    // points: the entries that follow the record; unfinished: the record was
    // never finished (a stopped conversion) and its entries run to the end of the file.
    virtual void on_segment_begin(std::int64_t /*offset*/, const MapRecord& /*segment*/,
                                  std::int64_t /*points*/, bool /*unfinished*/) {}
    // A point in absolute point units, and its stored offsets.
    virtual void on_point(std::int32_t /*x*/, std::int32_t /*y*/, const PointDelta& /*delta*/) {}
    virtual void on_segment_end(std::int64_t /*offset*/, const MapRecord& /*segment*/,
                                std::int64_t /*points*/, bool /*unfinished*/) {}
    virtual void on_section_end(std::int64_t /*offset*/, const MapRecord& /*header*/) {}
    virtual void on_problem(const KxbProblem& /*problem*/) {}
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

KxbSummary walk_kxb(ByteSource& source, KxbVisitor& visitor);

// Convenience for tests: every problem as "offset: message", plus the summary.
std::vector<std::string> check_kxb(const std::vector<std::uint8_t>& bytes,
                                   KxbSummary* summary = nullptr);

}  // namespace kx::mapfile
