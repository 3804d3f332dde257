/*
 * Fuzz checks for the converter: each takes arbitrary bytes and returns an empty string when
 * everything agrees, or a message naming the first disagreement. The reader check runs
 * CoordinateReader over a chunked, possibly failing fake file and compares every call with a
 * reference scanner. The command-line check feeds NUL-separated arguments to parse_command_line
 * against a file system with a fixed creation answer. The conversion check runs the whole program
 * twice, over a memory stream and over a write-back stream on an anonymous file, then validates
 * the output with check_kxb. The decoder and feature-writer checks compare check_kxb, walk_kxb and
 * FeatureWriter results against visitor counts and expected points.
 */
#include "fuzz/harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "conversion/feature_writer.h"
#include "input/fake_files.h"
#include "input/reader.h"
#include "input/reference_reader.h"
#include "kxatokxb/command_line.h"
#include "kxatokxb/converter.h"
#include "mapfile/kxb_check.h"
#include "mapfile/map_writer.h"
#include "mapfile/projection.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/fake_files.h"
#include "support/memory_stream.h"

namespace kx::fuzz {
namespace {

using input::PointLine;
using input::PointScanner;

// Parameters that must not need bytes of their own are drawn from the input.
std::uint32_t hash_of(const std::uint8_t* data, std::size_t size) {
    // Each byte is folded in by xor, then a multiply that wraps modulo 2^32, so an empty input
    // yields the starting value and the same input always draws the same parameters.
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

// Doubles are compared by their bit patterns so that a NaN matches a NaN of the same bits and -0
// differs from 0, which plain == would not give.
std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class NoKeys : public Keyboard {
  public:
    // Always reports -1, so nothing run under these checks ever receives a key.
    int read_key() override { return -1; }
};

// --- reader ------------------------------------------------------------------

// What the reader must deliver: the plain model's points.
class ReaderModel {
  public:
    // The model reads its own fake file through the reference scanner, independently of the reader
    // under test.
    explicit ReaderModel(InputFile& file) : scanner_(file) {}

    struct Delivery {
        int result;
        float lat = 0, lon = 0;
        std::int32_t line = 0;
    };

    // Maps scanner statuses onto the reader's codes: END to READ_END, READ_FAILED to READ_FATAL,
    // and any point to NEW or SAME polyline by its after_break flag. The line number is taken
    // after every call, including at the end and on failure.
    Delivery next() {
        PointLine p{};
        const PointScanner::Status status = scanner_.next(p);
        line_ = scanner_.line_number();
        if (status == PointScanner::END) return {input::READ_END, 0, 0, line_};
        if (status == PointScanner::READ_FAILED) {
            // check_reader compares the whole console text after every call, so this must match
            // the reader's error message byte for byte.
            messages += "\nRead error on file map.kxa\n";
            return {input::READ_FATAL, 0, 0, line_};
        }
        return {p.after_break ? input::READ_NEW_POLYLINE : input::READ_SAME_POLYLINE, p.lat, p.lon,
                line_};
    }

    // Everything the reader's console must hold so far.
    std::string messages;

  private:
    input::reference::ReferenceScanner scanner_;
    std::int32_t line_ = 0;
};

}  // namespace

std::string check_reader(const std::uint8_t* data, std::size_t size) {
    // Without the three header bytes there is nothing to run, so the input counts as passing.
    if (size < 3) return {};
    // The third byte once steered restarts; kept so that the corpus still reads the same.
    const std::uint8_t chunk = data[0], failure = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    std::vector<std::size_t> chunks;
    // A zero chunk byte leaves the list empty; chunk 10 gives the fake file the sizes {10, 4,
    // 4096}, since 1 + 10 % 7 is 4.
    if (chunk != 0) chunks = {std::size_t{chunk}, 1u + chunk % 7u, 4096};
    std::optional<std::size_t> fail_at;
    // The top bit enables the failure and the low seven bits place it within the text: for 200
    // bytes and failure 0xBF, 200 * 63 / 127 gives 99. 0x80 gives 0 and 0xFF gives the end of the
    // text.
    if (failure & 0x80) fail_at = text.size() * (failure & 0x7Fu) / 0x7Fu;

    // The model's file has the same text and failure point but no chunk list, so chunk boundaries
    // must not change anything the reader delivers.
    input::fakes::FakeInputFile model_file(text, {}, fail_at);
    ReaderModel model(model_file);
    input::fakes::FakeFileSystem files;
    files.add("map.kxa", text, chunks, fail_at);
    StringConsole console;
    input::CoordinateReader reader(console, files);

    for (unsigned call = 0;; ++call) {
        double lat = -1, lon = -1;
        const int result = reader.read_next_point("map", lat, lon);
        const ReaderModel::Delivery want = model.next();
        const std::string where = format("call %u: ", call);
        if (result != want.result)
            return where + format("result %d, expected %d", result, want.result);
        if (reader.state.line_number != want.line)
            return where + format("line %d, expected %d", reader.state.line_number, want.line);
        if (console.text != model.messages) return where + "messages differ: " + console.text;
        // Only point results carry coordinates; an end or a fatal read stops the loop after its
        // result, line and messages were checked.
        if (result != input::READ_NEW_POLYLINE && result != input::READ_SAME_POLYLINE) break;
        // The model's float coordinates are widened to double, so the reader's doubles must equal
        // those float values exactly.
        if (bits_of(lat) != bits_of(want.lat) || bits_of(lon) != bits_of(want.lon))
            return where + format("point %.9g %.9g, expected %.9g %.9g", lat, lon,
                                  static_cast<double>(want.lat), static_cast<double>(want.lon));
    }
    return {};
}

// --- command line ----------------------------------------------------------

namespace {

// Never opens anything for reading; every creation request is recorded and answered with the fixed
// result, and a memory stream is handed out only when that result is created.
class CreationFileSystem : public FileSystem {
  public:
    explicit CreationFileSystem(CreateResult answer) : answer_(answer) {}
    std::unique_ptr<InputFile> open_read(const std::string&) override { return nullptr; }
    CreateResult create_exclusive(const std::string& path,
                                  std::unique_ptr<OutputStream>& stream) override {
        created.push_back(path);
        if (answer_ == CreateResult::created) stream = std::make_unique<test::MemoryStream>();
        return answer_;
    }
    void remove_if_empty(const std::string&) override {}

