/*
 * Parses kxbdump's options, opens one map file and walks it with the visitor for the chosen mode.
 * The options set at most one mode plus help and version flags; run settles help, version and the
 * file name, and Run::go dispatches to the listing, the check or an export. Exports and the
 * listing walk through a ProblemPrinter, which forwards every event but problems and prints those,
 * to standard error for exports so that standard output carries only the export. The exit status
 * comes from the walk summary, and standard output is flushed and checked last.
 */
#include "kxbdump/kxbdump.h"

#include <string_view>
#include <vector>

#include "kxbdump/geojson.h"
#include "kxbdump/kxa_export.h"
#include "kxbdump/listing.h"
#include "kxbdump/svg.h"
#include "kxbdump/verdict.h"
#include "kx_version.h"

namespace kx::kxbdump {

const char* const kVersion = KX_VERSION;

namespace {

using mapfile::KxbProblem;
using mapfile::KxbSummary;
using mapfile::KxbVisitor;
using mapfile::MapRecord;

// listing is the mode when no mode option is given; help and version become flags, not modes.
enum class Mode { listing, points, check, kxa, geojson, svg, help, version };

struct OptionEntry {
    std::string_view long_name;
    char short_name;
    Mode mode;
};

// Long names may be shortened to a prefix in parse_long; short letters must match exactly.
constexpr OptionEntry kOptions[] = {
    {"points", 'p', Mode::points},   {"check", 'c', Mode::check}, {"kxa", 'k', Mode::kxa},
    {"geojson", 'g', Mode::geojson}, {"svg", 's', Mode::svg},     {"help", 'h', Mode::help},
    {"version", 'V', Mode::version},
};

constexpr const char* kUsage =
    "Usage: kxbdump [OPTION] FILE.kxb\n"
    "Show what a kxb map file holds, check it, or export it.\n"
    "\n"
    "Without an option, lists every section's header and a line per segment, with\n"
    "the problems where they are found. One option at most:\n"
    "  -p, --points   every point as latitude and longitude in degrees, a blank\n"
    "                 line between segments\n"
    "  -c, --check    check every rule of the format and report each problem with\n"
    "                 its file offset\n"
    "  -k, --kxa      kxa text, one polyline per segment, that kxatokxb converts\n"
    "                 back to the same points\n"
    "  -g, --geojson  a GeoJSON FeatureCollection, one LineString per segment\n"
    "  -s, --svg      an SVG picture of the map, one colour per layer\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 the file is valid, 1 it is invalid or a conversion left it\n"
    "unfinished, 2 a usage or I/O error.\n";

struct Arguments {
    Mode mode = Mode::listing;
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
};

int usage_error(Console& err, const std::string& message) {
    err.write("kxbdump: " + message + "\nTry 'kxbdump --help' for more information.\n");
    return EXIT_TROUBLE;
}

// Returns "" for a mode not in kOptions, such as listing.
std::string option_name(Mode mode) {
    for (const OptionEntry& o : kOptions)
        if (o.mode == mode) return "--" + std::string(o.long_name);
    return "";
}

// Returns an error message, or empty.
std::string take_option(Arguments& a, Mode mode) {
    // Help and version combine with any mode: "-c -h" shows the help.
    if (mode == Mode::help) {
        a.help = true;
    } else if (mode == Mode::version) {
        a.version = true;
    } else if (a.mode != Mode::listing && a.mode != mode) {
        return option_name(a.mode) + " and " + option_name(mode) + " cannot be combined";
    } else {
        a.mode = mode;
    }
    return "";
}

// Long options may be shortened to any prefix that names one of them.
std::string parse_long(std::string_view name, Arguments& a) {
    // "--check=x" is refused, naming "--check".
    if (const auto equals = name.find('='); equals != std::string_view::npos)
        return "option '--" + std::string(name.substr(0, equals)) + "' takes no value";
    const OptionEntry* found = nullptr;
    int matches = 0;
    std::string candidates;
    for (const OptionEntry& o : kOptions) {
        // An exact name is taken at once, before any prefix counting.
        if (o.long_name == name) return take_option(a, o.mode);
        // "--ch" matches only "check"; a prefix of two names is ambiguous and lists both.
        if (o.long_name.substr(0, name.size()) == name) {
            candidates += " --" + std::string(o.long_name);
            found = &o;
            ++matches;
        }
    }
    if (matches == 0) return "unknown option '--" + std::string(name) + "'";
    if (matches > 1) return "option '--" + std::string(name) + "' is ambiguous:" + candidates;
    return take_option(a, found->mode);
}

std::string parse_arguments(int argc, const char* const* argv, Arguments& a) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string error;
        // A lone "-" and any argument not starting with '-' are file names, as is everything after
        // "--".
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            a.files.emplace_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg[1] == '-') {
            error = parse_long(arg.substr(2), a);
        } else {
            // Letters are taken left to right; the first error stops the group.
            for (const char c : arg.substr(1)) {  // grouped short options: -pV
                const OptionEntry* entry = nullptr;
                for (const OptionEntry& o : kOptions)
                    if (o.short_name == c) entry = &o;
                error = entry == nullptr ? "unknown option '-" + std::string(1, c) + "'"
                                         : take_option(a, entry->mode);
                if (!error.empty()) break;
            }
        }
        // The first error ends parsing; later arguments are not looked at.
        if (!error.empty()) return error;
    }
    return "";
}

