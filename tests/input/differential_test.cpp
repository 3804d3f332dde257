// The scanner against the plain model on seeded random files, read in
// random-sized pieces and sometimes cut short by a read error.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "input/fake_files.h"
#include "input/parse_point.h"
#include "input/point_pipeline.h"
#include "input/point_scanner.h"
#include "input/reference_reader.h"
#include "platform/console.h"
#include "support/read_ahead.h"

namespace kx::input {
namespace {

// Builds random reader input from a seeded std::mt19937, so a seed always yields the same file and
// read sizes for a given standard library; the engine's output is fixed by the standard, but
// uniform_int_distribution's mapping is not.
class Generator {
  public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Uniform over 0 to n - 1, so n must be at least 1; pick(1) is always 0.
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    // The string must be non-empty; strlen excludes its terminator from the draw.
    char pick_of(const char* chars) { return chars[pick(std::strlen(chars))]; }

    std::string digits(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += pick_of("0123456789");
        return s;
    }

    // Three cases in sixteen give forms the point syntax rejects or stops inside: inf and -nan,
    // hexadecimal, and exponents of 2 to 21 digits that overflow or underflow.
    std::string number() {
        switch (pick(16)) {
            case 0:
                return pick(2) ? "inf" : "-nan";
            case 1:
                return "0x" + digits(1 + pick(3));
            case 2:
                return "1e" + std::string(pick(2) ? "-" : "") + digits(2 + pick(20));
            default:
                break;
        }
        std::string s;
        if (pick(3) == 0) s += pick_of("+-");
        // One number in six gets up to 39 digits, past the 19 digits one integer holds; otherwise
        // 0 to 3, so "", "+" or "." alone can come out.
        s += digits(pick(6) == 0 ? pick(40) : pick(4));
        if (pick(2)) s += "." + digits(pick(8));
        if (pick(4) == 0) {
            s += pick_of("eE");
            if (pick(2)) s += pick_of("+-");
            s += digits(pick(3));  // sometimes no digits: not an exponent
        }
        return s;
    }

    // Characters that touch the number syntax (signs, '.', 'e', digits) and every whitespace kind;
    // one draw in 25 is a NUL byte.
    std::string junk(std::size_t n) {
        static const char kChars[] = "ab ez,.+-\t\v\f\r019";
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            // sizeof kChars - 1 drops the array's own terminator, so NULs only come from the
            // explicit one-in-25 draw.
            s += pick(25) == 0 ? '\0' : kChars[pick(sizeof kChars - 1)];
        }
        return s;
    }

    std::string point() {
        static const char* const kSeparators[] = {" ", "", "\t", "  ", "\r", " \v"};
        std::string s = pick(3) == 0 ? junk(pick(3)) : "";
        // The empty separator runs the two numbers together, so "12" and "34" become one number
        // "1234".
        s += number() + kSeparators[pick(6)] + number();
        if (pick(3) == 0) s += junk(pick(6));
        return s;
    }

    // One line of content and a random ending, with empty lines, pure junk, a lone number, long
    // multi-point lines and lines padded or cut to 76 to 81 bytes.
    std::string line() {
        std::string s;
        switch (pick(10)) {
            case 0:
                break;
            case 1:
                s = junk(pick(90));
                break;
            case 2:
                s = number();
                break;
            case 3:  // long: several points, cut wherever the pieces fall
                while (s.size() < 80 + pick(170)) s += point() + " ";
                break;
            case 4:  // near the piece limit
                s = point();
                s.resize(76 + pick(6), pick(2) ? ' ' : '\r');
                break;
            default:
                s = point();
                break;
        }
        // One non-empty line in thirty gets a NUL at a random byte.
        if (pick(30) == 0 && !s.empty()) s[pick(s.size())] = '\0';
        // Weighted by repetition: "\n" and "\r\n" two in seven each. The empty ending joins this
        // line to the next.
        static const char* const kEnds[] = {"\n", "\r\n", "\r\n", "\n", "\r", "\r\r\n", ""};
        return s + kEnds[pick(7)];
    }