    std::vector<std::string> created;

  private:
    CreateResult answer_;
};

const std::string kUsage =
    "usage: kxatokxb file_name\n"
    "\nwhere 'file_name' is a file name (excluding extension) of an kxa type\n"
    "ascii map coordinate file.  This program will create a binary kxb type\n"
    "file named 'file_name.kxb'\n";

}  // namespace

std::string check_command_line(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return {};
    // The first byte picks one of the three CreateResult values by its underlying number.
    const CreateResult answer = static_cast<CreateResult>(data[0] % 3);
    std::vector<std::string> words = {"kxatokxb"};
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!rest.empty()) {
        // The rest is split at NUL bytes, keeping empty pieces: "a\0\0b" gives "a", "" and "b",
        // and a trailing NUL gives a trailing empty argument.
        for (std::size_t start = 0;;) {
            const std::size_t nul = rest.find('\0', start);
            words.emplace_back(rest.substr(start, nul - start));
            if (nul == std::string_view::npos) break;
            start = nul + 1;
        }
    }
    // The pointers refer into words, which stays alive and unchanged until parsing ends; the list
    // is null-terminated like main's argv.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);

    StringConsole console;
    CreationFileSystem files(answer);
    NoKeys keys;
    kxatokxb::Platform platform{console, files, keys};
    mapfile::MapWriter writer(console);
    kxatokxb::CommandLine result;
    const auto outcome = kxatokxb::parse_command_line(static_cast<int>(words.size()), argv.data(),
                                                      platform, writer, result);
    mapfile::RegionState& region = writer.region(0);
    switch (outcome) {
        // A conversion must start silently, after exactly one successful creation, with region 0
        // open and current, its output named after the base name plus .kxb, and a layer not above
        // MAX_LAYER.
        case kxatokxb::CommandLineOutcome::convert:
            if (!console.text.empty()) return "a conversion starts after messages: " + console.text;
            if (files.created.size() != 1 || answer != CreateResult::created)
                return "a conversion starts without a created file";
            if (region.file == nullptr || writer.current_region != &region)
                return "region 0 is not ready";
            if (region.file_name != result.base_name + ".kxb" ||
                files.created[0] != region.file_name)
                return "output name " + region.file_name + " for " + result.base_name;
            if (result.settings.layer > kxatokxb::MAX_LAYER) return "layer above the maximum";
            return {};
        // Help or version must not try to create anything and must print exactly the usage text or
        // the version line.
        case kxatokxb::CommandLineOutcome::exit_success:
            if (!files.created.empty()) return "help or version created a file";
            if (console.text != kUsage && console.text != "kxatokxb 1.0.0\n")
                return "help or version printed: " + console.text;
            return {};
        // A failure must print something. If no creation was tried, any message passes; otherwise
        // the answer must be a failing one, and the message must be the exact one for that answer.
        case kxatokxb::CommandLineOutcome::exit_failure:
            if (console.text.empty()) return "failure without a message";
            if (files.created.empty()) return {};
            // Only the creation itself can fail once it was tried.
            if (answer == CreateResult::created) return "a created file ends in failure";
            if (console.text != (answer == CreateResult::exists
                                     ? "Output file " + files.created[0] + " already exists.\n"
                                     : "Error creating file " + files.created[0] + ".\n"))
                return "creation failure printed: " + console.text;
            return {};
    }
    // Reached only for an outcome outside the three enumerators.
    return "unknown outcome";
}

// --- conversion --------------------------------------------------------------

namespace {

// One input and one output, the output over a memory stream (buffer 0) or
// over the real write-back stream on an anonymous file.
class OneMapFileSystem : public FileSystem {
  public:
    OneMapFileSystem(std::string kxa, std::size_t buffer) : kxa_(std::move(kxa)), buffer_(buffer) {}
    ~OneMapFileSystem() override {
        if (fd_ >= 0) ::close(fd_);
    }
    OneMapFileSystem(const OneMapFileSystem&) = delete;
    OneMapFileSystem& operator=(const OneMapFileSystem&) = delete;

