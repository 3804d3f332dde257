// The human views of a kxb file: the listing of sections and segments, and
// the list of every point in degrees.
#pragma once

#include <cstdint>

#include "mapfile/kxb_check.h"
#include "platform/console.h"

namespace kx::kxbdump {

// Each section's header, a line per segment, and each problem where it is
// found, so that a damaged map shows where it went wrong.
class Listing : public mapfile::KxbVisitor {
  public:
    explicit Listing(Console& out) : out_(out) {}

    void on_header(std::int64_t offset, const mapfile::MapRecord& header) override;
    void on_segment_begin(std::int64_t offset, const mapfile::MapRecord& segment,
                          std::int64_t points, bool unfinished) override;
    void on_problem(const mapfile::KxbProblem& problem) override;

    // The totals and the verdict, after the walk.
    void finish(const mapfile::KxbSummary& summary);

  private:
    Console& out_;
    std::int64_t section_end_ = 0;
};

// "latitude longitude" in degrees, one point a line, a blank line between
// segments: itself a kxa text, though not one that converts back exactly.
class PointList : public mapfile::KxbVisitor {
  public:
    explicit PointList(Console& out) : out_(out) {}

    void on_segment_begin(std::int64_t offset, const mapfile::MapRecord& segment,
                          std::int64_t points, bool unfinished) override;
    void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta& delta) override;

  private:
    Console& out_;
    bool first_segment_ = true;
};

}  // namespace kx::kxbdump