    // From 0 to 59 lines, so the empty file occurs; one file in eight ends in a stray '\r'.
    std::string file() {
        std::string s;
        const std::size_t lines = pick(60);
        for (std::size_t i = 0; i < lines; ++i) s += line();
        if (pick(8) == 0) s += '\r';
        return s;
    }

    // Sixteen read sizes that FakeInputFile cycles through: either 1 to 8 bytes, splitting almost
    // every token, or 1 to 300.
    std::vector<std::size_t> chunks() {
        std::vector<std::size_t> sizes;
        const std::size_t largest = pick(2) ? 8 : 300;
        for (int i = 0; i < 16; ++i) sizes.push_back(1 + pick(largest));
        return sizes;
    }

  private:
    std::mt19937 rng_;
};

// A delivered point line, its floats bit for bit.
std::string point_text(const PointLine& p) {
    // Copying the bits makes -0 and +0, and different NaNs, print differently.
    std::uint32_t lat;
    std::uint32_t lon;
    std::memcpy(&lat, &p.lat, sizeof lat);
    std::memcpy(&lon, &p.lon, sizeof lon);
    return kx::format("%08x %08x @%d break=%d", lat, lon, static_cast<int>(p.line_number),
                      p.after_break ? 1 : 0);
}

// Works for any scanner with next, line_number and break_seen. The last entry records the first
// non-POINT status with the position reached, so the end of input and a read error must also
// agree.
template <typename Scanner>
std::vector<std::string> record(Scanner& scanner) {
    std::vector<std::string> out;
    for (;;) {
        PointLine p{};
        const PointScanner::Status status = scanner.next(p);
        if (status != PointScanner::POINT) {
            out.push_back(kx::format("status %d @%d break=%d", static_cast<int>(status),
                                     static_cast<int>(scanner.line_number()),
                                     scanner.break_seen() ? 1 : 0));
            return out;
        }
        out.push_back(point_text(p));
    }
}

// The same record, taken a run at a time as the reader takes it.
std::vector<std::string> record_runs(PointSource& source) {
    std::vector<std::string> out;
    for (;;) {
        const PointLine* first = nullptr;
        std::size_t count = 0;
        const PointSource::Status status = source.next_run(first, count);
        if (status != PointSource::POINT) {
            out.push_back(kx::format("status %d @%d break=%d", static_cast<int>(status),
                                     static_cast<int>(source.line_number()),
                                     source.break_seen() ? 1 : 0));
            return out;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const PointLine& p = first[i];
            out.push_back(point_text(p));
        }
    }
}

// Every draw comes from the one seeded engine in the order written: the file, a possible failure
// byte, the block size, then the chunk sizes of each fake file. Reordering or adding a draw
// changes what every seed produces. A read error is set for one seed in five, anywhere from byte 0
// to text.size(). At text.size() all the data is served and the read that would find the end fails
// instead.
TEST(PointScannerDifferential, MatchesReferenceOnRandomFiles) {
    const std::size_t kBlockSizes[] = {0, 161, 333, 4096, PointScanner::kDefaultBlockSize};
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        Generator gen(seed);
        const std::string text = gen.file();
        std::optional<std::size_t> fail_at;
        if (gen.pick(5) == 0) fail_at = gen.pick(text.size() + 1);
        const std::size_t block = kBlockSizes[gen.pick(5)];

        // Each scanner reads its own fake file with freshly drawn chunk sizes. The same text and
        // failure byte arrive split differently, and the records must not depend on the split.
        fakes::FakeInputFile model_file(text, gen.chunks(), fail_at);
        reference::ReferenceScanner model(model_file);
        fakes::FakeInputFile file(text, gen.chunks(), fail_at);
        PointScanner scanner(file, block);

        const std::vector<std::string> expected = record(model);
        ASSERT_EQ(record(scanner), expected) << "seed " << seed;

        // The same scanner on its own thread, handing over batches of any size.
        fakes::FakeInputFile ahead_file(text, gen.chunks(), fail_at);
        PointPipeline ahead(ahead_file, block, 1 + gen.pick(7));
        ASSERT_EQ(record(ahead), expected) << "seed " << seed << " (read ahead)";

        // Both taken a run at a time.
        fakes::FakeInputFile run_file(text, gen.chunks(), fail_at);
        PointScanner run_scanner(run_file, block);
        ASSERT_EQ(record_runs(run_scanner), expected) << "seed " << seed << " (runs)";
        fakes::FakeInputFile run_ahead_file(text, gen.chunks(), fail_at);
        PointPipeline run_ahead(run_ahead_file, block, 1 + gen.pick(7));
        ASSERT_EQ(record_runs(run_ahead), expected) << "seed " << seed << " (runs read ahead)";

        // The second thread started and stopped anywhere, a point or a run at a time.
        fakes::FakeInputFile switching_file(text, gen.chunks(), fail_at);
        PointPipeline switching(switching_file, block, 1 + gen.pick(7),
                                std::make_unique<kx::testing::RandomReadAhead>(seed, 0.5),
                                static_cast<std::int64_t>(1 + gen.pick(9)));
        // Odd seeds take points one at a time, even seeds a run at a time.
        ASSERT_EQ(seed % 2 ? record(switching) : record_runs(switching), expected)
            << "seed " << seed << " (switching)";
    }
}

}  // namespace
}  // namespace kx::input

