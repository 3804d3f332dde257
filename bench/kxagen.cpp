// kxagen: writes a synthetic kxa file for benchmarks and end-to-end tests.
//
//   kxagen [--seed N] [--points N] [--lf | --crlf | --mixed] [--hazards] [--stats] [-o FILE]
//
// The output depends only on the options (a fixed PRNG, integer arithmetic for the walk, no
// library distributions), so a seed names a file. It holds polylines of 2 to 10,000 points with
// fine and coarse steps, span overflows on both axes, meridian crossings (points exactly on
// +-180 and steps from one to the other included), assorted break lines, number forms and line
// ends.
//
// Without --hazards every file converts to the end. A small model of the conversion (segment
// origins, restarts, meridian splits) checks each point before it is written; a point that would
// stop the conversion is retried with shorter steps and, failing that, begins a new polyline.
// The model's counts are what a conversion must report; --stats prints them.
//
// --hazards adds, here and there, points that do stop a conversion: a longitude or latitude
// jump that no restart can fix, a jump right after a polyline's first point, latitudes of 90
// degrees or more and numbers beyond the float range. Each one closes its polyline.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace kx::bench {
namespace {

// ---------------------------------------------------------------------------------------------
// Randomness: xoshiro256** seeded through splitmix64, the same stream on every platform.

class Rng {
  public:
    explicit Rng(std::uint64_t seed) {
        for (auto& word : s_) {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    // Uniform in [0, n) for n below 2^32.
    std::uint32_t below(std::uint32_t n) {
        return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
    }
    // Uniform in [lo, hi].
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<std::int64_t>(next() % span);
    }
    // True with probability per_mille / 1000.
    bool chance(std::uint32_t per_mille) { return below(1000) < per_mille; }

  private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// ---------------------------------------------------------------------------------------------
// The arithmetic of the converter, for the model: the same expressions in the same order.

double mercator_y(double lat) {
    const double h = 0.5 * lat;
    const double g = h + 45.0;
    const double r = g * 0.017453292519943295;
    return std::log(std::tan(r));
}

// Rounds half away from zero with the sign taken from the input coordinate. Values outside the
// 32-bit range (never produced here without hazards) saturate instead of overflowing.
std::int64_t round_signed(double v, double sign_source) {
    const double r = sign_source > 0 ? v + 0.5 : v - 0.5;
    if (!(r > -2147483649.0 && r < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

// What a conversion does with the points of one polyline after another: where segments begin,
// when it restarts or splits at the meridian, and whether it would stop.
class ConversionModel {
  public:
    struct Counts {
        std::int64_t segments = 0;
        std::int64_t points = 0;
        std::int64_t lat_restarts = 0;
        std::int64_t lon_restarts = 0;
        std::int64_t splits = 0;
    };

    // Feeds one point; false (and nothing changes) when the conversion would stop at it.
    bool accept(float lat_f, float lon_f, bool starts_polyline) {
        State s = state_;
        const double lat = lat_f;
        const double lon = lon_f;
        if (starts_polyline) {
            begin(s, lat, lon);
            s.counts.points += 1;
            if (code(s, lat, lon) != 0) return false;
            s.prev_first = true;
        } else {
            s.counts.points += 1;
            int c = code(s, lat, lon);
            if (c == 2) {
                double crossing = 0.0;
                if (std::fabs(s.prev_lon - (lon + 360.0)) < 17.0) {
                    crossing = 180.0;
                } else if (std::fabs(s.prev_lon - (lon - 360.0)) < 17.0) {
                    crossing = -180.0;
                }
                if (crossing != 0.0) {
                    const double f = s.prev_lon >= lon
                                         ? (crossing - s.prev_lon) / ((360.0 - s.prev_lon) + lon)
                                         : (s.prev_lon - crossing) / ((360.0 - lon) + s.prev_lon);
                    // A step from exactly -180 to exactly 180 (or back) gives 0/0: the crossing
                    // is then the previous point itself.
                    const double crossing_lat =
                        std::isnan(f) ? s.prev_lat : (lat - s.prev_lat) * f + s.prev_lat;
                    if (code(s, crossing_lat, crossing) != 0) return false;
                    begin(s, crossing_lat, -crossing);
                    if (code(s, crossing_lat, -crossing) != 0) return false;
                    s.counts.splits += 1;
                    s.counts.points += 2;  // the far-side crossing and the point again
                    c = code(s, lat, lon);
                }
            }
            if (c != 0) {
                // A restart: a new segment at the previous point, then this point again.
                if (s.prev_first) return false;
                (c == 2 ? s.counts.lon_restarts : s.counts.lat_restarts) += 1;
                begin(s, s.prev_lat, s.prev_lon);
                s.counts.points += 2;
                if (code(s, lat, lon) != 0) return false;
            }
            s.prev_first = false;
        }
        s.prev_lat = lat;
        s.prev_lon = lon;
        state_ = s;
        return true;
    }

    const Counts& counts() const { return state_.counts; }

  private:
    struct State {
        std::int64_t origin_x = 0;
        std::int64_t origin_y = 0;
        double prev_lat = 0.0;
        double prev_lon = 0.0;
        bool prev_first = false;
        Counts counts;
    };

    static void begin(State& s, double lat, double lon) {
        s.origin_x = round_signed(lon, lon) * 3600;
        s.origin_y = round_signed(mercator_y(lat) * 100.0, lat) * 1000;
        s.counts.segments += 1;
    }

    // 0 when the point fits the open segment, 2 when its longitude does not, 3 its latitude.
    static int code(const State& s, double lat, double lon) {
        const std::int64_t dx = round_signed(lon * 3600.0, lon) - s.origin_x;
        if (dx > 32767 || dx < -32767) return 2;
        const double y = mercator_y(lat);
        if (!std::isfinite(y)) return 3;
        const std::int64_t dy = round_signed(y * 100000.0, lat) - s.origin_y;
        if (dy > 32767 || dy < -32767) return 3;
        return 0;
    }

    State state_;
};

// ---------------------------------------------------------------------------------------------
// Output: one line at a time into a large buffer.

enum class LineEnds { lf, crlf, mixed };

class Writer {
  public:
    explicit Writer(std::FILE* file) : file_(file) { buffer_.reserve(kFlushAt + 1024); }

    std::string& line() { return line_; }
    void end_line(bool crlf) {
        buffer_ += line_;
        buffer_ += crlf ? "\r\n" : "\n";
        line_.clear();
        lines_ += 1;
        if (buffer_.size() >= kFlushAt) flush();
    }
    bool flush() {
        if (!buffer_.empty() &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            failed_ = true;
        }
        buffer_.clear();
        return !failed_;
    }
    bool failed() const { return failed_; }
    std::int64_t lines() const { return lines_; }

  private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    std::FILE* file_;
    std::string buffer_;
    std::string line_;
    std::int64_t lines_ = 0;
    bool failed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Numbers. Coordinates are integers in units of 1e-7 degree; a number is printed with a chosen
// count of decimals, rounded half away from zero.

constexpr std::int64_t kUnit = 10000000;  // 1 degree
constexpr std::int64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

enum class NumberForm { plain, plus, exponent, bare_fraction, trailing_point };

void append_number(std::string& out, std::int64_t value, int decimals, NumberForm form) {
    const std::int64_t step = kPow10[7 - decimals];
    const std::int64_t magnitude = (value < 0 ? -value : value);
    const std::int64_t scaled = (magnitude + step / 2) / step;  // value * 10^decimals
    if (value < 0 && scaled != 0) {
        out += '-';
    } else if (form == NumberForm::plus) {
        out += '+';
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, scaled).ptr;
    const auto count = static_cast<int>(end - digits);
    if (form == NumberForm::exponent) {
        // d.ddde[+-]x: the same decimal value, so the same float.
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, end);
        }
        out += (scaled % 2 == 0) ? 'e' : 'E';
        const int exponent = count - 1 - decimals;
        char text[8];
        const auto exp_end = std::to_chars(text, text + sizeof text, exponent).ptr;
        if (exponent >= 0 && scaled % 3 == 0) out += '+';
        out.append(text, exp_end);
        return;
    }
    const std::int64_t whole = scaled / kPow10[decimals];
    const std::int64_t fraction = scaled % kPow10[decimals];
    if (!(form == NumberForm::bare_fraction && whole == 0 && decimals > 0)) {
        char text[24];
        out.append(text, std::to_chars(text, text + sizeof text, whole).ptr);
    }
    if (decimals == 0) {
        if (form == NumberForm::trailing_point) out += '.';
        return;
    }
    out += '.';
    char text[8];
    std::uint64_t rest = static_cast<std::uint64_t>(fraction);
    for (int i = decimals - 1; i >= 0; --i) {
        text[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    out.append(text, static_cast<std::size_t>(decimals));
}

// Parses a number as the converter's reader does (a leading '+' allowed) into a float.
bool parse_float(std::string_view text, float& value) {
    const char* p = text.data();
    const char* end = p + text.size();
    if (p != end && *p == '+') ++p;
    const auto result = std::from_chars(p, end, value);
    return result.ec == std::errc{} && result.ptr == end;
}

// Words for comments and text lines: no digits, no signs, nothing a number parser could take.
constexpr std::string_view kWords[] = {"coast", "border", "survey", "track",   "edge",
                                       "shore", "ridge",  "road",   "river",   "lake",
                                       "grid",  "copy",   "old",    "checked", "approx"};
constexpr std::string_view kTextLines[] = {"END",           "PEN UP",       "# next polyline",
                                           "track",         "-- island --", "x",
                                           "segment break", "# polyline"};

// ---------------------------------------------------------------------------------------------

struct Options {
    std::uint64_t seed = 1;
    std::int64_t points = 1000000;
    LineEnds line_ends = LineEnds::lf;
    bool hazards = false;
    bool stats = false;
    const char* output = nullptr;
};

enum class Kind { fine, coarse, mixed, meridian };
enum class Hazard { lon_jump, lat_jump, jump_after_first, pole, out_of_range, count };

struct Point {
    std::int64_t lat;
    std::int64_t lon;
};

class Generator {
  public:
    Generator(const Options& options, Writer& writer)
        : options_(options), rng_(options.seed), out_(writer) {}

    void run() {
        if (rng_.chance(500)) write_breaks();
        std::int64_t left = options_.points;
        while (left > 0) {
            std::int64_t length = polyline_length();
            if (length > left) length = left;
            if (left - length == 1) length += (length < 10000 ? 1 : -1);
            left -= length;
            write_polyline(length);
            write_breaks();
        }
        if (options_.hazards && hazards_ == 0) write_hazard();
    }

    void report(std::FILE* to) const {
        std::fprintf(to,
                     "kxagen: %lld point lines in %lld lines, %lld polylines, %lld forced breaks, "
                     "%lld hazards\n",
                     static_cast<long long>(point_lines_), static_cast<long long>(out_.lines()),
                     static_cast<long long>(polylines_), static_cast<long long>(forced_breaks_),
                     static_cast<long long>(hazards_));
        if (hazards_ != 0) {
            std::fprintf(to, "kxagen: a conversion stops at the first hazard\n");
            return;
        }
        const auto& c = model_.counts();
        std::fprintf(to,
                     "kxagen: a conversion gives %lld segments, %lld points, %lld latitude and "
                     "%lld longitude restarts, %lld meridian splits\n",
                     static_cast<long long>(c.segments), static_cast<long long>(c.points),
                     static_cast<long long>(c.lat_restarts), static_cast<long long>(c.lon_restarts),
                     static_cast<long long>(c.splits));
    }

  private:
    // Mostly short polylines; the long ones carry most of the points.
    std::int64_t polyline_length() {
        const std::uint32_t r = rng_.below(100);
        if (r < 55) return rng_.range(2, 12);
        if (r < 80) return rng_.range(13, 200);
        if (r < 95) return rng_.range(201, 2000);
        if (r < 99) return rng_.range(2001, 8000);
        return rng_.range(8001, 10000);
    }

    void write_polyline(std::int64_t length) {
        const std::uint32_t r = rng_.below(100);
        kind_ = r < 60 ? Kind::fine : r < 75 ? Kind::coarse : r < 92 ? Kind::mixed : Kind::meridian;
        decimals_ = kind_ == Kind::fine ? 4 + static_cast<int>(rng_.below(4))
                                        : 1 + static_cast<int>(rng_.below(7));
        lat_sign_ = rng_.chance(500) ? 1 : -1;
        lon_sign_ = rng_.chance(500) ? 1 : -1;
        coarse_run_ = kind_ == Kind::coarse;
        run_left_ = 0;
        const bool hazard = options_.hazards && rng_.chance(20);

        if (kind_ == Kind::meridian) {
            at_ = {rng_.range(-70 * kUnit, 70 * kUnit), rng_.range(177 * kUnit, 180 * kUnit)};
            if (rng_.chance(500)) at_.lon = -at_.lon;
        } else {
            at_ = {rng_.range(-75 * kUnit, 75 * kUnit), rng_.range(-180 * kUnit, 180 * kUnit)};
        }
        polylines_ += 1;
        starts_ = true;
        write_point(at_);
        for (std::int64_t i = 1; i < length; ++i) {
            const Point delta = step();
            Point next = moved(at_, delta);
            int tries = 0;
            while (!write_point(next)) {
                if (++tries > 4) {
                    // No shorter step helps: a new polyline always fits.
                    forced_breaks_ += 1;
                    write_breaks();
                    starts_ = true;
                    write_point(next);
                    break;
                }
                // Shorter steps; from the third try on along the parallel, so that a meridian
                // crossing lies at the latitude of a point already in the segment.
                next = moved(at_, {tries < 3 ? delta.lat >> tries : 0, delta.lon >> tries});
            }
            at_ = next;
        }
        if (hazard) write_hazard();
    }

    // One step of the walk, by the polyline's kind.
    Point step() {
        if (kind_ == Kind::mixed && run_left_-- <= 0) {
            coarse_run_ = !coarse_run_;
            run_left_ = rng_.range(1, 50);
        }
        if (kind_ == Kind::meridian) return meridian_step();
        const bool coarse = coarse_run_;
        if (rng_.chance(coarse ? 150 : 100)) lat_sign_ = -lat_sign_;
        if (rng_.chance(coarse ? 150 : 100)) lon_sign_ = -lon_sign_;
        if (!coarse) {
            return {lat_sign_ * rng_.range(1000, 100000), lon_sign_ * rng_.range(1000, 100000)};
        }
        // Latitude steps shrink toward the poles, where a degree spans more of the projection.
        const std::int64_t abs_lat = at_.lat < 0 ? -at_.lat : at_.lat;
        const std::int64_t lat_max = abs_lat < 60 * kUnit   ? 5 * kUnit
                                     : abs_lat < 70 * kUnit ? 4 * kUnit
                                                            : 25 * kUnit / 10;
        return {lat_sign_ * rng_.range(kUnit / 10, lat_max),
                lon_sign_ * rng_.range(kUnit / 10, 5 * kUnit)};
    }

    // Back and forth across the 180 degree meridian, sometimes exactly onto it.
    Point meridian_step() {
        const std::int64_t lat_delta = rng_.range(-3 * kUnit / 10, 3 * kUnit / 10);
        if (at_.lon == 180 * kUnit || at_.lon == -180 * kUnit) {
            if (rng_.chance(300)) return {rng_.chance(500) ? 0 : lat_delta, -2 * at_.lon};
        } else if (rng_.chance(60) && (at_.lon > 179 * kUnit || at_.lon < -179 * kUnit)) {
            return {0, (at_.lon > 0 ? 180 * kUnit : -180 * kUnit) - at_.lon};
        }
        // Head for the meridian when drifted off; otherwise wander across it and back.
        if (at_.lon > 0 && at_.lon < 176 * kUnit) {
            lon_sign_ = 1;
        } else if (at_.lon < 0 && at_.lon > -176 * kUnit) {
            lon_sign_ = -1;
        } else if (rng_.chance(300)) {
            lon_sign_ = -lon_sign_;
        }
        return {lat_delta, lon_sign_ * rng_.range(kUnit / 100, 15 * kUnit / 10)};
    }

    Point moved(Point from, Point delta) {
        Point p{from.lat + delta.lat, from.lon + delta.lon};
        if (p.lat > 80 * kUnit || p.lat < -80 * kUnit) {
            p.lat = (p.lat > 0 ? 160 : -160) * kUnit - p.lat;
            lat_sign_ = -lat_sign_;
        }
        if (p.lon > 180 * kUnit) p.lon -= 360 * kUnit;
        if (p.lon < -180 * kUnit) p.lon += 360 * kUnit;
        return p;
    }

    int pick_decimals() {
        if (rng_.chance(2)) return 0;
        if (rng_.chance(30)) return 1 + static_cast<int>(rng_.below(7));
        return decimals_;
    }

    NumberForm pick_form(std::int64_t value, int decimals) {
        if (rng_.chance(3)) return NumberForm::exponent;
        if (value >= 0 && rng_.chance(10)) return NumberForm::plus;
        if (decimals == 0) return rng_.chance(300) ? NumberForm::trailing_point : NumberForm::plain;
        if (value < kUnit && value > -kUnit && rng_.chance(200)) return NumberForm::bare_fraction;
        return NumberForm::plain;
    }

    bool pick_crlf() {
        switch (options_.line_ends) {
            case LineEnds::lf:
                return false;
            case LineEnds::crlf:
                return true;
            case LineEnds::mixed:
                return rng_.chance(500);
        }
        return false;
    }

    void append_blanks(std::string& line, std::int64_t most) {
        for (std::int64_t n = rng_.range(1, most); n > 0; --n)
            line += rng_.chance(700) ? ' ' : '\t';
    }

    // Formats the point and offers it to the model; writes it only when the model takes it.
    bool write_point(Point p) {
        std::string& line = out_.line();
        line.clear();
        if (rng_.chance(50)) append_blanks(line, 3);
        const std::size_t lat_at = line.size();
        const int lat_decimals = pick_decimals();
        append_number(line, p.lat, lat_decimals, pick_form(p.lat, lat_decimals));
        const std::size_t lat_end = line.size();
        // The longitude goes through a scratch string: only a sign may end the first number.
        lon_text_.clear();
        const int lon_decimals = pick_decimals();
        append_number(lon_text_, p.lon, lon_decimals, pick_form(p.lon, lon_decimals));
        const bool signed_lon = lon_text_[0] == '+' || lon_text_[0] == '-';
        if (signed_lon && rng_.chance(100)) {
            // "10-20": no blank between the numbers
        } else if (rng_.chance(50)) {
            append_blanks(line, 3);
        } else {
            line += ' ';
        }
        const std::size_t lon_at = line.size();
        line += lon_text_;

        float lat_f = 0;
        float lon_f = 0;
        const std::string_view text(line);
        if (!parse_float(text.substr(lat_at, lat_end - lat_at), lat_f) ||
            !parse_float(text.substr(lon_at), lon_f)) {
            std::fprintf(stderr, "kxagen: internal error: cannot parse \"%s\"\n", line.c_str());
            std::exit(2);
        }
        if (!model_.accept(lat_f, lon_f, starts_)) {
            line.clear();
            return false;
        }
        bool long_line = false;
        if (rng_.chance(2)) {
            // Past 79 characters the converter reads the rest as a line of its own: a break.
            append_comment(line, rng_.range(79, 200));
            long_line = true;
        } else if (rng_.chance(10) && line.size() < 50) {
            line += "  # ";
            line += kWords[rng_.below(std::size(kWords))];
        }
        out_.end_line(pick_crlf());
        point_lines_ += 1;
        run_points_ = long_line ? 0 : (starts_ ? 1 : run_points_ + 1);
        starts_ = long_line;
        return true;
    }

    void append_comment(std::string& line, std::int64_t length) {
        line += " #";
        while (static_cast<std::int64_t>(line.size()) < length) {
            line += ' ';
            line += kWords[rng_.below(std::size(kWords))];
        }
    }

    void write_breaks() {
        const std::int64_t count = rng_.chance(100) ? rng_.range(2, 3) : 1;
        for (std::int64_t i = 0; i < count; ++i) {
            std::string& line = out_.line();
            const std::uint32_t r = rng_.below(100);
            if (r < 50) {
                // empty
            } else if (r < 65) {
                append_blanks(line, 6);
            } else if (r < 80) {
                line += kTextLines[rng_.below(std::size(kTextLines))];
            } else if (r < 90) {
                if (rng_.chance(300)) append_blanks(line, 2);
                append_number(line, rng_.range(-180 * kUnit, 180 * kUnit), pick_decimals(),
                              NumberForm::plain);
            } else {
                append_number(line, rng_.range(-90 * kUnit, 90 * kUnit), decimals_,
                              NumberForm::plain);
                line += rng_.chance(700) ? "," : ", ";
                append_number(line, rng_.range(-180 * kUnit, 180 * kUnit), decimals_,
                              NumberForm::plain);
            }
            out_.end_line(pick_crlf());
        }
        starts_ = true;
        run_points_ = 0;
    }

    // One point that stops a conversion, then a break so that the next polyline is clean.
    void write_hazard() {
        const Hazard kind = next_hazard_;
        next_hazard_ =
            static_cast<Hazard>((static_cast<int>(kind) + 1) % static_cast<int>(Hazard::count));
        hazards_ += 1;
        std::string& line = out_.line();
        line.clear();
        const std::int64_t lat_toward_equator = at_.lat >= 0 ? -1 : 1;
        const std::int64_t lon_toward_zero = at_.lon >= 0 ? -1 : 1;
        Point p = at_;
        switch (kind) {
            case Hazard::lon_jump:
            case Hazard::lat_jump:
                // Only from the third point on is a restart possible, and found wanting.
                while (run_points_ < 2) {
                    p.lon += lon_toward_zero * kUnit / 10;
                    write_raw_point(p);
                }
                if (kind == Hazard::lon_jump) {
                    p.lon += lon_toward_zero * rng_.range(12 * kUnit, 40 * kUnit);
                } else {
                    p.lat += lat_toward_equator * rng_.range(30 * kUnit, 50 * kUnit);
                }
                break;
            case Hazard::jump_after_first:
                write_breaks();
                write_raw_point(p);
                p.lon += lon_toward_zero * rng_.range(20 * kUnit, 40 * kUnit);
                break;
            case Hazard::pole: {
                constexpr std::int64_t poles[] = {90, -90, 91, -95, 135};
                const std::int64_t pole = poles[rng_.below(std::size(poles))];
                p.lat = pole * kUnit + (pole > 0 ? 1 : -1) * rng_.range(0, 9) * 1000;
                break;
            }
            case Hazard::out_of_range: {
                constexpr std::string_view huge[] = {"1e39", "-1e39", "3.5e38", "1E40"};
                const std::string_view number = huge[rng_.below(std::size(huge))];
                if (rng_.chance(500)) {
                    line.append(number);
                    line += ' ';
                    append_number(line, p.lon, decimals_, NumberForm::plain);
                } else {
                    append_number(line, p.lat, decimals_, NumberForm::plain);
                    line += ' ';
                    line.append(number);
                }
                out_.end_line(pick_crlf());
                point_lines_ += 1;
                write_breaks();
                return;
            }
            case Hazard::count:
                break;
        }
        write_raw_point(p);
        write_breaks();
    }

    // A point line written as it is, past the model.
    void write_raw_point(Point p) {
        std::string& line = out_.line();
        line.clear();
        append_number(line, p.lat, decimals_, NumberForm::plain);
        line += ' ';
        append_number(line, p.lon, decimals_, NumberForm::plain);
        out_.end_line(pick_crlf());
        point_lines_ += 1;
        run_points_ = starts_ ? 1 : run_points_ + 1;
        starts_ = false;
    }

    const Options& options_;
    Rng rng_;
    Writer& out_;
    ConversionModel model_;

    Kind kind_ = Kind::fine;
    int decimals_ = 4;
    std::int64_t lat_sign_ = 1;
    std::int64_t lon_sign_ = 1;
    bool coarse_run_ = false;
    std::int64_t run_left_ = 0;
    Point at_{0, 0};
    bool starts_ = true;           // the next point begins a polyline for the converter
    std::int64_t run_points_ = 0;  // points since the converter's polyline began
    std::string lon_text_;
    Hazard next_hazard_ = Hazard::lon_jump;

    std::int64_t point_lines_ = 0;
    std::int64_t polylines_ = 0;
    std::int64_t forced_breaks_ = 0;
    std::int64_t hazards_ = 0;
};

bool parse_count(const char* text, std::int64_t max, std::int64_t& value) {
    const char* end = text + std::strlen(text);
    std::uint64_t v = 0;
    const auto result = std::from_chars(text, end, v);
    if (result.ec != std::errc{} || result.ptr != end || v > static_cast<std::uint64_t>(max)) {
        return false;
    }
    value = static_cast<std::int64_t>(v);
    return true;
}

int usage() {
    std::fputs(
        "usage: kxagen [--seed N] [--points N] [--lf | --crlf | --mixed] [--hazards] [--stats] "
        "[-o FILE]\n",
        stderr);
    return 2;
}

int run(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        std::int64_t value = 0;
        if (arg == "--seed" && has_value && parse_count(argv[i + 1], INT64_MAX, value)) {
            options.seed = static_cast<std::uint64_t>(value);
            ++i;
        } else if (arg == "--points" && has_value &&
                   parse_count(argv[i + 1], 1'000'000'000'000, value)) {
            options.points = value;
            ++i;
        } else if (arg == "-o" && has_value) {
            options.output = argv[++i];
        } else if (arg == "--lf") {
            options.line_ends = LineEnds::lf;
        } else if (arg == "--crlf") {
            options.line_ends = LineEnds::crlf;
        } else if (arg == "--mixed") {
            options.line_ends = LineEnds::mixed;
        } else if (arg == "--hazards") {
            options.hazards = true;
        } else if (arg == "--stats") {
            options.stats = true;
        } else {
            return usage();
        }
    }

    std::FILE* file = stdout;
    if (options.output != nullptr && std::string_view(options.output) != "-") {
        file = std::fopen(options.output, "wb");
        if (file == nullptr) {
            std::fprintf(stderr, "kxagen: cannot create %s: %s\n", options.output,
                         std::strerror(errno));
            return 1;
        }
    }
    Writer writer(file);
    Generator generator(options, writer);
    generator.run();
    const bool written = writer.flush() && std::fflush(file) == 0;
    const bool closed = file == stdout || std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "kxagen: write error on %s\n",
                     options.output != nullptr ? options.output : "standard output");
        return 1;
    }
    if (options.stats) generator.report(stderr);
    return 0;
}

}  // namespace
}  // namespace kx::bench

int main(int argc, char** argv) {
    return kx::bench::run(argc, argv);
}
