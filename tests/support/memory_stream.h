// An in-memory OutputStream for tests that can fail any chosen call.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kx::test {

// Fails a chosen call: fail_at[WRITE] = 2 fails the second write; fail_any_at = 5 fails the fifth
// call of any kind.
class MemoryStream : public OutputStream {
  public:
    enum Op { SEEK_TO, SEEK_TO_END, TELL, WRITE, READ, FLUSH, CLOSE, kOpCount };

    // Fail the n-th call (from 1) of one kind of operation; 0 never.
    std::array<int, kOpCount> fail_at{};
    // Fail the n-th operation of any kind (from 1); 0 never.
    int fail_any_at = 0;
    // Counts every call, failed ones included.
    std::array<int, kOpCount> calls{};
    int total_calls = 0;

    std::vector<std::uint8_t> data;
    std::int64_t pos = 0;
    bool eof = false;

    bool seek_set(std::int64_t offset) override {
        // A negative offset fails only after the call is counted.
        if (fails(SEEK_TO) || offset < 0) return false;
        pos = offset;
        return true;
    }
    bool seek_end() override {
        if (fails(SEEK_TO_END)) return false;
        pos = static_cast<std::int64_t>(data.size());
        return true;
    }
    std::int64_t tell() override { return fails(TELL) ? -1 : pos; }
    bool write(const void* bytes, std::size_t size) override {
        if (fails(WRITE)) return false;
        const auto end = static_cast<std::size_t>(pos) + size;
        // A write past the end grows data, zero-filling any gap. For example, at pos 10 with size
        // 4, bytes 4 to 9 become 0.
        if (end > data.size()) data.resize(end);
        std::memcpy(data.data() + pos, bytes, size);
        pos = static_cast<std::int64_t>(end);
        return true;
    }
    std::size_t read(void* out, std::size_t size) override {
        // eof describes only the latest read. A failed read returns 0 with eof false; a short read
        // sets it.
        eof = false;
        if (fails(READ)) return 0;
        const auto have = static_cast<std::int64_t>(data.size()) - pos;
        const std::size_t n = have <= 0 ? 0 : std::min(size, static_cast<std::size_t>(have));
        if (n > 0) std::memcpy(out, data.data() + pos, n);
        pos += static_cast<std::int64_t>(n);
        eof = n < size;
        return n;
    }
    bool at_eof() override { return eof; }
    bool flush() override { return !fails(FLUSH); }
    bool close() override { return !fails(CLOSE); }

  private:
    // Both counters advance before the check, so the first call matches n = 1.
    bool fails(Op op) {
        ++calls[op];
        ++total_calls;
        return fail_at[op] == calls[op] || fail_any_at == total_calls;
    }
};

}  // namespace kx::test
