// In-memory files for the reader's tests: reads of chosen sizes and a read
// error at a chosen byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace kx::input::fakes {

// Serves data in reads whose sizes cycle through `chunks` (whole requests when
// empty). With fail_at, the bytes before it are served and every read at it fails.
class FakeInputFile : public kx::InputFile {
  public:
    explicit FakeInputFile(std::string data, std::vector<std::size_t> chunks = {},
                           std::optional<std::size_t> fail_at = std::nullopt)
        : data_(std::move(data)), chunks_(std::move(chunks)), fail_at_(fail_at) {}

    long read(char* buffer, std::size_t size) override {
        std::size_t limit = data_.size();
        if (fail_at_) {
            if (pos_ >= *fail_at_) return -1;
            limit = std::min(limit, *fail_at_);
        }
        std::size_t n = std::min(size, limit - pos_);
        if (!chunks_.empty()) n = std::min(n, chunks_[next_chunk_++ % chunks_.size()]);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }

  private:
    std::string data_;
    std::vector<std::size_t> chunks_;
    std::optional<std::size_t> fail_at_;
    std::size_t pos_ = 0;
    std::size_t next_chunk_ = 0;
};

// Files by name; records every name asked for.
class FakeFileSystem : public kx::FileSystem {
  public:
    struct Entry {
        std::string data;
        std::vector<std::size_t> chunks;
        std::optional<std::size_t> fail_at;
    };

    void add(const std::string& name, std::string data, std::vector<std::size_t> chunks = {},
             std::optional<std::size_t> fail_at = std::nullopt) {
        files[name] = Entry{std::move(data), std::move(chunks), fail_at};
    }

    std::unique_ptr<kx::InputFile> open_read(const std::string& path) override {
        opened.push_back(path);
        auto it = files.find(path);
        if (it == files.end()) return nullptr;
        return std::make_unique<FakeInputFile>(it->second.data, it->second.chunks,
                                               it->second.fail_at);
    }
    kx::CreateResult create_exclusive(const std::string&,
                                      std::unique_ptr<kx::OutputStream>&) override {
        return kx::CreateResult::failed;
    }
    void remove_if_empty(const std::string&) override {}

    std::map<std::string, Entry> files;
    std::vector<std::string> opened;
};

}  // namespace kx::input::fakes
