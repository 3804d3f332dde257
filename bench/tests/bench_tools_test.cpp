// The benchmark tools, tested as bench/run uses them: as programs on files.
//
// The generator's promise (a file without hazards converts to the end, with the counts it
// predicts) is checked by a step-by-step simulation of the reader and the conversion loop that
// shares no code with the generator's own model.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kx::bench {
namespace {

// ---------------------------------------------------------------------------------------------
// Files and processes

class Scratch {
  public:
    // Makes a fresh directory under the test temporary directory. mkdtemp replaces the trailing
    // XXXXXX of the pattern in place, so dir_ takes the name that was actually created. A failure
    // throws, and no test runs without its directory.
    Scratch() {
        std::string pattern = testing::TempDir() + "kxbench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    // Removes the whole tree with every file the test wrote. It uses the error_code overload, so a
    // failed removal is ignored and the destructor never throws.
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
};

// Returns the whole file as raw bytes; binary mode keeps each CR of a CR LF. A file that cannot be
// opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Runs a shell command; its standard output, and its exit status in *status.
std::string shell(const std::string& command, int* status = nullptr) {
    // popen runs the command through the shell, so redirections such as 2>&1 and quoting in the
    // command string take effect.
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int raw = pclose(pipe);
    // A command that ended by a signal gives -1 rather than an exit status.
    if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

std::string quoted(const std::string& s) {
    // Single quotes make the shell take the path as one word, with no splitting and no expansion.
    return "'" + s + "'";
}

// Runs kxagen into path; returns what --stats printed.
std::string generate(const std::string& path, const std::string& options) {
    // Starts at -1: if popen fails, shell returns early without setting the status, and the
    // expectation below fails.
    int status = -1;
    const std::string stats =
        shell(std::string(KXAGEN_PATH) + " " + options + " --stats -o " + quoted(path) + " 2>&1",
              &status);
    EXPECT_EQ(status, 0) << stats;
    return stats;
}

// ---------------------------------------------------------------------------------------------
// The converter's reading and arithmetic, written out plainly

// The number at s[i] (after white space): sign, digits with at most one point, an optional
// exponent. Converted by strtof, which rounds correctly and gives infinity beyond the range.
bool take_number(std::string_view s, std::size_t& i, float& value) {
    // Bounds-checked digit test: a position at or past the end is no digit.
    auto digit = [&](std::size_t k) {
        return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]));
    };
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // The span handed to strtof starts here, at the sign if there is one.
    const std::size_t start = i;
    std::size_t k = i;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    int digits = 0;
    for (; digit(k); ++k) ++digits;
    if (k < s.size() && s[k] == '.') {
        for (++k; digit(k); ++k) ++digits;
    }
    // A sign or point with no digit at all, as in "-" or ".", is no number.
    if (digits == 0) return false;
    // An exponent counts only with at least one digit after it. For "2.5e+" the span stays "2.5"
    // and i stops at the 'e'.
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        std::size_t e = k + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
        if (digit(e)) {
            while (digit(e)) ++e;
            k = e;
        }
    }
    // strtof sees only the span this grammar accepted. For "0x10" that is "0", so forms such as
    // hex or "inf", which strtof would also read, are not taken.
    value = std::strtof(std::string(s.substr(start, k - start)).c_str(), nullptr);
    i = k;
    return true;
}

bool parse_point(std::string_view line, float& lat, float& lon) {
    std::size_t i = 0;
    return take_number(line, i, lat) && take_number(line, i, lon);
}

// The lines as a text-mode fgets(buffer, 80) reads them: CR LF is one newline, and a line is
// read in pieces of at most 79 characters.
std::vector<std::string> pieces(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::string piece;
        // 79 because fgets with a buffer of 80 keeps one byte for the terminator. A 100-character
        // line gives a piece of 79, then a piece of 21 plus its newline, and each piece is parsed
        // on its own.
        while (piece.size() < 79 && i < text.size()) {
            // Only a CR right before an LF is dropped; a lone CR stays in the piece.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            piece += text[i++];
            if (piece.back() == '\n') break;
        }
        out.push_back(std::move(piece));
    }
    return out;
}

