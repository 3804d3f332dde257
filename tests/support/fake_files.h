// An in-memory file system for running the whole converter in-process.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/memory_stream.h"

namespace kx::test {

// Serves a fixed string through InputFile::read in pieces, like a file.
class StringInput : public InputFile {
  public:
    explicit StringInput(std::string text) : text_(std::move(text)) {}
    long read(char* buffer, std::size_t size) override {
        // at_ only grows by n, so it never passes text_.size(). At the end, n is 0 and read
        // returns 0.
        const std::size_t n = std::min(size, text_.size() - at_);
        std::memcpy(buffer, text_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }

  private:
    std::string text_;
    std::size_t at_ = 0;
};

// The region closes and drops the stream it is given; the memory stream
// behind it stays here, so that `created` can be read after the run.
class StreamView : public OutputStream {
  public:
    explicit StreamView(OutputStream& to) : to_(to) {}
    bool seek_set(std::int64_t offset) override { return to_.seek_set(offset); }
    bool seek_end() override { return to_.seek_end(); }
    std::int64_t tell() override { return to_.tell(); }
    bool write(const void* data, std::size_t size) override { return to_.write(data, size); }
    std::size_t read(void* data, std::size_t size) override { return to_.read(data, size); }
    bool at_eof() override { return to_.at_eof(); }
    bool flush() override { return to_.flush(); }
    bool close() override { return to_.close(); }

  private:
    OutputStream& to_;
};

// Maps read paths to contents and records the one output file a run creates. open_read returns
// null for any path not in inputs.
class FakeFileSystem : public FileSystem {
  public:
    std::map<std::string, std::string> inputs;
    // Points at the last created stream. streams_ owns it, so it stays readable after the run
    // drops its StreamView.
    MemoryStream* created = nullptr;
    std::string created_name;
    MemoryStream next_stream;  // its failure settings are copied into the created stream
    bool removed = false;

    std::unique_ptr<InputFile> open_read(const std::string& path) override {
        auto it = inputs.find(path);
        if (it == inputs.end()) return nullptr;
        return std::make_unique<StringInput>(it->second);
    }
    // Always reports created, even for a name already used. Only the failure settings carry over;
    // call counts start at zero.
    CreateResult create_exclusive(const std::string& path,
                                  std::unique_ptr<OutputStream>& stream) override {
        auto s = std::make_unique<MemoryStream>();
        s->fail_at = next_stream.fail_at;
        s->fail_any_at = next_stream.fail_any_at;
        created = s.get();
        created_name = path;
        stream = std::make_unique<StreamView>(*s);
        streams_.push_back(std::move(s));
        return CreateResult::created;
    }
    // Deletes nothing. Each call overwrites removed with whether the path named the created file.
    void remove_if_empty(const std::string& path) override { removed = path == created_name; }

  private:
    std::vector<std::unique_ptr<MemoryStream>> streams_;
};

}  // namespace kx::test
