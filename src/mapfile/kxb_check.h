// Reading a kxb file back in one go: walks its sections, segments and points
// through the pull reader and reports what it sees, problems included, to a
// visitor. Used by the tests and by the kxbdump tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapfile/kxb_reader.h"

namespace kx::mapfile {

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

KxbSummary walk_kxb(ByteSource& source, KxbVisitor& visitor);

// Convenience for tests: every problem as "offset: message", plus the summary.
std::vector<std::string> check_kxb(const std::vector<std::uint8_t>& bytes,
                                   KxbSummary* summary = nullptr);

}  // namespace kx::mapfile