// Whole lines, line ends removed: how refloop sees the text.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        // With no newline left, npos takes the rest as the last line. A text that ends in '\n'
        // gives no extra empty line, because the loop ends on empty text.
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // One CR is removed, so CR LF and LF lines read alike.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

double mercator_y(double lat) {
    // The same steps as refloop's one-line form: half the latitude, plus 45, in radians, then log
    // of tan. For latitude 45 that is log(tan 67.5 degrees), about 0.8814.
    const double half = 0.5 * lat;
    const double shifted = half + 45.0;
    const double radians = shifted * 0.017453292519943295;
    return std::log(std::tan(radians));
}

// Signed rounding to 32 bits; nothing for what does not fit (the converter has no answer there).
std::optional<std::int64_t> to_int(double v, double sign_source) {
    // Half away from zero, with the direction taken from the input coordinate, not from v. For lon
    // 10.25: 10.25 + 0.5 = 10.75, truncated to 10.
    const double r = sign_source > 0 ? v + 0.5 : v - 0.5;
    // NaN, infinity and anything that would not truncate into int32 give nothing. The strict
    // bounds let -2147483648.9 still truncate to the smallest int32.
    if (!std::isfinite(r) || r <= -2147483649.0 || r >= 2147483648.0) return std::nullopt;
    return static_cast<std::int32_t>(r);
}

// The ways a real conversion stops. stop_kinds is the count, and it sizes the tally array.
enum Stop { lon_spread, lat_spread, uncorrectable, write_failure, unsettled, stop_kinds };

// What a simulated run produces, to be compared with the counts kxagen predicts.
struct Conversion {
    std::int64_t segments = 0;
    std::int64_t points = 0;
    std::int64_t lat_restarts = 0;
    std::int64_t lon_restarts = 0;
    std::int64_t splits = 0;
    // Point lines taken from the file, each once. Replays are not counted here.
    std::int64_t points_read = 0;
    std::array<int, stop_kinds> stops{};
    int total_stops() const {
        int n = 0;
        for (int s : stops) n += s;
        return n;
    }
};

// The reader and the conversion loop, step by step. Where a real run would stop, the stop is
// counted and the simulation goes on at the next polyline, so that every stop in a file shows.
class Simulation {
  public:
    explicit Simulation(std::string_view text) : pieces_(pieces(text)) {}