// Hands every event to an inner visitor but the problems, which it prints.
class ProblemPrinter : public KxbVisitor {
  public:
    ProblemPrinter(KxbVisitor& inner, Console& to, std::string prefix)
        : inner_(inner), to_(to), prefix_(std::move(prefix)) {}

    void on_header(std::int64_t offset, const MapRecord& header) override {
        inner_.on_header(offset, header);
    }
    void on_segment_begin(std::int64_t offset, const MapRecord& segment, std::int64_t points,
                          bool unfinished) override {
        inner_.on_segment_begin(offset, segment, points, unfinished);
    }
    void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta& delta) override {
        inner_.on_point(x, y, delta);
    }
    void on_segment_end(std::int64_t offset, const MapRecord& segment, std::int64_t points,
                        bool unfinished) override {
        inner_.on_segment_end(offset, segment, points, unfinished);
    }
    void on_section_end(std::int64_t offset, const MapRecord& header) override {
        inner_.on_section_end(offset, header);
    }
    // Each problem becomes one line: prefix, "offset N: ", message.
    void on_problem(const KxbProblem& p) override {
        to_.write(prefix_ + format("offset %lld: ", static_cast<long long>(p.offset)) + p.message +
                  "\n");
    }

  private:
    KxbVisitor& inner_;
    Console& to_;
    std::string prefix_;
};

class Run {
  public:
    Run(Platform& platform, std::string path)
        : out_(platform.out), err_(platform.err), path_(std::move(path)) {}

    int go(Mode mode, mapfile::ByteSource& source) {
        KxbSummary summary;
        switch (mode) {
            case Mode::check:
                summary = check(source);
                break;
            case Mode::points:
            case Mode::kxa:
            case Mode::geojson:
            case Mode::svg:
                summary = export_to(mode, source);
                break;
            default:
                summary = list(source);
                break;
        }
        // A read failure gives EXIT_TROUBLE whatever problems the walk found.
        if (summary.read_failed) {
            err_.write("kxbdump: " + path_ + ": the file could not be read\n");
            return EXIT_TROUBLE;
        }
        return exit_status(summary);
    }

  private:
    KxbSummary list(mapfile::ByteSource& source) {
        Listing listing(out_);
        const KxbSummary s = mapfile::walk_kxb(source, listing);
        // The totals are written only for a file read to its end.
        if (!s.read_failed) listing.finish(s);
        return s;
    }

    KxbSummary check(mapfile::ByteSource& source) {
        // Check mode needs only the problems, so the inner visitor is a plain KxbVisitor.
        KxbVisitor nothing;
        ProblemPrinter printer(nothing, out_, path_ + ": ");
        const KxbSummary s = mapfile::walk_kxb(source, printer);
        if (s.read_failed) return s;
        std::string verdict = verdict_text(s);
        // Totals follow the verdict only for a valid file.
        if (exit_status(s) == EXIT_VALID) verdict += ": " + totals_text(s);
        out_.write(path_ + ": " + verdict + "\n");
        return s;
    }