    std::unique_ptr<InputFile> open_read(const std::string& path) override {
        if (path != "map.kxa") return nullptr;
        return std::make_unique<test::StringInput>(kxa_);
    }
    CreateResult create_exclusive(const std::string& path,
                                  std::unique_ptr<OutputStream>& stream) override {
        // Only map.kxb can be created, and only once; any later request fails.
        if (path != "map.kxb" || created_) return CreateResult::failed;
        if (buffer_ == 0) {
            stream = std::make_unique<test::StreamView>(memory_);
        } else {
            // The anonymous file needs no path on disk; the duplicate descriptor keeps it readable
            // after the stream has closed its own copy.
            const int fd = memfd_create("map.kxb", MFD_CLOEXEC);
            if (fd < 0) return CreateResult::failed;
            fd_ = ::dup(fd);  // the stream closes its own
            stream = make_fd_output(fd, buffer_);
        }
        created_ = true;
        return CreateResult::created;
    }
    void remove_if_empty(const std::string& path) override {
        // Only records the request, so the check can confirm that removal is asked for only when
        // the output is empty.
        if (path == "map.kxb" && created_ && bytes().empty()) removed = true;
    }

    // Reads with pread from offset 0 in 64 KiB blocks, independent of the file position, until a
    // read returns zero or an error.
    std::vector<std::uint8_t> bytes() const {
        if (buffer_ == 0) return memory_.data;
        std::vector<std::uint8_t> out;
        if (fd_ < 0) return out;
        std::uint8_t block[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, block, sizeof block, at);
            if (n <= 0) break;
            out.insert(out.end(), block, block + n);
            at += n;
        }
        return out;
    }

    bool removed = false;