    Conversion run() {
        // prev_lat and prev_lon hold the point delivered just before the current one, replays
        // included, for the meridian test below.
        double lat = 0, lon = 0, prev_lat = 0, prev_lon = 0;
        std::int64_t restart_line = 0;
        for (;;) {
            prev_lat = lat;
            prev_lon = lon;
            // A read of -1 means a restart was asked for on a point whose prior point already
            // opened its polyline; replaying it cannot help.
            const int r = read_next_point(lat, lon);
            if (r == 0) break;
            if (r < 0) {
                stop(uncorrectable);
                continue;
            }
            // After a stop, points of the same polyline are dropped until a new polyline starts.
            if (skipping_) {
                if (r == 2) continue;
                skipping_ = false;
            }
            if (r == 1) {
                if (!begin_segment(lat, lon)) {
                    stop(unsettled);
                    continue;
                }
                c_.segments += 1;
            }
            // Counted at each delivery, replays included, before its write is tried.
            c_.points += 1;
            const int w = write_point(lat, lon);
            if (w == 0) continue;
            if (w == 9) {
                stop(unsettled);
                continue;
            }
            if (w == 2) {
                // line_number_ does not move while points are replayed. An overflow again on the
                // line that caused the restart means the restart did not fit, and the run stops.
                if (restart_line == line_number_) {
                    stop(lon_spread);
                    continue;
                }
                double crossing = 0;
                // A meridian step is taken when the previous longitude lies within 17 degrees of
                // the current one shifted by 360. For 179 then -179: -179 + 360 = 181, a gap of 2,
                // so the crossing is at 180.
                if (std::fabs(prev_lon - (lon + 360.0)) < 17.0) {
                    crossing = 180.0;
                } else if (std::fabs(prev_lon - (lon - 360.0)) < 17.0) {
                    crossing = -180.0;
                }
                if (crossing != 0) {
                    // f is the share of the step from the previous point to the meridian, over the
                    // wrapped span. For 179 to -179: (180 - 179) / ((360 - 179) - 179) = 1/2, so
                    // the crossing latitude is halfway between the two.
                    const double f = prev_lon >= lon
                                         ? (crossing - prev_lon) / ((360.0 - prev_lon) + lon)
                                         : (prev_lon - crossing) / ((360.0 - lon) + prev_lon);
                    double crossing_lat = (lat - prev_lat) * f + prev_lat;
                    // 0/0 on a step from exactly -180 to exactly 180: the crossing is the
                    // previous point.
                    if (std::isnan(crossing_lat)) crossing_lat = prev_lat;
                    // The crossing point closes the current segment, and the opposite meridian
                    // opens a new one. If any of these three fails, the stop is a write failure.
                    if (write_point(crossing_lat, crossing) != 0 ||
                        !begin_segment(crossing_lat, -crossing) ||
                        write_point(crossing_lat, -crossing) != 0) {
                        stop(write_failure);
                        continue;
                    }
                    c_.points += 1;
                    c_.segments += 1;
                    c_.splits += 1;
                    // The next read hands back the current point again, so it is written against
                    // the new segment.
                    replay_state_ = 1;
                    continue;
                }
                // No meridian crossing: restart. The next reads replay the prior point as a new
                // polyline, then the current point.
                restart_line = line_number_;
                c_.lon_restarts += 1;
                replay_state_ = 2;
                continue;
            }
            // Any code left here (3) is a latitude span overflow, handled with the same
            // one-restart-per-line rule.
            if (restart_line == line_number_) {
                stop(lat_spread);
                continue;
            }
            restart_line = line_number_;
            c_.lat_restarts += 1;
            replay_state_ = 2;
        }
        return c_;
    }

  private:
    // Counts the stop, skips the rest of the polyline and drops any pending replay.
    void stop(Stop kind) {
        c_.stops[kind] += 1;
        skipping_ = true;
        replay_state_ = 0;
    }

    // 0 end, 1 new polyline, 2 same polyline, -1 a restart that cannot help.
    int read_next_point(double& lat, double& lon) {
        // State 1 hands back the last point read as part of the current polyline.
        if (replay_state_ == 1) {
            lat = last_lat_;
            lon = last_lon_;
            replay_state_ = 0;
            return 2;
        }
        // State 2 hands back the point before it as a polyline start, then moves to state 1 so the
        // last point follows.
        if (replay_state_ == 2) {
            if (prior_starts_) return -1;
            lat = prior_lat_;
            lon = prior_lon_;
            replay_state_ = 1;
            return 1;
        }
        float a = 0, b = 0;
        for (;;) {
            // Pieces that do not parse are breaks. Several in a row still open just one new
            // polyline.
            if (next_piece_ == pieces_.size()) return 0;
            const std::string& piece = pieces_[next_piece_++];
            line_number_ += 1;
            if (parse_point(piece, a, b)) break;
            break_pending_ = true;
        }
        c_.points_read += 1;
        // The last point becomes the prior one; a replay can only reach back this far.
        prior_lat_ = last_lat_;
        prior_lon_ = last_lon_;
        prior_starts_ = last_starts_;
        last_lat_ = a;
        last_lon_ = b;
        // Records whether this point opens its polyline; read_next_point checks it when a restart
        // asks for the prior point.
        last_starts_ = break_pending_;
        lat = a;
        lon = b;
        if (break_pending_) {
            break_pending_ = false;
            return 1;
        }
        return 2;
    }

    // Latitudes of 90 degrees or more lie outside the projection: nothing to store there.
    bool begin_segment(double lat, double lon) {
        // The negated test also refuses NaN.
        if (!(std::fabs(lat) < 90.0)) return false;
        const auto x = to_int(lon, lon);
        const auto y = to_int(mercator_y(lat) * 100.0, lat);
        if (!x || !y) return false;
        // The origin is whole degrees in units of 1/3600 degree, and whole hundredths of mercator
        // y in units of 1e-5. Lat 45, lon 10.25 gives x 10 * 3600 = 36000 and y 88 * 1000 = 88000.
        origin_x_ = *x * 3600;
        origin_y_ = *y * 1000;
        return true;
    }

