// Judging the kxb file that a run leaves behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mapfile/kxb_check.h"
#include "platform/console.h"

namespace kx::hardening {

// kxa text of polylines of points_per_line points that never overflow a
// segment: 4 bytes of output per point.
inline std::string polylines(int points, int points_per_line) {
    std::string kxa;
    char line[64];
    for (int i = 0; i < points; ++i) {
        std::snprintf(line, sizeof line, "%.3f %.3f\n", 10 + (i % 50) * 0.001,
                      20 + (i % 70) * 0.001);
        kxa += line;
        if (i % points_per_line == points_per_line - 1) kxa += "\n";
    }
    return kxa;
}

class LastSegment : public mapfile::KxbVisitor {
  public:
    void on_segment_begin(std::int64_t offset, const mapfile::MapRecord&, std::int64_t,
                          bool) override {
        last = offset;
    }
    std::int64_t last = -1;
};

// Empty when bytes are a file that a run with this exit status may leave:
// valid after status 0; after status 1 valid up to its unfinished segment.
// With clean (the file of the same run without the failure), the run failed
// on its own files or was stopped, so the file must be partial: never one
// that passes for a whole map. Every byte must also be the clean file's,
// apart from the lengths and boxes of the header and of the last segment
// record, which a stopped run had not brought up to date yet.
inline std::string check_left_file(const std::vector<std::uint8_t>& bytes, int status,
                                   const std::vector<std::uint8_t>* clean = nullptr) {
    mapfile::KxbSummary summary;
    const std::vector<std::string> problems = mapfile::check_kxb(bytes, &summary);
    if (!problems.empty()) return "the checker finds " + problems.front();
    if (status == 0 && summary.partial) return "status 0 with " + summary.partial_reason;
    if (clean == nullptr) return {};
    if (status != 0 && !summary.partial)
        return format("status %d with a file that checks as valid (%lld segments)", status,
                      static_cast<long long>(summary.segments));

    if (bytes.size() > clean->size())
        return format("%zu bytes, more than the clean run's %zu", bytes.size(), clean->size());
    mapfile::MemorySource source(bytes);
    LastSegment last;
    mapfile::walk_kxb(source, last);
    auto may_differ = [&](std::size_t at) {
        const bool header = at >= 2 && at < 22;
        const auto from_last = static_cast<std::int64_t>(at) - last.last;
        return header || (last.last >= 0 && from_last >= 2 && from_last < 22);
    };
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != (*clean)[at] && !may_differ(at))
            return format("byte %zu is %u, the clean run wrote %u", at, bytes[at], (*clean)[at]);
    }
    // Nothing may follow the last segment's own entries: a checker takes all
    // that follows an unfinished record for its points, later records included.
    if (last.last >= 0) {
        const auto at = static_cast<std::size_t>(last.last);
        const std::int64_t end =
            last.last + static_cast<std::int32_t>(mapfile::get_le32(clean->data() + at + 2));
        if (static_cast<std::int64_t>(bytes.size()) > end)
            return format("%zu bytes run past the end of the last segment at %zu (%lld)",
                          bytes.size(), at, static_cast<long long>(end));
    }
    return {};
}

}  // namespace kx::hardening
