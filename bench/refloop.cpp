// refloop: the bar that kxatokxb is measured against.
//
//   refloop [-c] INPUT.kxa OUTPUT.bin
//
// The least work any conversion of a kxa file must do, done plainly and fast: read big blocks,
// find the lines, parse two floats per line (fast_float where installed, else std::from_chars),
// project and round exactly as the converter does, and append 4-byte point entries to a 1 MiB
// buffer that goes out with write(2). Offsets are
// taken against the first point of each polyline, rounded as a segment origin is; there are no
// segments, restarts or meridian splits, and no records. With -c it prints the number of point
// lines; otherwise it prints nothing on success.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

// fast_float (header only) inlines into the loop and rounds exactly as from_chars and strtof do;
// it is the faster of the two here, so the bar is set with it where it is installed.
#if __has_include(<fast_float/fast_float.h>)
#include <fast_float/fast_float.h>
#define KX_REFLOOP_FAST_FLOAT 1
#endif

namespace kx::bench {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::size_t kOutBlock = 1 << 20;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

const char* skip_blanks(const char* p, const char* end) {
    while (p != end && is_blank(*p)) ++p;
    return p;
}

// One number: an optional '+' (which from_chars does not take), then from_chars. Null when
// there is no number.
const char* parse_float(const char* p, const char* end, float& value) {
    if (p != end && *p == '+') {
        ++p;
        if (p != end && *p == '-') return nullptr;
    }
#ifdef KX_REFLOOP_FAST_FLOAT
    const auto result = fast_float::from_chars(p, end, value);
#else
    const auto result = std::from_chars(p, end, value);
#endif
    return result.ec == std::errc{} ? result.ptr : nullptr;
}

// Half away from zero, the sign taken from the input coordinate. Out-of-range values (inputs
// the converter rejects) saturate rather than overflow.
std::uint32_t round_signed(double v, double sign_source) {
    const double r = sign_source > 0 ? v + 0.5 : v - 0.5;
    if (!(r > -2147483649.0 && r < 2147483648.0)) return 0x80000000u;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(r));
}

double mercator_y(double lat) {
    return std::log(std::tan((0.5 * lat + 45.0) * 0.017453292519943295));
}

class Output {
  public:
    explicit Output(int fd) : fd_(fd), buffer_(new unsigned char[kOutBlock]) {}

    void append(std::uint32_t dx, std::uint32_t dy) {
        if (used_ == kOutBlock) flush();
        unsigned char* e = buffer_.get() + used_;
        e[0] = static_cast<unsigned char>(dx);
        e[1] = static_cast<unsigned char>(dx >> 8);
        e[2] = static_cast<unsigned char>(dy);
        e[3] = static_cast<unsigned char>(dy >> 8);
        used_ += 4;
    }

    void flush() {
        const unsigned char* p = buffer_.get();
        std::size_t left = used_;
        while (left > 0 && ok_) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok_ = false;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

    bool ok() const { return ok_; }

  private:
    int fd_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

class Projector {
  public:
    explicit Projector(Output& out) : out_(out) {}

    void line(const char* p, const char* end) {
        float lat_f;
        float lon_f;
        p = parse_float(skip_blanks(p, end), end, lat_f);
        if (p != nullptr) p = parse_float(skip_blanks(p, end), end, lon_f);
        if (p == nullptr) {
            new_polyline_ = true;
            return;
        }
        const double lat = lat_f;
        const double lon = lon_f;
        const std::uint32_t x = round_signed(lon * 3600.0, lon);
        const double m = mercator_y(lat);
        const std::uint32_t y = round_signed(m * 100000.0, lat);
        if (new_polyline_) {
            origin_x_ = round_signed(lon, lon) * 3600u;
            origin_y_ = round_signed(m * 100.0, lat) * 1000u;
            new_polyline_ = false;
        }
        out_.append(x - origin_x_, y - origin_y_);
        ++points_;
    }

    std::uint64_t points() const { return points_; }

  private:
    Output& out_;
    bool new_polyline_ = true;
    std::uint32_t origin_x_ = 0;
    std::uint32_t origin_y_ = 0;
    std::uint64_t points_ = 0;
};

// Reads fd to its end and hands every line (without its '\n') to the projector. False on a read
// error.
bool scan(int fd, Projector& projector) {
    std::unique_ptr<char[]> buffer(new char[kReadBlock]);
    char* const base = buffer.get();
    std::size_t kept = 0;   // an unfinished line carried over from the previous block
    bool skipping = false;  // inside a line longer than the buffer, already handed on
    for (;;) {
        const ssize_t n = ::read(fd, base + kept, kReadBlock - kept);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const char* p = base;
        const char* const end = base + kept + n;
        if (n == 0) {
            if (kept > 0 && !skipping) projector.line(p, end);
            return true;
        }
        for (;;) {
            const auto* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (nl == nullptr) break;
            if (!skipping) projector.line(p, nl);
            skipping = false;
            p = nl + 1;
        }
        kept = static_cast<std::size_t>(end - p);
        if (kept == kReadBlock) {
            // A line that fills the whole buffer: take what there is, drop the rest.
            if (!skipping) projector.line(p, end);
            skipping = true;
            kept = 0;
        } else if (kept > 0 && p != base) {
            std::memmove(base, p, kept);
        }
    }
}

int run(int argc, char** argv) {
    bool count = false;
    int first = 1;
    if (argc > 1 && std::string_view(argv[1]) == "-c") {
        count = true;
        first = 2;
    }
    if (argc - first != 2) {
        std::fputs("usage: refloop [-c] INPUT.kxa OUTPUT.bin\n", stderr);
        return 2;
    }
    const char* input = argv[first];
    const char* output = argv[first + 1];
    const int in = ::open(input, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(stderr, "refloop: cannot open %s: %s\n", input, std::strerror(errno));
        return 1;
    }
    const int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::fprintf(stderr, "refloop: cannot create %s: %s\n", output, std::strerror(errno));
        return 1;
    }
    Output writer(out);
    Projector projector(writer);
    if (!scan(in, projector)) {
        std::fprintf(stderr, "refloop: read error on %s: %s\n", input, std::strerror(errno));
        return 1;
    }
    writer.flush();
    if (!writer.ok() || ::close(out) != 0) {
        std::fprintf(stderr, "refloop: write error on %s\n", output);
        return 1;
    }
    ::close(in);
    if (count) std::printf("%llu\n", static_cast<unsigned long long>(projector.points()));
    return 0;
}

}  // namespace
}  // namespace kx::bench

int main(int argc, char** argv) {
    return kx::bench::run(argc, argv);
}