    // 0 written, 2 or 3 a span overflow, 9 a point the converter cannot store.
    int write_point(double lat, double lon) const {
        if (!(std::fabs(lat) < 90.0)) return 9;
        const auto x = to_int(lon * 3600.0, lon);
        const auto y = to_int(mercator_y(lat) * 100000.0, lat);
        if (!x || !y) return 9;
        const std::int64_t dx = *x - origin_x_;
        const std::int64_t dy = *y - origin_y_;
        // Only -32767 to 32767 fit; -32768 counts as an overflow. Longitude is tested first, so a
        // point over both limits reports 2.
        if (dx > 32767 || dx < -32767) return 2;
        if (dy > 32767 || dy < -32767) return 3;
        return 0;
    }

    std::vector<std::string> pieces_;
    std::size_t next_piece_ = 0;
    std::int64_t line_number_ = 0;
    // True at the start, so the file's first point opens a polyline.
    bool break_pending_ = true;
    float last_lat_ = 0, last_lon_ = 0, prior_lat_ = 0, prior_lon_ = 0;
    bool last_starts_ = false, prior_starts_ = false;
    // 0 reads the file, 1 replays the last point, 2 replays the prior point.
    int replay_state_ = 0;
    bool skipping_ = false;
    // In the units of write_point's x and y, so their differences are the stored offsets.
    std::int64_t origin_x_ = 0, origin_y_ = 0;
    Conversion c_;
};

// ---------------------------------------------------------------------------------------------
// kxagen

TEST(Kxagen, SameOptionsSameFileAndLineEndOptionsChangeOnlyLineEnds) {
    // The same seed and options must give identical bytes, and another seed must not. The CR LF
    // option must differ from the LF file only by a CR before each newline.
    Scratch scratch;
    const std::string a = scratch.path("a.kxa"), b = scratch.path("b.kxa");
    const std::string crlf = scratch.path("crlf.kxa"), other = scratch.path("other.kxa");
    generate(a, "--seed 11 --points 20000 --lf");
    generate(b, "--seed 11 --points 20000 --lf");
    generate(crlf, "--seed 11 --points 20000 --crlf");
    generate(other, "--seed 12 --points 20000 --lf");
    const std::string lf_text = read_file(a);
    const std::string crlf_text = read_file(crlf);
    EXPECT_EQ(lf_text, read_file(b));
    EXPECT_NE(lf_text, read_file(other));
    EXPECT_EQ(lf_text.find('\r'), std::string::npos);

    std::string translated;
    for (std::size_t i = 0; i < crlf_text.size(); ++i) {
        if (crlf_text[i] == '\n') {
            // Every LF in the CR LF file has its CR.
            ASSERT_TRUE(i > 0 && crlf_text[i - 1] == '\r') << "at " << i;
        }
        // Dropping every CR must give back the LF file exactly.
        if (crlf_text[i] != '\r') translated += crlf_text[i];
    }
    EXPECT_EQ(translated, lf_text);
}

// One generated file shared by the tests that only read it.
class KxagenFile : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new Scratch;
        stats_ = generate(scratch_->path("g.kxa"), "--seed 3 --points 300000 --mixed");
        text_ = read_file(scratch_->path("g.kxa"));
    }
    static void TearDownTestSuite() {
        // Deleting the Scratch removes the directory; stats_ and text_ stay in memory.
        delete scratch_;
        scratch_ = nullptr;
    }
    static Scratch* scratch_;
    static std::string stats_;
    static std::string text_;
};
Scratch* KxagenFile::scratch_ = nullptr;
std::string KxagenFile::stats_;
std::string KxagenFile::text_;

