// kxbdump's command line, its listing and point list, and what it does when
// the file or standard output fails; the last tests run the built program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "kxb_maker.h"
#include "mapfile/projection.h"
#include "support/process.h"

namespace kx::kxbdump::test {
namespace {

// No files at all, for runs that must open none or must find the named file missing.
const std::map<std::string, Bytes> kNoFiles;

// Longitudes are x / 3600, so x 1800 lists as lon 0.5. Latitude comes from the y projection.
TEST(KxbdumpCli, ListingOfTheFormatsExample) {
    const Outcome r = run_dump({"map.kxb"}, kExample);
    EXPECT_EQ(r.out,
              "section at 0: length 68, map id 0, zoom 0..0\n"
              "  box x 1800..1800, y 88137..88137 (lon 0.5..0.5, lat 44.999855..44.999855)\n"
              "  segment at 32: type 2, layer 0, origin 1 88, 1 point, box x 1800..1800, y "
              "88137..88137\n"
              "total: 68 bytes, 1 section, 1 segment, 1 point\n"
              "valid\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Problems where they are found, the unfinished segment marked, the
// options' words, origins below zero and a section without points.
TEST(KxbdumpCli, ListingShowsWhereAMapWentWrong) {
    // The trailing 7, 2, 9 become map id 7 and zoom 2..9, and 9 in a segment sets its layer. The
    // first section is 32 + (32 + 4) + (32 + 8) = 108 bytes. The second is a 32-byte header plus
    // an unfinished segment at 140 with one entry, ending at 176.
    Bytes map = make_section({{-2, -3, {{-30, 40}}, 9}, {0, 0, {{-32768, 0}, {5, 5}}}}, 7, 2, 9) +
                make_section({}) + unfinished_segment(3, 3, {{1, 1}});
    const Outcome r = run_dump({"map.kxb"}, map);
    EXPECT_EQ(r.out,
              "section at 0: length 108, map id 7, zoom 2..9\n"
              "  box x -32768..5, y -2960..5 (lon -9.102222..0.001389, lat -1.695707..0.002865)\n"
              "  segment at 32: type 2, layer 9, origin -2 -3, 1 point, box x -7230..-7230, y "
              "-2960..-2960\n"
              "  segment at 68: type 2, layer 0, origin 0 0, 2 points, box x -32768..5, y 0..5\n"
              "problem at offset 100: point offset of -32768 (never written)\n"
              "section at 108: length 32, map id 0, zoom 0..0\n"
              "  box empty\n"
              "  segment at 140: type 2, layer 0, origin 3 3, 1 point, box empty, unfinished\n"
              "total: 176 bytes, 2 sections, 3 segments, 4 points\n"
              "invalid: 1 problem; partial: unfinished segment at offset 140: a conversion "
              "stopped before finishing it\n");
    EXPECT_EQ(r.status, 1);
}

// Points print latitude first, then longitude, so x 3600 shows as "0 1". A blank line separates
// segments.
TEST(KxbdumpCli, PointsInDegreesASegmentAParagraph) {
    const Bytes map = make_section({{0, 0, {{0, 0}, {3600, 0}}}, {-180, 88, {{0, 137}}}});
    const Outcome r = run_dump({"--points", "map.kxb"}, map);
    EXPECT_EQ(r.out,
              "0 0\n"
              "0 1\n"
              "\n"
              "44.999855 -180\n");
    EXPECT_EQ(r.status, 0);
}

// Exports carry on over a damaged file; its problems and verdict go to
// standard error, so that standard output stays a clean export.
TEST(KxbdumpCli, ExportOfADamagedFile) {
    // Offset 68 is the second segment's record type (32 + 32 + 4), so the walk loses sync there
    // after exporting the first point.
    Bytes map = make_section({{0, 0, {{0, 0}}}, {0, 0, {{3600, 0}}}});
    map[68] = 9;
    const Outcome r = run_dump({"-p", "map.kxb"}, map);
    EXPECT_EQ(r.out, "0 0\n");
    EXPECT_EQ(r.err,
              "kxbdump: map.kxb: offset 68: lost sync: record type 9 is not a segment\n"
              "kxbdump: map.kxb: invalid: 1 problem\n");
    EXPECT_EQ(r.status, 1);
}

// What kxa text cannot carry exactly is counted on standard error; the
// text is written all the same.
TEST(KxbdumpCli, KxaWarnings) {
    // Beyond the last float below 90 degrees: no float reaches this y.
    const std::int32_t top = mapfile::point_y(std::nextafter(90.0f, 0.0f)) + 20000;
    // top is split into an origin and an offset so that origin × 1000 + offset gives top back.
    const auto origin_y = static_cast<std::int16_t>(top / 1000);
    // The third segment has no points. It is counted on standard error, and the kxa text shows no
    // paragraph for it.
    const Bytes map = make_section({{5, 0, {{-18000, 0}}},  // the origin does not round from x 0
                                    {0, origin_y, {{0, static_cast<std::int16_t>(top % 1000)}}},
                                    {0, 0, {}}});
    const Outcome r = run_dump({"--kxa", "map.kxb"}, map);
    EXPECT_EQ(r.out, "0 0\n\n89.99999 0\n");
    EXPECT_EQ(r.err,
              "kxbdump: map.kxb: points that no 32-bit float converts back to exactly (the "
              "nearest was written): 1\n"
              "kxbdump: map.kxb: segments whose first point cannot also give back their origin "
              "(converted again, they may be split elsewhere): 2\n"
              "kxbdump: map.kxb: segments without points, which kxa text cannot hold: 1\n");
    EXPECT_EQ(r.status, 0);
}

TEST(KxbdumpCli, HelpAndVersion) {
    // "--he" passes as a unique prefix of --help.
    for (const char* help : {"--help", "-h", "--he"}) {
        const Outcome r = run_dump({help}, kNoFiles);
        EXPECT_EQ(r.out.substr(0, 35), "Usage: kxbdump [OPTION] FILE.kxb\nSh");
        EXPECT_NE(r.out.find("  -s, --svg "), std::string::npos);
        EXPECT_EQ(r.status, 0);
    }
    // -V wins even after the file name: only the version is printed, and no file is opened.
    const Outcome r = run_dump({"map.kxb", "-V"}, kNoFiles);
    EXPECT_EQ(r.out, "kxbdump 1.0.0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(KxbdumpCli, OptionsModesAndFileNames) {
    const Bytes map = make_section({{0, 0, {{0, 0}}}});
    // A file literally named "-p", so that after "--" it is read as a file name.
    const std::map<std::string, Bytes> files = {{"map.kxb", map}, {"-p", map}};
    // Long options shorten to any unique prefix; "--" ends the options.
    EXPECT_EQ(run_dump({"--ch", "map.kxb"}, files).out,
              "map.kxb: valid: 1 section, 1 segment, 1 point\n");
    EXPECT_EQ(run_dump({"--", "-p"}, files).out.substr(0, 14), "section at 0: ");
    EXPECT_EQ(run_dump({"-k", "map.kxb"}, files).out, "0 0\n");
    EXPECT_EQ(run_dump({"--geojson", "map.kxb"}, files).out.substr(0, 40),
              "{\"type\":\"FeatureCollection\",\"features\":[");
    // Repeating one mode is accepted; only two different modes conflict.
    EXPECT_EQ(run_dump({"-c", "-c", "map.kxb"}, files).status, 0);  // the same mode twice
}

TEST(KxbdumpCli, UsageErrors) {
    struct UsageCase {
        std::vector<std::string> args;
        std::string message;
    };
    // Every usage error prints its message and the help hint on standard error and returns 2.
    // "-pc" bundles two short options.
    const UsageCase cases[] = {
        {{}, "no file name given"},
        {{"--check"}, "no file name given"},
        {{"--bogus", "map.kxb"}, "unknown option '--bogus'"},
        {{"-x", "map.kxb"}, "unknown option '-x'"},
        {{"--check", "--svg", "map.kxb"}, "--check and --svg cannot be combined"},
        {{"-pc", "map.kxb"}, "--points and --check cannot be combined"},
        {{"--check=yes", "map.kxb"}, "option '--check' takes no value"},
        {{"a.kxb", "b.kxb"}, "one file at a time: 'b.kxb'"},
        {{"-"}, "maps are read from files, not from standard input"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = run_dump(c.args, kNoFiles);
        EXPECT_EQ(r.err,
                  "kxbdump: " + c.message + "\nTry 'kxbdump --help' for more information.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 2);
    }
}

TEST(KxbdumpCli, FileThatCannotBeOpened) {
    const Outcome r = run_dump({"--check", "gone.kxb"}, kNoFiles);
    EXPECT_EQ(r.err, "kxbdump: cannot open 'gone.kxb': No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
}

// A read that fails halfway: the walk stops, and the status says I/O error.
TEST(KxbdumpCli, ReadErrorIsAnIoError) {
    // Every read at or past offset 64 fails. That is where the one segment's point entries begin,
    // so the header and record are read but no point is.
    class Failing : public mapfile::MemorySource {
      public:
        using MemorySource::MemorySource;
        std::int64_t read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) override {
            return offset >= 64 ? -1 : MemorySource::read_at(offset, out, n);
        }
    };
    const Bytes map = make_section({{0, 0, {{0, 0}, {1, 1}}}});
    StringConsole out, err;
    // The third argument opens a file by name and is given a string for an error text.
    Platform platform{out, err, [&map](const std::string&, std::string&) {
                          return std::make_unique<Failing>(map);
                      }};
    const char* argv[] = {"kxbdump", "--kxa", "map.kxb", nullptr};
    EXPECT_EQ(run_kxbdump(3, argv, platform), 2);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(err.text,
              "kxbdump: map.kxb: offset 64: read error\n"
              "kxbdump: map.kxb: the file could not be read\n");
}

TEST(KxbdumpCli, OutputErrorIsAnIoError) {
    StringConsole out, err;
    const Bytes map = kExample;
    // The fourth argument supplies the error text when standard output fails, here as if the
    // device were full.
    Platform platform{out, err,
                      [&map](const std::string&, std::string&) {
                          return std::make_unique<mapfile::MemorySource>(map);
                      },
                      [] { return std::string("No space left on device"); }};
    const char* argv[] = {"kxbdump", "map.kxb", nullptr};
    EXPECT_EQ(run_kxbdump(2, argv, platform), 2);
    EXPECT_EQ(err.text, "kxbdump: error writing standard output: No space left on device\n");
}

// The built program: its real files and standard streams.
class KxbdumpProgram : public ::testing::Test {
  public:
    // Runs the built kxbdump with the test's temporary directory as its working directory.
    kx::test::ProcessResult run(const std::vector<std::string>& args) {
        return kx::test::run_process(std::string(KX_BINARY_DIR) + "/src/kxbdump/kxbdump", args,
                                     dir.path());
    }
    kx::test::TempDir dir;
};

TEST_F(KxbdumpProgram, ChecksAFileOnDisk) {
    kx::test::write_file(dir / "map.kxb", std::string(kExample.begin(), kExample.end()));
    const auto r = run({"--check", "map.kxb"});
    EXPECT_EQ(r.out, "map.kxb: valid: 1 section, 1 segment, 1 point\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(KxbdumpProgram, FilesThatCannotBeRead) {
    mkdir((dir / "folder.kxb").c_str(), 0755);
    auto r = run({"folder.kxb"});
    EXPECT_EQ(r.err, "kxbdump: cannot open 'folder.kxb': Is a directory\n");
    EXPECT_EQ(r.status, 2);
    r = run({"--svg", "missing.kxb"});
    EXPECT_EQ(r.err, "kxbdump: cannot open 'missing.kxb': No such file or directory\n");
    EXPECT_EQ(r.status, 2);
}

// Opening a FIFO for reading blocks until a writer opens it. If kxbdump waited, timeout would end
// it after 10 seconds with 124 instead of the expected 2.
TEST_F(KxbdumpProgram, RefusesAFifoWithoutWaitingForAWriter) {
    ASSERT_EQ(mkfifo((dir / "x.kxb").c_str(), 0600), 0);
    // Under a time limit: a program that waits on the FIFO ends with status 124.
    const auto r = kx::test::run_process(
        "/usr/bin/timeout",
        {"10", std::string(KX_BINARY_DIR) + "/src/kxbdump/kxbdump", "--check", "x.kxb"},
        dir.path());
    EXPECT_EQ(r.err, "kxbdump: cannot open 'x.kxb': not a regular file\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(KxbdumpProgram, FullStandardOutputIsAnIoError) {
    kx::test::write_file(dir / "map.kxb", std::string(kExample.begin(), kExample.end()));
    // A shell is used so that standard output goes to /dev/full, where every write fails with
    // ENOSPC.
    const auto r =
        kx::test::run_process("/bin/sh",
                              {"-c", "exec '" + std::string(KX_BINARY_DIR) +
                                         "/src/kxbdump/kxbdump' --kxa map.kxb >/dev/full"},
                              dir.path());
    EXPECT_EQ(r.err, "kxbdump: error writing standard output: No space left on device\n");
    EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace kx::kxbdump::test