namespace kx::input {
namespace {

// Number-like text, where the form's edges lie: signs, points, exponents,
// words that other parsers take for numbers.
TEST(ParsePointDifferential, MatchesReferenceOnNumberLikeText) {
    // '.' and '-' appear twice, doubling their weight; the letters spell pieces of inf, nan and
    // hexadecimal.
    static constexpr char kAlphabet[] = "0123456789..eE+-- \tinfaxIN5";
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) {
        std::string line;
        const std::size_t length = 1 + rng() % 14;
        for (std::size_t k = 0; k < length; ++k) line += kAlphabet[rng() % (sizeof kAlphabet - 1)];
        fakes::FakeInputFile file(line + "\n");
        reference::ReferenceScanner model(file);
        PointLine expected{};
        // A line counts as a point exactly when the model's first result is POINT. The floats are
        // then compared bit for bit.
        const bool is_point = model.next(expected) == PointSource::POINT;
        float lat = 0, lon = 0;
        ASSERT_EQ(parse_point(line, lat, lon), is_point) << '"' << line << '"';
        if (is_point) {
            ASSERT_EQ(std::memcmp(&lat, &expected.lat, 4), 0) << '"' << line << '"';
            ASSERT_EQ(std::memcmp(&lon, &expected.lon, 4), 0) << '"' << line << '"';
        }
    }
}

}  // namespace
}  // namespace kx::input

