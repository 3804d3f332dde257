// Reading a kxb file back: walks its sections, segments and points with
// bounded memory, checks every rule of the format, and reports what it sees
// to a visitor. Used by the tests and by the kxbdump tool.
#pragma once

#include <cstdint>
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

struct KxbProblem {
    std::int64_t offset;
    std::string message;
};

class KxbVisitor {
  public:
    virtual ~KxbVisitor() = default;
    virtual void on_header(std::int64_t /*offset*/, const MapRecord& /*header*/) {}
    virtual void on_segment_begin(std::int64_t /*offset*/, const MapRecord& /*segment*/) {}
    // A point in absolute point units, and its stored offsets.
    virtual void on_point(std::int32_t /*x*/, std::int32_t /*y*/, const PointDelta& /*delta*/) {}
    // points: entries read; unfinished: the record was never finished (a stopped conversion).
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
    // The file ends the way a stopped conversion leaves it: records beyond
    // what the last header covers, the last of them never finished.
    bool partial = false;
    std::string partial_reason;
    bool read_failed = false;
};

KxbSummary walk_kxb(ByteSource& source, KxbVisitor& visitor);

// Convenience for tests: every problem as "offset: message", plus the summary.
std::vector<std::string> check_kxb(const std::vector<std::uint8_t>& bytes,
                                   KxbSummary* summary = nullptr);

}  // namespace kx::mapfile