  private:
    std::string kxa_;
    std::size_t buffer_;
    bool created_ = false;
    test::MemoryStream memory_;
    int fd_ = -1;
};

struct Conversion {
    int status;
    std::string console;
    std::vector<std::uint8_t> bytes;
    bool removed;
};

// Runs the program as "kxatokxb map", so it reads map.kxa and creates map.kxb. Bytes and the
// removal flag are captured before the file system is destroyed.
Conversion convert(const std::string& kxa, std::size_t buffer) {
    OneMapFileSystem files(kxa, buffer);
    StringConsole console;
    NoKeys keys;
    kxatokxb::Platform platform{console, files, keys};
    const char* argv[] = {"kxatokxb", "map", nullptr};
    const int status = kxatokxb::run_kxatokxb(2, argv, platform);
    return {status, std::move(console.text), files.bytes(), files.removed};
}

// The counts of the last progress line.
bool final_counts(const std::string& console, long long& segments, long long& points) {
    // The last carriage return starts the final progress line; "...\r12 segments, 340 points"
    // yields 12 and 340. With no carriage return, or fewer than two numbers, it fails.
    const std::size_t cr = console.rfind('\r');
    return cr != std::string::npos &&
           std::sscanf(console.c_str() + cr, "\r%lld segments, %lld points", &segments, &points) ==
               2;
}

}  // namespace

std::string check_conversion(const std::uint8_t* data, std::size_t size) {
    const std::string kxa(reinterpret_cast<const char*>(data), size);
    // Buffer 0 selects the memory stream, the reference for the write-back run below.
    const Conversion run = convert(kxa, 0);
    // Small enough that records are rewritten after they left the buffer.
    const Conversion real = convert(kxa, 64 + hash_of(data, size) % 256);
    if (real.status != run.status || real.console != run.console || real.bytes != run.bytes)
        return "the write-back stream and the memory stream disagree";

    // The program's status is accepted only as 0 or 1.
    if (run.status != 0 && run.status != 1) return format("status %d", run.status);
    if (run.status == 1 && (run.console.empty() || run.console.back() != '\n'))
        return "a failed run without its message: " + run.console;
    long long segments = 0, points = 0;
    // A successful run must end with a progress line whose segment count can be compared with the
    // file.
    if (run.status == 0 && !final_counts(run.console, segments, points))
        return "no final progress line: " + run.console;

    // An empty output from a failed run must have been offered for removal, and from a successful
    // run it must go with zero counted segments.
    if (run.bytes.empty()) {
        if (run.status == 1 && !run.removed) return "a failed run left an empty file";
        if (run.status == 0 && segments != 0) return "segments counted, none written";
        return {};
    }
    if (run.removed) return "a file with bytes was removed";
    mapfile::KxbSummary summary;
    // Even a failed run's output must pass the checker; only a successful run is also required to
    // be complete.
    const std::vector<std::string> problems = mapfile::check_kxb(run.bytes, &summary);
    if (!problems.empty())
        return format("status %d, problem %s", run.status, problems.front().c_str());
    if (run.status == 0) {
        if (summary.partial) return "a successful run left a partial file";
        // The segments counted on the console must be exactly those the checker finds.
        if (summary.segments != segments)
            return format("%lld segments counted, %lld in the file", segments,
                          static_cast<long long>(summary.segments));
    }
    return {};
}

// --- kxb decoder -------------------------------------------------------------

namespace {

// Counts visitor callbacks; ended_points sums the point counts reported at each segment end.
class Counting : public mapfile::KxbVisitor {
  public:
    void on_segment_begin(std::int64_t, const mapfile::MapRecord&, std::int64_t, bool) override {
        ++begun;
    }
    void on_point(std::int32_t, std::int32_t, const mapfile::PointDelta&) override { ++points; }
    void on_segment_end(std::int64_t, const mapfile::MapRecord&, std::int64_t count,
                        bool) override {
        ++ended;
        ended_points += count;
    }
    void on_problem(const mapfile::KxbProblem&) override { ++problems; }
    std::int64_t begun = 0, ended = 0, points = 0, ended_points = 0, problems = 0;
};

// Fails the n-th read (from 1) and every one after it.
class FailingSource : public mapfile::ByteSource {
  public:
    FailingSource(const std::uint8_t* data, std::size_t size, int fail_from)
        : memory_(std::vector<std::uint8_t>(data, data + size)), fail_from_(fail_from) {}
    std::int64_t size() override { return memory_.size(); }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) override {
        // Every call counts, failed ones included: with fail_from 3, reads 1 and 2 succeed and
        // every read from the third returns -1. size() never fails.
        if (++reads_ >= fail_from_) return -1;
        return memory_.read_at(offset, out, n);
    }

