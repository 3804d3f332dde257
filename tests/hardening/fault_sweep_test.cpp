// The whole converter in-process over real files, with the k-th operation of
// one kind failing, for every k and every kind. Each run must end with the
// exact messages and status, and leave either no file or one that is right
// up to where the run stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "kxatokxb/converter.h"
#include "hardening/left_file.h"
#include "platform/files.h"
#include "support/process.h"

namespace kx::hardening {
namespace {

enum Kind { OPEN, READ, WRITE, SEEK, TELL, FLUSH, CLOSE, ALLOCATION, kKinds };
const char* const kKindNames[] = {"open", "read",  "write", "seek",
                                  "tell", "flush", "close", "allocation"};

// Counts every operation by kind and fails the chosen one.
struct Faults {
    Kind kind = OPEN;
    int nth = 0;  // from 1; 0 never
    bool cache_allocations_fail = false;
    std::array<int, kKinds> calls{};
    std::string failed;  // which operation failed, once one has

    bool fail(Kind k, const char* what) {
        const bool now = ++calls[k] == nth && k == kind;
        if (now) failed = what;
        return now;
    }
};

class FaultyInput : public InputFile {
  public:
    FaultyInput(std::unique_ptr<InputFile> real, Faults& faults)
        : real_(std::move(real)), faults_(faults) {}
    // Small reads, so that a failure can come at many places in the text.
    long read(char* buffer, std::size_t size) override {
        if (faults_.fail(READ, "input read")) return -1;
        return real_->read(buffer, std::min<std::size_t>(size, 16));
    }

  private:
    std::unique_ptr<InputFile> real_;
    Faults& faults_;
};

// A failed operation does nothing, as when the system refuses it.
class FaultyOutput : public OutputStream {
  public:
    FaultyOutput(std::unique_ptr<OutputStream> real, Faults& faults)
        : real_(std::move(real)), faults_(faults) {}
    bool seek_set(std::int64_t offset) override {
        return !faults_.fail(SEEK, "seek") && real_->seek_set(offset);
    }
    bool seek_end() override { return !faults_.fail(SEEK, "seek") && real_->seek_end(); }
    std::int64_t tell() override { return faults_.fail(TELL, "tell") ? -1 : real_->tell(); }
    bool write(const void* data, std::size_t size) override {
        return !faults_.fail(WRITE, "write") && real_->write(data, size);
    }
    std::size_t read(void* data, std::size_t size) override {
        read_failed_ = faults_.fail(READ, "output read");
        return read_failed_ ? 0 : real_->read(data, size);
    }
    bool at_eof() override { return !read_failed_ && real_->at_eof(); }
    bool flush() override { return !faults_.fail(FLUSH, "flush") && real_->flush(); }
    bool close() override { return !faults_.fail(CLOSE, "close") && real_->close(); }

  private:
    std::unique_ptr<OutputStream> real_;
    Faults& faults_;
    bool read_failed_ = false;
};

// Real files in one directory, the output over the real write-back stream
// with a chosen buffer size.
class FaultyFileSystem : public FileSystem {
  public:
    FaultyFileSystem(std::string dir, std::size_t buffer, Faults& faults)
        : dir_(std::move(dir)), buffer_(buffer), faults_(faults) {}