TEST_F(KxagenFile, ConvertsToTheEndWithThePredictedCounts) {
    // The generator's promise: no stop at all, all 300000 point lines read, and the counts it
    // printed after "a conversion gives" met exactly.
    const Conversion c = Simulation(text_).run();
    EXPECT_EQ(c.total_stops(), 0) << "lon " << c.stops[lon_spread] << ", lat "
                                  << c.stops[lat_spread] << ", uncorrectable "
                                  << c.stops[uncorrectable] << ", write " << c.stops[write_failure]
                                  << ", unsettled " << c.stops[unsettled];
    EXPECT_EQ(c.points_read, 300000);

    long long segments = 0, points = 0, lat_restarts = 0, lon_restarts = 0, splits = 0;
    // Searched for, so that earlier lines of the stats are skipped.
    const auto at = stats_.find("a conversion gives");
    ASSERT_NE(at, std::string::npos) << stats_;
    ASSERT_EQ(std::sscanf(stats_.c_str() + at,
                          "a conversion gives %lld segments, %lld points, %lld latitude and %lld "
                          "longitude restarts, %lld meridian splits",
                          &segments, &points, &lat_restarts, &lon_restarts, &splits),
              5)
        << stats_;
    EXPECT_EQ(c.segments, segments);
    EXPECT_EQ(c.points, points);
    EXPECT_EQ(c.lat_restarts, lat_restarts);
    EXPECT_EQ(c.lon_restarts, lon_restarts);
    EXPECT_EQ(c.splits, splits);
    // Restarts on both axes and meridian splits, in quantity.
    EXPECT_GT(c.lat_restarts, 100);
    EXPECT_GT(c.lon_restarts, 100);
    EXPECT_GT(c.splits, 100);
}

TEST_F(KxagenFile, HoldsEveryKindOfLineAndStep) {
    bool crlf = false, lf = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        // The conditional picks which flag to set: a newline after a CR marks CR LF, any other
        // marks LF.
        if (text_[i] == '\n') (i > 0 && text_[i - 1] == '\r' ? crlf : lf) = true;
    }
    EXPECT_TRUE(crlf);
    EXPECT_TRUE(lf);

    std::set<std::string> seen;
    std::set<std::size_t> decimals;
    std::vector<std::int64_t> polyline_lengths;
    std::int64_t length = 0;
    bool have_prev = false;
    float prev_lon = 0, max_abs_lat = 0;
    // Whole lines, as refloop reads them. A line longer than 79 characters stays one line here.
    for (std::string_view line : lines(text_)) {
        float lat = 0, lon = 0;
        // A non-point line ends the polyline. It is classed as whitespace only, containing a
        // comma, a single number, or other text, in that order, so "10,20" is a comma break.
        if (!parse_point(line, lat, lon)) {
            if (length > 0) polyline_lengths.push_back(length);
            length = 0;
            have_prev = false;
            float single = 0;
            std::size_t i = 0;
            // An empty line also has no non-blank, hence the split by emptiness.
            if (line.find_first_not_of(" \t") == std::string_view::npos) {
                seen.insert(line.empty() ? "empty break" : "blank break");
            } else if (line.find(',') != std::string_view::npos) {
                seen.insert("comma break");
            } else if (take_number(line, i, single)) {
                seen.insert("single number break");
            } else {
                seen.insert("text break");
            }
            continue;
        }
        length += 1;
        max_abs_lat = std::max(max_abs_lat, std::fabs(lat));
        if (lon == 180.0f) seen.insert("on 180");
        if (lon == -180.0f) seen.insert("on -180");
        // Exactly one meridian to the other, such as 180 then -180.
        if (have_prev && std::fabs(prev_lon) == 180.0f && lon == -prev_lon) {
            seen.insert("step -180/180");
        }
        // A jump of more than 180 degrees between two longitudes strictly inside the range.
        if (have_prev && std::fabs(prev_lon) < 180.0f && std::fabs(lon) < 180.0f &&
            std::fabs(prev_lon - lon) > 180.0f) {
            seen.insert("crossing");
        }
        prev_lon = lon;
        have_prev = true;
        // The fgets-style reader would split such a line into pieces.
        if (line.size() > 79) seen.insert("long line");
        if (line[0] == ' ' || line[0] == '\t') seen.insert("leading blank");
        if (line.find_first_of("eE") != std::string_view::npos) seen.insert("exponent");
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            const char before = i > 0 ? line[i - 1] : ' ';
            // A '+' that is not an exponent sign.
            if (line[i] == '+' && before != 'e' && before != 'E') seen.insert("plus");
            // A digit followed directly by '-', as in "85-0.5".
            if (std::isdigit(static_cast<unsigned char>(before)) && line[i] == '-') {
                seen.insert("no blank before sign");
            }
        }
        // Decimals of the first number on the line only, and only when the line has no exponent.
        const std::size_t point = line.find('.');
        if (point != std::string_view::npos && line.find_first_of("eE") == std::string_view::npos) {
            const std::size_t end = line.find_first_not_of("0123456789", point + 1);
            decimals.insert((end == std::string_view::npos ? line.size() : end) - point - 1);
        }
    }
    if (length > 0) polyline_lengths.push_back(length);

    for (const char* feature :
         {"empty break", "blank break", "comma break", "single number break", "text break",
          "on 180", "on -180", "step -180/180", "crossing", "long line", "leading blank",
          "exponent", "plus", "no blank before sign"}) {
        EXPECT_EQ(seen.count(feature), 1u) << feature;
    }
    // Each decimal count from 1 to 7 must occur at least once.
    for (std::size_t d = 1; d <= 7; ++d) EXPECT_EQ(decimals.count(d), 1u) << d << " decimals";
    EXPECT_LE(max_abs_lat, 80.0f);

    ASSERT_FALSE(polyline_lengths.empty());
    std::int64_t short_ones = 0, long_ones = 0;
    for (std::int64_t n : polyline_lengths) {
        // Polylines run from 2 to 10000 points. More than half have at most 12, and at least one
        // has over 2000.
        EXPECT_GE(n, 2);
        EXPECT_LE(n, 10000);
        short_ones += n <= 12;
        long_ones += n > 2000;
    }
    EXPECT_GT(2 * short_ones, static_cast<std::int64_t>(polyline_lengths.size()));
    EXPECT_GT(long_ones, 0);
}

