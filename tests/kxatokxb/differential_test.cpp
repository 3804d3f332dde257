// The converter as built (reading ahead on a second thread, block reads,
// write-back output) against a plain path: the same program with its input
// read one character at a time as fgets reads it and parsed by strtof. Every
// byte of the map and of the console, and the exit status, must agree.
#include <gtest/gtest.h>

#include "kxatokxb/converter.h"
#include "input/reference_reader.h"
#include "support/process.h"

namespace kx {
namespace {

// Feeds the converter points through the reference scanner, forwarding every PointSource call to
// it unchanged.
class ReferenceSource : public input::PointSource {
  public:
    explicit ReferenceSource(InputFile& file) : scanner_(file) {}
    Status next(input::PointLine& out) override { return scanner_.next(out); }
    std::int32_t line_number() const override { return scanner_.line_number(); }
    bool break_seen() const override { return scanner_.break_seen(); }

  private:
    input::reference::ReferenceScanner scanner_;
};

class NoKeys : public Keyboard {
  public:
    int read_key() override { return -1; }
};

// exists says whether a .kxb file was there after the run; kxb holds its bytes.
struct Result {
    int status;
    std::string out;
    bool exists;
    std::string kxb;
};

// The plain path, in-process.
Result convert_plainly(const std::string& dir, const std::string& name) {
    // Real files in a temporary directory, with only the point source replaced. The "--" keeps the
    // path from being taken as an option, so argc is 3.
    StringConsole console;
    PosixFileSystem files;
    NoKeys keys;
    kxatokxb::Platform platform{console, files, keys};
    platform.point_source = [](InputFile& file) { return std::make_unique<ReferenceSource>(file); };
    const std::string base = dir + "/" + name;
    const char* argv[] = {"kxatokxb", "--", base.c_str(), nullptr};
    Result r;
    r.status = kxatokxb::run_kxatokxb(3, argv, platform);
    r.out = console.text;
    r.kxb = test::read_file(base + ".kxb", &r.exists);
    return r;
}

// The program as built, as a process.
Result convert_as_built(const std::string& dir, const std::string& name) {
    // The built binary runs with the directory as its working directory and is given the bare
    // name.
    const auto run =
        test::run_process(std::string(KX_BINARY_DIR) + "/src/kxatokxb/kxatokxb", {name}, dir);
    Result r{run.status, run.out, false, ""};
    r.kxb = test::read_file(dir + "/" + name + ".kxb", &r.exists);
    return r;
}

// Each side gets its own directory holding the same map.kxa, so neither run sees the other's
// output.
void expect_same(const std::string& kxa, const std::string& label) {
    SCOPED_TRACE(label);
    test::TempDir plain, built;
    test::write_file(plain / "map.kxa", kxa);
    test::write_file(built / "map.kxa", kxa);
    const Result a = convert_plainly(plain.path(), "map");
    const Result b = convert_as_built(built.path(), "map");
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.exists, b.exists);
    // A plain equality test, so that a mismatch reports two sizes rather than printing both maps.
    EXPECT_TRUE(a.kxb == b.kxb) << "kxb files differ: " << a.kxb.size() << " and " << b.kxb.size()
                                << " bytes";
}

// Runs the kxagen tool into a fresh directory and returns the text it wrote. A non-zero status
// fails the test and shows the tool's standard error.
std::string generate(const std::vector<std::string>& options) {
    test::TempDir dir;
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", dir / "gen.kxa"});
    const auto run = test::run_process(KXAGEN_PATH, args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return test::read_file(dir / "gen.kxa");
}

TEST(Differential, GeneratedMaps) {
    // 6 seeds × 3 line-ending styles × with and without hazards: 36 generated maps of 40000 points
    // each.
    for (int seed = 1; seed <= 6; ++seed) {
        for (const char* ends : {"--lf", "--crlf", "--mixed"}) {
            for (bool hazards : {false, true}) {
                std::vector<std::string> options = {"--seed", std::to_string(seed), "--points",
                                                    "40000", ends};
                if (hazards) options.push_back("--hazards");
                std::string label;
                // The option list becomes the label that SCOPED_TRACE shows on a failure.
                for (const auto& o : options) label += o + " ";
                expect_same(generate(options), label);
            }
        }
    }
}

TEST(Differential, BundledSamples) {
    for (const char* name : {"ne_110m_land", "ne_110m_land_raw"}) {
        expect_same(test::read_file(std::string(KX_SOURCE_DIR) + "/data/" + name + ".kxa"), name);
    }
}

TEST(Differential, InputCutShortAndDamaged) {
    const std::string sample =
        test::read_file(std::string(KX_SOURCE_DIR) + "/data/ne_110m_land.kxa");
    // Prefixes of the sample cut at three lengths, so the input ends wherever the cut falls.
    for (std::size_t cut : {1000u, 20000u, 54321u})
        expect_same(sample.substr(0, cut), "cut at " + std::to_string(cut));
    std::string damaged = sample;
    // Every 997th byte from offset 7 onward is overwritten with i % 251, a value from 0 to 250
    // that changes from place to place.
    for (std::size_t i = 7; i < damaged.size(); i += 997) damaged[i] = static_cast<char>(i % 251);
    expect_same(damaged, "damaged");
}

}  // namespace
}  // namespace kx