    KxbSummary export_to(Mode mode, mapfile::ByteSource& source) {
        KxbSummary s;
        if (mode == Mode::points) {
            PointList points(out_);
            s = walk(source, points);
        } else if (mode == Mode::kxa) {
            KxaExport kxa(out_);
            s = walk(source, kxa);
            warn(kxa.inexact_points(),
                 "points that no 32-bit float converts back to exactly (the nearest was "
                 "written)");
            warn(kxa.moved_origins(),
                 "segments whose first point cannot also give back their origin (converted "
                 "again, they may be split elsewhere)");
            warn(kxa.empty_segments(), "segments without points, which kxa text cannot hold");
        } else if (mode == Mode::geojson) {
            GeoJsonExport geojson(out_);
            s = walk(source, geojson);
            geojson.finish();
        } else {
            // The picture takes two walks: the first measures the extent, the second draws with
            // it.
            SvgExtent extent;
            s = walk(source, extent);
            if (!s.read_failed) {
                SvgExport svg(out_, extent, s);
                // This walk bypasses ProblemPrinter, so problems are not printed twice.
                mapfile::walk_kxb(source, svg);  // its problems were told by the first walk
                svg.finish();
            }
        }
        // An invalid file is still exported; its verdict goes to standard error.
        if (!s.read_failed && exit_status(s) != EXIT_VALID)
            err_.write("kxbdump: " + path_ + ": " + verdict_text(s) + "\n");
        return s;
    }

    // Problems go to standard error: standard output carries the export.
    KxbSummary walk(mapfile::ByteSource& source, KxbVisitor& visitor) {
        ProblemPrinter printer(visitor, err_, "kxbdump: " + path_ + ": ");
        return mapfile::walk_kxb(source, printer);
    }

    void warn(std::int64_t count, const char* what) {
        if (count == 0) return;
        err_.write("kxbdump: " + path_ + ": " + what + ": " +
                   std::to_string(static_cast<long long>(count)) + "\n");
    }

    Console& out_;
    Console& err_;
    const std::string path_;
};

}  // namespace

namespace {

// Returns an exit status; anything written to standard output is checked after.
int run(const Arguments& args, Platform& platform) {
    if (args.help) {
        platform.out.write(kUsage);
        return EXIT_VALID;
    }
    if (args.version) {
        platform.out.write(std::string("kxbdump ") + kVersion + "\n");
        return EXIT_VALID;
    }
    // Usage errors are tested before any file is opened.
    if (args.files.empty()) return usage_error(platform.err, "no file name given");
    if (args.files.size() > 1)
        return usage_error(platform.err, "one file at a time: '" + args.files[1] + "'");
    const std::string& path = args.files[0];
    // A lone "-" reaches here as a file name, since parse_arguments takes it as one.
    if (path == "-")
        return usage_error(platform.err, "maps are read from files, not from standard input");

    std::string reason;
    std::unique_ptr<mapfile::ByteSource> source = platform.open(path, reason);
    if (source == nullptr) {
        platform.err.write("kxbdump: cannot open '" + path + "': " + reason + "\n");
        return EXIT_TROUBLE;
    }
    return Run(platform, path).go(args.mode, *source);
}

}  // namespace

int run_kxbdump(int argc, const char* const* argv, Platform& platform) {
    Arguments args;
    if (const std::string error = parse_arguments(argc, argv, args); !error.empty())
        return usage_error(platform.err, error);
    // Flushed before output_error is asked, so errors from buffered writes are seen.
    int status = run(args, platform);
    platform.out.flush();
    // Unset, output is not checked; a reported error makes even a valid file's status
    // EXIT_TROUBLE.
    if (platform.output_error) {
        if (const std::string error = platform.output_error(); !error.empty()) {
            platform.err.write("kxbdump: error writing standard output: " + error + "\n");
            status = EXIT_TROUBLE;
        }
    }
    return status;
}

}  // namespace kx::kxbdump
