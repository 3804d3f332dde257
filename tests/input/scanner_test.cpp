#include "input/point_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/fake_files.h"
#include "platform/console.h"

namespace kx::input {
namespace {

using fakes::FakeInputFile;

// Everything the scanner reports, one string per call, up to END or READ_FAILED.
std::vector<std::string> scan_all(kx::InputFile& file, std::size_t block_size) {
    PointScanner scanner(file, block_size);
    std::vector<std::string> out;
    for (;;) {
        PointLine p{};
        const PointScanner::Status status = scanner.next(p);
        if (status != PointScanner::POINT) {
            out.push_back(
                kx::format("%s @%d break=%d", status == PointScanner::END ? "end" : "failed",
                           static_cast<int>(scanner.line_number()), scanner.break_seen() ? 1 : 0));
            return out;
        }
        out.push_back(kx::format("%.9g %.9g @%d break=%d", static_cast<double>(p.lat),
                                 static_cast<double>(p.lon), static_cast<int>(p.line_number),
                                 p.after_break ? 1 : 0));
    }
}

// Lines near the 79-character limit with CR LF ends, lone CRs and a final CR,
// so that a CR LF and a piece end fall on every read and block boundary.
std::string boundary_content() {
    std::string text;
    for (std::size_t len = 74; len <= 84; ++len) {
        std::string line = "1 " + std::to_string(len);
        line.resize(len, ' ');
        text += line + "\r\n";
        text += std::string(len, '\r') + "\r\n";
        line.back() = '\r';
        text += line + "\r\n";
    }
    return text + "5 6\r";
}

TEST(PointScanner, ReadAndBlockSizesDoNotMatter) {
    const std::string text = boundary_content();
    FakeInputFile whole(text);
    const std::vector<std::string> expected = scan_all(whole, PointScanner::kDefaultBlockSize);
    ASSERT_EQ(expected.back(), "end @52 break=0");
    for (std::size_t block : {std::size_t{0}, std::size_t{161}, std::size_t{250}}) {
        for (std::size_t chunk = 1; chunk <= 90; ++chunk) {
            SCOPED_TRACE(kx::format("block %zu, reads of %zu", block, chunk));
            FakeInputFile file(text, {chunk});
            EXPECT_EQ(scan_all(file, block), expected);
        }
    }
}

// A read error ends the scan only where a piece needs bytes it cannot have:
// the complete pieces before it still count.
TEST(PointScanner, ReadErrorWhereAPieceNeedsMore) {
    struct Case {
        std::string text;
        std::size_t fail_at;
        std::vector<std::string> expected;
    };
    const std::string line79 = "1 2" + std::string(76, ' ');
    const std::string line79_cr = "1 2" + std::string(75, ' ') + "\r";
    const Case cases[] = {
        {"1 2\n", 4, {"1 2 @1 break=1", "failed @1 break=0"}},
        {"1 2\n3", 5, {"1 2 @1 break=1", "failed @1 break=0"}},
        {line79 + "x", 79, {"1 2 @1 break=1", "failed @1 break=0"}},
        // A CR as the 79th character needs the next byte to tell whether it ends the line.
        {line79_cr + "\n", 79, {"failed @0 break=1"}},
        {"1 2\r\n", 4, {"failed @0 break=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kx::format("fail at %zu", c.fail_at));
        FakeInputFile file(c.text, {}, c.fail_at);
        EXPECT_EQ(scan_all(file, 0), c.expected);
    }
}

}  // namespace
}  // namespace kx::input