TEST(Kxagen, EveryHazardStopsAConversion) {
    Scratch scratch;
    // Hazards are features meant to stop a conversion.
    const std::string stats = generate(scratch.path("h.kxa"), "--seed 9 --points 300000 --hazards");
    long long point_lines = 0, all_lines = 0, polylines = 0, forced = 0, hazards = 0;
    // Read from the start, so the stats must begin with the "kxagen:" line.
    ASSERT_EQ(std::sscanf(stats.c_str(),
                          "kxagen: %lld point lines in %lld lines, %lld polylines, %lld forced "
                          "breaks, %lld hazards",
                          &point_lines, &all_lines, &polylines, &forced, &hazards),
              5)
        << stats;
    ASSERT_GE(hazards, 5);

    const Conversion c = Simulation(read_file(scratch.path("h.kxa"))).run();
    // Each hazard must cause exactly one stop, and the stop kinds checked below must each occur.
    EXPECT_EQ(c.total_stops(), hazards);
    EXPECT_GT(c.stops[lon_spread], 0);
    EXPECT_GT(c.stops[lat_spread], 0);
    EXPECT_GT(c.stops[uncorrectable], 0);
    EXPECT_GT(c.stops[unsettled], 0);  // the poles and numbers beyond the float range
}

// ---------------------------------------------------------------------------------------------
// refloop

std::vector<std::int16_t> entries(const std::string& bytes) {
    // Little-endian 16-bit values from the bytes; an odd last byte is dropped. The bytes 0x84 0x03
    // give 900.
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[i]);
        const auto hi = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8)));
    }
    return out;
}

