// The built program against inputs and arguments meant to break it: every
// run must end with a clear result, in bounded memory and time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hardening/left_file.h"
#include "hardening/measured_process.h"
#include "input/parse_point.h"
#include "support/process.h"

namespace kx::hardening {
namespace {

const std::string kFirstProgress = "\r0 segments, 0 points";

// Writes a large input a chunk at a time: a forked child starts with the
// test's resident memory, so the test must never hold the input whole.
class ChunkedFile {
  public:
    explicit ChunkedFile(const std::string& path) : out_(path, std::ios::binary) {}
    ~ChunkedFile() { flush(); }
    ChunkedFile(const ChunkedFile&) = delete;
    ChunkedFile& operator=(const ChunkedFile&) = delete;
    void add(std::string_view text) {
        chunk_ += text;
        if (chunk_.size() >= (1u << 20)) flush();
    }
    void flush() {
        out_.write(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
        out_.flush();
        chunk_.clear();
    }

  private:
    std::ofstream out_;
    std::string chunk_;
};

class Hostile : public ::testing::Test {
  protected:
    Measured convert(const std::string& kxa, const std::vector<std::string>& args = {"map"}) {
        if (!kxa.empty()) test::write_file(dir / "map.kxa", kxa);
        return run(args);
    }
    Measured run(const std::vector<std::string>& args) {
        Measured m = run_measured(args, dir.path());
        EXPECT_EQ(m.err, "");
        EXPECT_LT(m.peak_rss_kb, rss_limit_kb()) << "memory grew with the input";
        EXPECT_LT(m.seconds, 20.0);
        return m;
    }
    std::vector<std::uint8_t> kxb(const std::string& name, bool* exists) {
        const std::string bytes = test::read_file(dir / name, exists);
        return {bytes.begin(), bytes.end()};
    }
    // Whatever the run did, it said so: its status, its last words and the
    // file it left agree.
    void expect_clear_result(const Measured& m, const std::string& name = "map.kxb") {
        ASSERT_TRUE(m.status == 0 || m.status == 1) << "status " << m.status;
        bool exists = false;
        const std::vector<std::uint8_t> bytes = kxb(name, &exists);
        if (m.status == 1) {
            ASSERT_FALSE(m.out.empty());
            EXPECT_EQ(m.out.back(), '\n') << "a failed run without its message";
            if (exists) {
                EXPECT_FALSE(bytes.empty()) << "a failed run left an empty file";
            }
        } else {
            EXPECT_TRUE(exists);
        }
        if (!bytes.empty()) {
            EXPECT_EQ(check_left_file(bytes, m.status), "");
        }
    }

    test::TempDir dir;
};

TEST_F(Hostile, OneLineOf100Megabytes) {
    // Cut into pieces of 79 characters, each of which holds a point.
    const long size = 100L << 20;
    {
        ChunkedFile kxa(dir / "map.kxa");
        const std::string ones = [] {
            std::string s;
            while (s.size() < (1u << 20)) s += "1 ";
            return s;
        }();
        for (long done = 0; done < size; done += static_cast<long>(ones.size())) kxa.add(ones);
    }
    const long pieces = (size + 78) / 79;
    const Measured m = run({"map"});
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.out, kFirstProgress + "\r1 segments, " + std::to_string(pieces) + " points");
    bool exists = false;
    const auto bytes = kxb("map.kxb", &exists);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(64 + 4 * pieces));
    expect_clear_result(m);
}

TEST_F(Hostile, OnlyNulBytes) {
    const Measured m = convert(std::string(1 << 20, '\0'));
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.out, kFirstProgress);
    expect_clear_result(m);
}

TEST_F(Hostile, BinaryGarbage) {
    {
        ChunkedFile kxa(dir / "map.kxa");
        std::mt19937 rng(20240611);
        std::string block(4096, '\0');
        for (int i = 0; i < 1024; ++i) {
            for (char& c : block) c = static_cast<char>(rng());
            kxa.add(block);
        }
    }
    expect_clear_result(run({"map"}));
}

