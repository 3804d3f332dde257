/*
 * Drives a KxbReader through a whole file and turns its pull steps into visitor calls: header,
 * segment begin, each point, segment end and section end. walk_kxb holds one section, one segment
 * and one point, and nests a loop over sections, then segments, then points. It flushes the
 * reader's queued problems after every pull, so each problem reaches the visitor next to the event
 * it concerns. check_kxb runs the same walk over bytes held in memory, with a visitor that only
 * collects problems as text.
 */
#include "mapfile/kxb_check.h"

#include "platform/console.h"

namespace kx::mapfile {
namespace {

// Ignores every event but problems and keeps each one as offset and message joined, e.g. offset 40
// with "read error" becomes "40: read error".
class CollectProblems : public KxbVisitor {
  public:
    void on_problem(const KxbProblem& p) override {
        problems.push_back(format("%lld: %s", static_cast<long long>(p.offset), p.message.c_str()));
    }
    std::vector<std::string> problems;
};

}  // namespace

KxbSummary walk_kxb(ByteSource& source, KxbVisitor& visitor) {
    KxbReader reader(source);
    // Each problem goes out before the event it concerns, as it is found;
    // a header's own problems follow the header.
    auto report = [&] {
        if (!reader.has_problems()) return;
        for (const KxbProblem& p : reader.take_problems()) visitor.on_problem(p);
    };
    KxbSection section;
    KxbSegment segment;
    KxbPoint point;
    for (;;) {
        const bool got_section = reader.next_section(section);
        if (got_section) visitor.on_header(section.offset, section.header);
        report();
        // Without a header the loop goes on only for a segment after the last section; its
        // segments are walked below, and the check on got_section then ends the walk.
        if (!got_section && !reader.trailing_segment()) break;
        while (reader.next_segment(segment)) {
            report();
            visitor.on_segment_begin(segment.offset, segment.record, segment.points,
                                     segment.unfinished);
            while (reader.next_point(point)) {
                report();
                visitor.on_point(point.x, point.y, point.delta);
            }
            report();
            // A stop inside the points gives no segment end, so the visitor never sees a segment
            // that was cut short closed as if complete.
            if (reader.stopped()) break;
            visitor.on_segment_end(segment.offset, segment.record, segment.points,
                                   segment.unfinished);
        }
        report();
        // A stopped reader gets no section end, and neither does a trailing segment, which has no
        // header of its own and is the last thing in the file.
        if (reader.stopped() || !got_section) break;
        visitor.on_section_end(section.offset, section.header);
    }
    report();
    return reader.summary();
}

std::vector<std::string> check_kxb(const std::vector<std::uint8_t>& bytes, KxbSummary* summary) {
    MemorySource source(bytes);
    CollectProblems collect;
    KxbSummary s = walk_kxb(source, collect);
    // summary is optional: null skips the copy.
    if (summary != nullptr) *summary = s;
    return collect.problems;
}

}  // namespace kx::mapfile