TEST(Refloop, EncodesEachPointAgainstItsPolylinesFirstPoint) {
    Scratch scratch;
    // Offsets are taken as they come: past 16 bits they wrap, as nothing splits segments here.
    write_file(scratch.path("in.kxa"),
               "  45 10.25\r\n"     // origin 10 degrees, 88 hundredths: (900, 137)
               "60 +19.0\n"         // (32400, 131696 - 88000 wrapped)
               "10,20\n"            // break
               "30\t-10.25 tail\n"  // origin -10, 55: (-900, 54931 - 55000)
               "85-0.5\n"           // (34200 wrapped, 313130 - 55000 wrapped)
               "\n"                 // break
               "-45 -1.025e1\n"     // origin -10, -88: (-900, -137)
               "+0 0");             // no final newline: (36000 wrapped, 88000 wrapped)
    int status = -1;
    const std::string count =
        shell(std::string(REFLOOP_PATH) + " -c " + quoted(scratch.path("in.kxa")) + " " +
                  quoted(scratch.path("out.bin")),
              &status);
    EXPECT_EQ(status, 0);
    // Six point lines: "10,20" and the empty line are breaks, and "85-0.5" is a point.
    EXPECT_EQ(count, "6\n");
    // Wrapped values keep the low 16 bits. For "85-0.5": -1800 + 36000 = 34200, and 34200 - 65536
    // = -31336.
    const std::vector<std::int16_t> expected = {900,    137,   32400, -21840, -900,   -69,
                                                -31336, -4014, -900,  -137,   -29536, 22464};
    EXPECT_EQ(entries(read_file(scratch.path("out.bin"))), expected);
}

TEST(Refloop, MatchesLineByLineEncodingAcrossBlocks) {
    Scratch scratch;
    generate(scratch.path("g.kxa"), "--seed 21 --points 200000 --mixed");
    // A line longer than refloop's read buffer (a break, whatever its tail looks like), and a
    // last line without its newline.
    std::string text = read_file(scratch.path("g.kxa"));
    // More than refloop's 1 MiB read buffer. refloop sees only the leading x's and drops the rest;
    // lines() sees the whole line. Both treat it as a break, so "5 6" is no point.
    const std::string long_line = std::string(1 << 20, 'x') + "5 6" + std::string(1 << 19, 'x');
    // Inserted after a newline, so it starts a line of its own.
    text.insert(text.find('\n', text.size() / 2) + 1, long_line + "\n");
    // The 200001st point, with no newline after it.
    text += "12.5 -33.25";
    write_file(scratch.path("in.kxa"), text);

    std::vector<std::int16_t> expected;
    bool new_polyline = true;
    std::int64_t origin_x = 0, origin_y = 0, points = 0;
    for (std::string_view line : lines(text)) {
        float lat_f = 0, lon_f = 0;
        if (!parse_point(line, lat_f, lon_f)) {
            new_polyline = true;
            continue;
        }
        const double lat = lat_f, lon = lon_f;
        if (new_polyline) {
            // Dereferenced unchecked: the generated coordinates must fit in int32.
            origin_x = *to_int(lon, lon) * 3600;
            origin_y = *to_int(mercator_y(lat) * 100.0, lat) * 1000;
            new_polyline = false;
        }
        // Keeps the low 16 bits of the difference, as refloop's 32-bit subtraction and 2-byte
        // entry do.
        expected.push_back(static_cast<std::int16_t>(*to_int(lon * 3600.0, lon) - origin_x));
        expected.push_back(
            static_cast<std::int16_t>(*to_int(mercator_y(lat) * 100000.0, lat) - origin_y));
        points += 1;
    }

    int status = -1;
    const std::string count =
        shell(std::string(REFLOOP_PATH) + " -c " + quoted(scratch.path("in.kxa")) + " " +
                  quoted(scratch.path("out.bin")),
              &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, std::to_string(points) + "\n");
    EXPECT_EQ(points, 200001);
    // On failure this reports only that the comparison failed, not the two vectors of about 400
    // thousand entries.
    EXPECT_TRUE(entries(read_file(scratch.path("out.bin"))) == expected);
}

TEST(Refloop, FailsOnFilesItCannotUse) {
    Scratch scratch;
    int status = -1;
    // A missing input must give status 1; 2>/dev/null hides refloop's message.
    shell(std::string(REFLOOP_PATH) + " " + quoted(scratch.path("missing.kxa")) + " " +
              quoted(scratch.path("out.bin")) + " 2>/dev/null",
          &status);
    EXPECT_EQ(status, 1);
    write_file(scratch.path("in.kxa"), "1 2\n");
    // An output in a directory that does not exist must also give 1.
    shell(std::string(REFLOOP_PATH) + " " + quoted(scratch.path("in.kxa")) + " " +
              quoted(scratch.path("no/such/dir/out.bin")) + " 2>/dev/null",
          &status);
    EXPECT_EQ(status, 1);
}

