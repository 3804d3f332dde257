// The converter run in-process on kxa text, for the round-trip tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxatokxb/converter.h"
#include "kxb_maker.h"
#include "support/memory_stream.h"

namespace kx::kxbdump::test {

// status stays -1 until a run sets it.
struct Conversion {
    int status = -1;
    Bytes kxb;
    std::string console;
};

// map.kxa in, map.kxb out; the output's bytes are kept when the converter
// closes and drops its stream.
class ConversionFiles : public FileSystem {
  public:
    explicit ConversionFiles(std::string kxa) : kxa_(std::move(kxa)) {}

    // Only "map.kxa" can be opened; any other name gives nullptr.
    std::unique_ptr<InputFile> open_read(const std::string& path) override {
        if (path != "map.kxa") return nullptr;
        return std::make_unique<Input>(kxa_);
    }
    // Every create succeeds, whatever the path, and hands out a stream that copies its bytes into
    // output when it is destroyed.
    CreateResult create_exclusive(const std::string&,
                                  std::unique_ptr<OutputStream>& stream) override {
        stream = std::make_unique<Output>(output);
        return CreateResult::created;
    }
    // Does nothing, so an empty output is kept.
    void remove_if_empty(const std::string&) override {}

    Bytes output;

  private:
    // Holds only a reference, so the text must outlive this reader; here it is kxa_ of the owning
    // ConversionFiles.
    class Input : public InputFile {
      public:
        explicit Input(const std::string& text) : text_(text) {}
        long read(char* buffer, std::size_t size) override {
            // Once all the text is read, n is 0 and read returns 0.
            const std::size_t n = std::min(size, text_.size() - at_);
            text_.copy(buffer, n, at_);
            at_ += n;
            return static_cast<long>(n);
        }

      private:
        const std::string& text_;
        std::size_t at_ = 0;
    };
    class Output : public kx::test::MemoryStream {
      public:
        explicit Output(Bytes& keep) : keep_(keep) {}
        // output holds the bytes only after the converter has dropped the stream; until then it
        // stays empty.
        ~Output() override { keep_ = data; }

      private:
        Bytes& keep_;
    };

    std::string kxa_;
};

class NoKeys : public Keyboard {
  public:
    int read_key() override { return -1; }
};

// The modifiers follow "map" on the command line. Their c_str pointers stay valid because the
// vector outlives the run. argc does not count the trailing null.
inline Conversion convert(const std::string& kxa, const std::vector<std::string>& modifiers = {}) {
    ConversionFiles files(kxa);
    StringConsole console;
    NoKeys keys;
    kxatokxb::Platform platform{console, files, keys};
    std::vector<const char*> argv = {"kxatokxb", "map"};
    for (const auto& m : modifiers) argv.push_back(m.c_str());
    argv.push_back(nullptr);
    const int status =
        kxatokxb::run_kxatokxb(static_cast<int>(argv.size()) - 1, argv.data(), platform);
    // output is read after run_kxatokxb returns, by which time the stream has been destroyed and
    // its bytes copied.
    return {status, files.output, console.text};
}

}  // namespace kx::kxbdump::test