  private:
    mapfile::MemorySource memory_;
    int fail_from_;
    int reads_ = 0;
};

// After a failed read the point count may include entries never read; the
// failure itself is what must show.
std::string consistent(const mapfile::KxbSummary& s, const Counting& c, std::size_t size) {
    // Compares a walk's summary with its visitor's counts; the point count is skipped after a
    // failed read, as noted above.
    if (s.file_size != static_cast<std::int64_t>(size)) return "file size";
    if (c.problems != s.problems) return "problem count";
    if (c.begun != s.segments)
        return format("%lld segments begun, summary %lld", static_cast<long long>(c.begun),
                      static_cast<long long>(s.segments));
    if (!s.read_failed && c.points != s.points) return "point count";
    if (s.partial && s.partial_reason.empty()) return "partial without a reason";
    return {};
}

}  // namespace

std::string check_kxb_decoder(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    mapfile::KxbSummary summary;
    const std::vector<std::string> problems = mapfile::check_kxb(bytes, &summary);
    // The list of problem strings must be exactly as long as the summary's problem count.
    if (problems.size() != static_cast<std::size_t>(summary.problems)) return "problem list";
    // A source over memory has no reason to fail, so any reported read failure is a fault in the
    // walk.
    if (summary.read_failed) return "a memory source failed to read";

    mapfile::MemorySource source(bytes);
    Counting counting;
    const mapfile::KxbSummary walked = mapfile::walk_kxb(source, counting);
    if (std::string e = consistent(walked, counting, size); !e.empty()) return "whole: " + e;
    // A segment left open is acceptable only when some problem was reported.
    if (counting.ended != counting.begun && walked.problems == 0)
        return "a segment begun but not ended without a problem";

    // A read failing part way must be reported, never read as a clean end.
    FailingSource failing(data, size, 1 + static_cast<int>(hash_of(data, size) % 8));
    Counting cut;
    const mapfile::KxbSummary partial = mapfile::walk_kxb(failing, cut);
    if (std::string e = consistent(partial, cut, size); !e.empty()) return "failing: " + e;
    if (partial.read_failed && partial.problems == 0) return "read failure without a problem";
    return {};
}

// --- feature_writer ----------------------------------------------------------