TEST_F(Hostile, AMillionBreakLines) {
    // Every kind of break line, then a point whose message shows the line count.
    {
        const char* const kBreaks[] = {"\n", "\r\n", "x\n", "10\n", "10,20\n", " \t\n"};
        ChunkedFile kxa(dir / "map.kxa");
        kxa.add("10 20\n");
        for (int i = 0; i < 1'000'000; ++i) kxa.add(kBreaks[i % 6]);
        kxa.add("10 21\n95 0\n");
    }
    const Measured m = run({"map"});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out,
              kFirstProgress + "\r1 segments, 1 points\nCoordinate out of range at line 1000003\n");
    expect_clear_result(m);
}

TEST_F(Hostile, NumbersWithThousandsOfDigits) {
    // A number never spans pieces: 5000 digits are 64 pieces of one number
    // each (breaks), and the tail of the second line is a piece "1 5\n".
    const std::string kxa =
        std::string(5000, '7') + "\n" + "0." + std::string(3000, '0') + "1 5\n" + "95 0\n";
    const Measured m = convert(kxa);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, kFirstProgress + "\nCoordinate out of range at line 104\n");
    expect_clear_result(m);
}

// The number parser itself takes pieces of any length: long mantissas and
// exponents must round exactly as the C library does.
TEST(ParsePoint, ThousandsOfDigitsRoundLikeTheCLibrary) {
    const std::string pi = "3." + [] {
        std::string d;
        while (d.size() < 5000) d += "14159265358979323846";
        return d;
    }();
    const std::string cases[] = {
        "1" + std::string(3000, '0'),                          // far beyond float
        "0." + std::string(3000, '0') + "1",                   // far below
        "0." + std::string(40, '0') + std::string(2000, '4'),  // subnormal
        pi,
        "1" + std::string(2000, '0') + "e-2000",           // exactly 1
        "0." + std::string(2000, '0') + "1e2001",          // exactly 1
        "1e" + std::string(3000, '9'),                     // exponent beyond any type
        "-1e-" + std::string(3000, '9'),                   // negative zero
        "16777217" + std::string(2000, '0') + "e-2000",    // a tie: to even
        "16777217" + std::string(2000, '0') + "1e-2001",   // just past the tie: up
        "3.4028235677973366e38" + std::string(1000, '0'),  // just below the rounding edge
        "3.4028235677973367e38",                           // at or past it: infinity
    };
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    ASSERT_NE(c_locale, static_cast<locale_t>(nullptr));
    for (const std::string& number : cases) {
        SCOPED_TRACE(number.substr(0, 40) + "... (" + std::to_string(number.size()) + ")");
        float lat = 0, lon = 0;
        ASSERT_TRUE(input::parse_point(number + " 7", lat, lon));
        const float want = strtof_l(number.c_str(), nullptr, c_locale);
        EXPECT_EQ(std::memcmp(&lat, &want, sizeof lat), 0) << lat << " != " << want;
        EXPECT_EQ(lon, 7.0f);
    }
    freelocale(c_locale);
}