    std::unique_ptr<InputFile> open_read(const std::string& path) override {
        if (faults_.fail(OPEN, "open")) return nullptr;
        auto real = real_.open_read(dir_ + "/" + path);
        return real ? std::make_unique<FaultyInput>(std::move(real), faults_) : nullptr;
    }
    CreateResult create_exclusive(const std::string& path,
                                  std::unique_ptr<OutputStream>& stream) override {
        if (faults_.fail(OPEN, "create")) return CreateResult::failed;
        const int fd =
            ::open((dir_ + "/" + path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
        stream = std::make_unique<FaultyOutput>(make_fd_output(fd, buffer_), faults_);
        return CreateResult::created;
    }
    void remove_if_empty(const std::string& path) override {
        real_.remove_if_empty(dir_ + "/" + path);
    }

  private:
    std::string dir_;
    std::size_t buffer_;
    Faults& faults_;
    PosixFileSystem real_;
};

class NoKeys : public Keyboard {
  public:
    int read_key() override { return -1; }
};

// Several polylines, CR LF lines, restarts on both axes and a meridian split:
// every path of the writer, including segment records rewritten after they
// left a small buffer.
const std::string kMap =
    "10 20\n10 21\n10 22\n\n"
    "0 0\r\n0 5\r\n0 10\r\n0 15\r\n\r\n"
    "10 179.5\n11 -179.5\n12 -179\n"
    "junk\n0 0\n10 0\n20 0\n";

struct Outcome {
    int status = -1;
    std::string console;
    bool exists = false;
    std::vector<std::uint8_t> bytes;
    Faults faults;
};

Outcome convert(std::size_t buffer, Faults faults) {
    test::TempDir dir;
    test::write_file(dir / "map.kxa", kMap);
    Outcome run;
    run.faults = faults;
    StringConsole console;
    FaultyFileSystem files(dir.path(), buffer, run.faults);
    NoKeys keys;
    kxatokxb::Platform platform{console, files, keys, [&run] {
                                  return run.faults.fail(ALLOCATION, "allocation") ||
                                         run.faults.cache_allocations_fail;
                              }};
    const char* argv[] = {"kxatokxb", "map", nullptr};
    run.status = kxatokxb::run_kxatokxb(2, argv, platform);
    run.console = console.text;
    const std::string bytes = test::read_file(dir / "map.kxb", &run.exists);
    run.bytes.assign(bytes.begin(), bytes.end());
    return run;
}

const std::string kWriteError = "\nWrite error on file map.kxb\n";
const std::string kWriting = "\nError writing \"map.kxb\".\n" + kWriteError;
const std::string kSeeking = "\nSeek error on \"map.kxb\".\n" + kWriteError;

// What a run prints after its last progress line when this operation fails.
std::string messages_for(const std::string& failed) {
    if (failed == "create") return "Error creating file map.kxb.\n";
    if (failed == "open") return "Unable to open map.kxa\n";
    if (failed == "input read") return "\nRead error on file map.kxa\n";
    if (failed == "output read") return "\nError reading \"map.kxb\".\n" + kWriteError;
    if (failed == "seek" || failed == "tell") return kSeeking;
    return kWriting;  // write, flush and close
}

struct Mode {
    std::size_t buffer;
    bool cache_allocations_fail;  // the header is then read back from the file
};

void PrintTo(const Mode& mode, std::ostream* os) {
    *os << mode.buffer << "-byte buffer" << (mode.cache_allocations_fail ? ", no cache" : "");
}

class FaultSweep : public ::testing::TestWithParam<Mode> {};

TEST_P(FaultSweep, EveryFailingOperationEndsTheRunCleanly) {
    const Mode mode = GetParam();
    Faults none;
    none.cache_allocations_fail = mode.cache_allocations_fail;
    const Outcome clean = convert(mode.buffer, none);
    ASSERT_EQ(clean.status, 0) << clean.console;
    ASSERT_EQ(check_left_file(clean.bytes, 0), "");
    if (mode.cache_allocations_fail) {
        ASSERT_GT(clean.faults.calls[READ], 10);  // output reads among them
    }

    int runs = 0;
    for (int kind = 0; kind < kKinds; ++kind) {
        if (kind == ALLOCATION && mode.cache_allocations_fail) continue;
        const int count = clean.faults.calls[static_cast<std::size_t>(kind)];
        ASSERT_GT(count, 0) << kKindNames[kind];
        for (int nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(::testing::Message() << kKindNames[kind] << " #" << nth);
            Faults faults = none;
            faults.kind = static_cast<Kind>(kind);
            faults.nth = nth;
            const Outcome run = convert(mode.buffer, faults);
            ++runs;

            if (kind == ALLOCATION) {
                // The cache does without the node; nothing else changes.
                const std::string message =
                    "\nMemory allocation error  -  region " + std::to_string(nth) + "\n";
                const std::size_t at = run.console.find(message);
                ASSERT_NE(at, std::string::npos) << run.console;
                EXPECT_EQ(std::string(run.console).erase(at, message.size()), clean.console);
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.bytes, clean.bytes);
                continue;
            }

            EXPECT_EQ(run.status, 1);
            const std::string expected = messages_for(run.faults.failed);
            ASSERT_GE(run.console.size(), expected.size()) << run.console;
            const std::size_t split = run.console.size() - expected.size();
            EXPECT_EQ(run.console.substr(split), expected) << run.console;
            // Before the messages: the clean run's output up to a progress line,
            // all of it only when nothing but the close failed.
            const std::string before = run.console.substr(0, split);
            EXPECT_EQ(clean.console.compare(0, split, before), 0) << run.console;
            if (kind == CLOSE) {
                EXPECT_EQ(before, clean.console);
            } else {
                ASSERT_LT(split, clean.console.size());
                EXPECT_TRUE(clean.console[split] == '\r' || clean.console[split] == '\n')
                    << run.console;
            }

            if (run.exists) {
                EXPECT_FALSE(run.bytes.empty()) << "a failed run left an empty file";
                EXPECT_EQ(check_left_file(run.bytes, 1, &clean.bytes), "");
            }
        }
    }
    EXPECT_GT(runs, 100);
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultSweep,
                         ::testing::Values(Mode{64, false}, Mode{64, true}, Mode{1 << 20, false},
                                           Mode{1 << 20, true}),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                             return std::string(mode.param.buffer == 64 ? "SmallBuffer"
                                                                        : "LargeBuffer") +
                                    (mode.param.cache_allocations_fail ? "NoCache" : "Cache");
                         });

}  // namespace
}  // namespace kx::hardening