namespace kx::input {
namespace {

// A "C" locale makes '.' the decimal point whatever the process locale is.
float strtof_c(const std::string& text) {
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const float value = strtof_l(text.c_str(), nullptr, c_locale);
    freelocale(c_locale);
    return value;
}

// Decimal numbers of every length around the one-pass conversion's limits
// (19 digits, a significand of 2^53, powers of ten up to 22), and exact
// midpoints between floats, against strtof.
TEST(ParsePointDifferential, ConvertsLikeStrtofAroundTheOnePassLimits) {
    // Fixed cases at the edges. For instance, 16777217 is 2^24 + 1, midway between the floats 2^24
    // and 2^24 + 2. 33554434 lies midway between 33554432 and 33554436 and rounds to the even
    // 33554432, while 33554435 rounds up.
    std::vector<std::string> texts = {
        "16777217",
        "16777217.0000001",
        "16777216.9999999",
        "-16777219",
        "33554434",
        "33554435",
        "0.000000000000000016777217e16",
        "9007199254740992",
        "9007199254740993",
        "9007199254740991",
        "1e22",
        "1e23",
        "1.5e-22",
        "1.5e-23",
        "0.0000000000000000001",
        "1234567890123456789",
        "12345678901234567890",
        "3.4028235e38",
        "3.4028236e38",
        "1e-45",
        "7e-46",
        "1.17549435e-38",
        "-0.0",
        "0e99999",
        "179.99999999999999",
        "-89.999999999999999",
        "4.0000001192092896",
        // Near a midpoint between floats and rounded onto it as a double.
        "3.261575508117676e+01",
        "32.61575508117676",
        "4.975195770263672e+02",
        "35.43471336364746",
        "5.207262277603149",
        "-19.70732021331787",
        "121.3054313659668",
        "41.83699607849121",
    };
    std::mt19937 rng(11);
    for (int i = 0; i < 300000; ++i) {
        std::string t = (rng() % 4 == 0) ? "-" : "";
        const std::size_t digits = 1 + rng() % 21;
        // A position of digits or digits + 1 is never reached by the loop, so no point is written.
        // With 3 digits, position 0 gives ".123", and positions 3 and 4 give "123".
        const std::size_t point = rng() % (digits + 2);
        for (std::size_t k = 0; k < digits; ++k) {
            if (k == point) t += '.';
            t += static_cast<char>('0' + rng() % 10);
        }
        if (rng() % 3 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
        texts.push_back(t);
    }
    // Decimal forms of random midpoints between floats, cut to 15 to 17 digits.
    for (int i = 0; i < 100000; ++i) {
        float f = 0;
        // Exponent fields 0x60 to 0x97: positive floats from 2^-31 up to below 2^25. The double
        // midpoint is exact, and printing 15 to 17 significant digits lands near it, not on it.
        const std::uint32_t bits = 0x30000000u + static_cast<std::uint32_t>(rng() % 0x1C000000u);
        std::memcpy(&f, &bits, sizeof f);
        const double mid =
            (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e30f))) / 2;
        char text[40];
        std::snprintf(text, sizeof text, "%.*e", 14 + static_cast<int>(rng() % 3), mid);
        texts.emplace_back(text);
    }
    // Exact midpoints between floats short enough for the one-pass
    // conversion, where the rounded power of ten can land the product on
    // either side ("8388609.5"), and the numbers just below and above them.
    for (int i = 0; i < 100000; ++i) {
        float f = 0;
        // A float in [2^b, 2^(b+1)) is spaced 2^(b-23), so its midpoint needs 24 - b fraction
        // digits and always ends in 5. With b = 23 the spacing is 1, giving "8388609.5".
        const int binade = 13 + static_cast<int>(rng() % 11);  // 2^13 to 2^23
        const std::uint32_t bits = (static_cast<std::uint32_t>(127 + binade) << 23) |
                                   static_cast<std::uint32_t>(rng() % 0x800000u);
        std::memcpy(&f, &bits, sizeof f);
        const double mid =
            (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e30f))) / 2;
        char text[48];
        std::snprintf(text, sizeof text, "%.*f", 24 - binade, mid);  // exact, ends in 5
        std::string exact = (rng() % 2 == 0) ? "-" : "";
        exact += text;
        texts.push_back(exact);
        std::string below = exact;
        // Replacing the final 5 by 4 and appending 9999 gives a value just below the midpoint;
        // appending 0001 gives one just above.
        below.back() = '4';
        texts.push_back(below + "9999");
        texts.push_back(exact + "0001");
    }
    for (const std::string& t : texts) {
        float lat = 0;
        float lon = 0;
        // The text is written twice, so the first and second number of a line are both checked
        // against strtof, bits and sign of zero included.
        ASSERT_TRUE(parse_point(t + " " + t, lat, lon)) << t;
        const float expected = strtof_c(t);
        ASSERT_EQ(std::memcmp(&lat, &expected, 4), 0) << t << ": " << lat << " vs " << expected;
        ASSERT_EQ(std::memcmp(&lon, &expected, 4), 0) << t;
    }
}

}  // namespace
}  // namespace kx::input