// ---------------------------------------------------------------------------------------------
// runstat

struct Report {
    // -1 and empty defaults show when the report line could not be parsed.
    double seconds = -1;
    double cpu_seconds = -1;
    long maxrss_kib = -1;
    std::string status;
    int exit_status = -1;
    std::string output;
};

Report runstat(const std::string& args) {
    Report r;
    // exit_status is runstat's own status. The command's status is in the text, as "exit=N" or
    // "signal=N".
    r.output = shell(std::string(RUNSTAT_PATH) + " " + args, &r.exit_status);
    char status[32] = {};
    // %31s stays within the 32-byte buffer.
    if (std::sscanf(r.output.c_str(), "%lf %lf %ld %31s", &r.seconds, &r.cpu_seconds, &r.maxrss_kib,
                    status) == 4) {
        r.status = status;
    }
    return r;
}

TEST(Runstat, ReportsTheCommandsStatusAndPassesItOn) {
    struct Case {
        const char* args;
        const char* status;
        int exit_status;
    };
    // kill -9 $$ kills the shell itself, so runstat returns 128 + 9 = 137. A command that cannot
    // be started reports exit=127, and its message goes to the discarded standard error.
    const Case cases[] = {
        {"-- sh -c 'exit 3'", "exit=3", 3},
        {"-- sh -c 'kill -9 $$'", "signal=9", 137},
        {"-- /nonexistent/command 2>/dev/null", "exit=127", 127},
    };
    for (const Case& c : cases) {
        const Report r = runstat(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        EXPECT_EQ(r.exit_status, c.exit_status) << c.args;
    }
    // Without "--" runstat prints its usage and returns 2.
    EXPECT_EQ(runstat("sh -c true 2>/dev/null").exit_status, 2);  // no "--"
}

TEST(Runstat, RunsInTheGivenDirectoryWithOutputDiscarded) {
    Scratch scratch;
    // The physical path, so a temporary directory reached through a symbolic link still compares
    // equal with pwd -P.
    const std::string real = std::filesystem::canonical(scratch.dir()).string();
    const Report r = runstat("-C " + quoted(scratch.dir()) +
                             " -- sh -c 'echo noise; test \"$(pwd -P)\" = " + quoted(real) + "'");
    EXPECT_EQ(r.status, "exit=0") << r.output;
    // "noise" goes to /dev/null, so runstat's own report is the only line.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

TEST(Runstat, MeasuresWallTimeCpuTimeAndPeakMemory) {
    const Report slow = runstat("-- sleep 0.2");
    EXPECT_GE(slow.seconds, 0.2);
    EXPECT_LT(slow.seconds, 10.0);
    // CPU time must stay near zero for a command that only sleeps.
    EXPECT_LT(slow.cpu_seconds, 0.1);  // waiting is no work
    // Work done in a background child that the shell waits for counts too: a fixed amount of
    // work, so that a busy machine changes the wall time but not the CPU time much.
    const std::string work = "i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done";
    const Report alone = runstat("-- sh -c '" + work + "'");
    // The background subshell is reaped by sh. Its CPU time reaches runstat through wait4's totals
    // for sh and the children it waited for.
    const Report behind = runstat("-- sh -c '(" + work + ") & wait'");
    EXPECT_GT(alone.cpu_seconds, 0.02) << alone.output;
    EXPECT_GT(behind.cpu_seconds, 0.5 * alone.cpu_seconds) << behind.output << alone.output;
    // dd with a 64 MiB block fills a 64 MiB buffer, so the peak resident set reaches at least
    // 65536 KiB.
    const Report big = runstat("-- dd if=/dev/zero of=/dev/null bs=64M count=1 2>/dev/null");
    EXPECT_EQ(big.status, "exit=0");
    EXPECT_GE(big.maxrss_kib, 64 * 1024);
}

}  // namespace
}  // namespace kx::bench