TEST_F(Hostile, SubnormalAndHugeExponents) {
    struct Case {
        std::string kxa;
        int status;
        std::string out;
    };
    const std::string one_point = kFirstProgress + "\r1 segments, 1 points";
    const std::string out_of_range = "\nCoordinate out of range at line 1\n";
    const Case cases[] = {
        {"1e-40 1e-45\n", 0, one_point},
        {"0 1e-320\n", 0, one_point},
        {"1e-99999999999999999999 20\n", 0, one_point},
        {"-0 -0.0e-0\n", 0, one_point},
        {"89.99999 179.99999\n", 0, one_point},
        {"-89.99999 -179.99999\n", 0, one_point},
        {"1e38 0\n", 1, out_of_range},
        {"0 3.5e38\n", 1, out_of_range},
        {"1e99999999999999999999 0\n", 1, out_of_range},
        {"0 -1e99999999999999999999\n", 1, out_of_range},
        {"10 20\n-1e39 20\n", 1, kFirstProgress + "\nCoordinate out of range at line 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kxa);
        std::remove((dir / "map.kxb").c_str());
        const Measured m = convert(c.kxa);
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(m.out, c.out);
        expect_clear_result(m);
    }
}

TEST_F(Hostile, FifoFedByAnotherProcessConvertsLikeAFile) {
    const std::string sample =
        test::read_file(std::string(KX_SOURCE_DIR) + "/data/ne_110m_land.kxa");
    ASSERT_GT(sample.size(), 50'000u);
    test::TempDir plain;
    test::write_file(plain / "map.kxa", sample);
    const Measured from_file = run_measured({"map"}, plain.path());
    ASSERT_EQ(from_file.status, 0);

    const std::string fifo = dir / "map.kxa";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Odd-sized writes with pauses: the reader sees short reads at any place.
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) _exit(1);
        for (std::size_t at = 0, n = 0; at < sample.size(); at += 997, ++n) {
            const std::size_t size = std::min<std::size_t>(997, sample.size() - at);
            if (write(fd, sample.data() + at, size) != static_cast<ssize_t>(size)) _exit(1);
            if (n % 16 == 0) usleep(500);
        }
        _exit(0);
    }
    const Measured m = run({"map"});
    // The converter saw the end of its input once the writer closed the FIFO,
    // which the writer does on its way out: give it a moment to finish.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 500 && done == 0; ++i) {
        done = waitpid(writer, &status, WNOHANG);
        if (done == 0) usleep(10'000);
    }
    if (done == 0) {
        kill(writer, SIGKILL);  // the converter never opened the FIFO
        waitpid(writer, &status, 0);
        ADD_FAILURE() << "the writer was still waiting";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.out, from_file.out);
    EXPECT_EQ(test::read_file(dir / "map.kxb"), test::read_file(plain / "map.kxb"));
}

TEST_F(Hostile, ArgumentsOf100Kilobytes) {
    const std::size_t kSize = 100 * 1024;
    test::write_file(dir / "map.kxa", "10 20\n");

    const std::string name(kSize, 'a');  // too long for any file system: printed whole
    Measured m = run({name});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, "Error creating file " + name + ".kxb.\n");

    const std::string modifier = "/" + std::string(kSize - 1, 'z');
    m = run({modifier, "map"});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, "\nUnknown Command Modifier \"" + modifier + "\"\n");

    m = run({"/layer=" + std::string(kSize, '9'), "map"});  // clamped, then its low 16 bits
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, "Specified \"/layer=-1\" - MAX_LAYER = 255\n");

    // A value list far too long: the message comes through the pager, which
    // prompts every screen and reads no key from /dev/null.
    std::string list;
    while (list.size() < kSize) list += "1,";
    m = run({"/layer=" + list, "map"});
    EXPECT_EQ(m.status, 1);
    std::string unpaged = m.out;
    const std::string prompt = "-- More --\r          \r";
    int prompts = 0;
    for (std::size_t at; (at = unpaged.find(prompt)) != std::string::npos; ++prompts)
        unpaged.erase(at, prompt.size());
    EXPECT_EQ(unpaged, "\nExpecting \"/layer=n\",  not \"/layer=" + list + "\".\n");
    EXPECT_GT(prompts, 50);

    std::string glued = "map";  // modifiers glued to the name, set again and again
    while (glued.size() < kSize) glued += "/l=7";
    m = run({glued});
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.out, kFirstProgress + "\r1 segments, 1 points");
    bool exists = false;
    const auto bytes = kxb("map.kxb", &exists);
    ASSERT_EQ(bytes.size(), 68u);
    EXPECT_EQ(bytes[60], 7);  // the layer word of the segment record
}

TEST_F(Hostile, InvalidUtf8InNames) {
    // Names are bytes: passed through to the file system and the messages.
    const std::string odd = "\xff\xfe\xc3(\xed\xa0\x80";
    test::write_file(dir / (odd + ".kxa"), "10 20\n");
    Measured m = run({odd});
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.out, kFirstProgress + "\r1 segments, 1 points");
    expect_clear_result(m, odd + ".kxb");

    m = run({"\xc0\xaf"});  // an overlong "/" is no modifier
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, "Unable to open \xc0\xaf.kxa\n");
    struct stat st {};
    EXPECT_NE(stat((dir / "\xc0\xaf.kxb").c_str(), &st), 0);

    m = run({"/\xff\xfe=3", odd});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, "\nUnknown Command Modifier \"/\xff\xfe\"\n");
}

}  // namespace
}  // namespace kx::hardening