namespace {

// Coordinates worth hitting exactly: the meridian, the poles, the clamp
// limit, the edges of what the format holds, and what it cannot hold.
constexpr double kSpecial[] = {0,        180,       -180,    179.999,  -179.999, 90,   -90,
                               89.99,    -89.99,    85.0511, -85.0511, 360,      -360, 190,
                               -190,     32767,     -32767,  32768,    1e-30,    1e30, NAN,
                               INFINITY, -INFINITY, 17,      -17,      163,      -163, 0.5};

class FeatureInput {
  public:
    FeatureInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    // Past the end it returns 0 without advancing, so a coordinate cut short is completed with
    // zero bytes.
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // One coordinate: a special value, hundredths of a degree, or a raw float.
    double coordinate() {
        const std::uint8_t kind = byte();
        // Kinds 0 to 63 index the 28 special values modulo their count; kind 30 picks index 2,
        // -180.
        if (kind < 64) return kSpecial[kind % std::size(kSpecial)];
        if (kind < 224) {
            // Two bytes form a signed 16-bit value; odd kinds divide it by 100, even kinds by 10.
            const auto v = static_cast<std::int16_t>(byte() | byte() << 8);
            return (kind & 1) ? v / 100.0 : v / 10.0;
        }
        std::uint32_t bits = 0;
        // Kinds 224 to 255 take four bytes, least significant first, as raw float bits, so NaN,
        // infinities and denormals can occur.
        for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(byte()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

using PointUnits = std::pair<std::int32_t, std::int32_t>;

struct FilePoints : mapfile::KxbVisitor {
    // Collects every point in file order, in the file's integer units.
    void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) override {
        all.emplace_back(x, y);
    }
    std::vector<PointUnits> all;
};

}  // namespace

std::string check_feature_writer(const std::uint8_t* data, std::size_t size) {
    FeatureInput in(data, size);
    const std::uint8_t flags = in.byte();
    conversion::FeatureOptions options;
    // Bit 0 clear splits long steps; bit 1 turns on latitude clamping, whose limit is 85.0511 when
    // bit 2 is set and 89.9 otherwise. Flags 6 give splitting with the 85.0511 clamp.
    options.split_long_steps = (flags & 1) == 0;
    if (flags & 2) options.clamp_latitude = (flags & 4) ? 85.0511 : 89.9;

    StringConsole console;
    mapfile::MapWriter writer(console);
    auto out = std::make_unique<test::MemoryStream>();
    test::MemoryStream& stream = *out;
    // The writer owns the stream; the reference kept above is how the bytes are inspected
    // afterwards.
    writer.region(0).file = std::move(out);
    writer.current_region = &writer.region(0);
    conversion::FeatureWriter features(writer, 0, options);

    // Every point of the features written, as the file must hold it.
    std::vector<PointUnits> expected;
    // Each feature starts as one empty part; operation 5 opens another.
    std::vector<conversion::Polyline> parts(1);
    std::uint16_t layer = 0;
    // Snapshots the bytes first, so a refusal can be shown to leave them unchanged. For an
    // accepted feature each point is predicted as the file holds it: rounded to float, clamped if
    // asked, rounded again, then converted to units. Either way the parts are reset for the next
    // feature.
    const auto end_feature = [&]() -> std::string {
        const std::vector<std::uint8_t> before = stream.data;
        conversion::FeatureProblem problem;
        const conversion::FeatureResult result = features.add_feature(parts, layer, problem);
        if (result == conversion::FeatureResult::write_failed)
            return "a feature failed the file: " + console.text;
        if (result == conversion::FeatureResult::refused) {
            if (stream.data != before) return "a refused feature changed the file";
            if (problem.message.empty()) return "a feature refused without a reason";
        } else {
            for (const conversion::Polyline& line : parts) {
                for (const conversion::LonLat& p : line) {
                    double lat = static_cast<float>(p.lat);
                    if (options.clamp_latitude)
                        lat = static_cast<float>(
                            std::clamp(lat, -*options.clamp_latitude, *options.clamp_latitude));
                    const double lon = static_cast<float>(p.lon);
                    expected.emplace_back(mapfile::point_x(lon), mapfile::point_y(lat));
                }
            }
        }
        parts.assign(1, {});
        return "";
    };

    while (in.more()) {
        const std::uint8_t op = in.byte();
        // The low three bits choose the operation: 0 to 4 add a point, 5 a part, 6 ends the
        // feature, 7 a section. Op 46 ends a feature on layer 46 >> 3, which is 5.
        switch (op % 8) {
            case 5:
                parts.emplace_back();
                break;
            case 6:
                layer = static_cast<std::uint16_t>(op >> 3);
                if (std::string failure = end_feature(); !failure.empty()) return failure;
                break;
            case 7:
                if (!features.end_section()) return "ending a section failed";
                break;
            default: {
                // Longitude is read before latitude, matching the LonLat order.
                const double lon = in.coordinate();
                const double lat = in.coordinate();
                parts.back().push_back({lon, lat});
            }
        }
    }
    // The feature still open at the end of the input is added too, even if it has no points.
    if (std::string failure = end_feature(); !failure.empty()) return failure;
    if (!features.finish()) return "finishing the file failed";

    mapfile::KxbSummary summary;
    const std::vector<std::string> problems = mapfile::check_kxb(stream.data, &summary);
    if (!problems.empty()) return "the file checker: " + problems.front();
    if (summary.partial) return "the finished file is partial: " + summary.partial_reason;
    FilePoints points;
    mapfile::MemorySource source(stream.data);
    mapfile::walk_kxb(source, points);
    std::size_t at = 0;
    // The expected points must occur in the file as a subsequence, so extra points such as those
    // from split steps may lie between them: expected A, B passes against A, X, B but not against
    // B, A.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        while (at < points.all.size() && points.all[at] != expected[i]) ++at;
        if (at == points.all.size())
            return format("point %zu of the features written (%d, %d) is not in the file in order",
                          i, expected[i].first, expected[i].second);
        ++at;
    }
    return "";
}

}  // namespace kx::fuzz
