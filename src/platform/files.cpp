#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/stop_signals.h"

namespace kx {
namespace {

class FdInput : public InputFile {
  public:
    explicit FdInput(int fd) : fd_(fd) {
        struct stat st {};
        regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        if (regular_) {
            size_ = st.st_size;
            posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);  // read front to back
        }
    }
    ~FdInput() override { ::close(fd_); }
    FdInput(const FdInput&) = delete;
    FdInput& operator=(const FdInput&) = delete;

    long read(char* buffer, std::size_t size) override {
        for (;;) {
            // A stop request ends the input; a pipe or terminal is waited on
            // so that the request also ends a wait for data.
            if (stop_signal() != 0 || (!regular_ && !wait_for_data())) {
                stopped_.store(true, std::memory_order_relaxed);
                return -1;
            }
            ssize_t n = ::read(fd_, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? -1 : static_cast<long>(n);
        }
    }
    bool is_regular_file() const override { return regular_; }
    std::int64_t size() const override { return size_; }
    bool stopped() const override { return stopped_.load(std::memory_order_relaxed); }

  private:
    // Until the descriptor has data (or its end) or a stop comes; false on a stop.
    bool wait_for_data() const {
        const int wake = stop_wake_fd();
        if (wake < 0) return true;  // no stop handlers: a plain read
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, -1);
            if (stop_signal() != 0 || (n > 0 && fds[1].revents != 0)) return false;
            if (n >= 0 || errno != EINTR) return true;  // the read tells the rest
        }
    }

    int fd_;
    bool regular_ = false;
    std::int64_t size_ = -1;
    std::atomic<bool> stopped_{false};  // set on the read-ahead thread
};

bool pwrite_all(int fd, const char* data, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Write-back stream: [0, buf_start_) is on disk, apart from the pending
// patches; [buf_start_, size_) is in buffer_. The logical position and size
// are kept here, so seeking never reaches the operating system.
class FdOutput : public OutputStream {
  public:
    FdOutput(int fd, std::size_t capacity)
        : fd_(fd), capacity_(std::max<std::size_t>(capacity, 64)) {
        struct stat st {};
        if (fstat(fd_, &st) == 0 && st.st_size > 0) size_ = st.st_size;
        buf_start_ = size_;
        buffer_.resize(capacity_);
    }
    ~FdOutput() override {
        if (!closed_) close();
    }
    FdOutput(const FdOutput&) = delete;
    FdOutput& operator=(const FdOutput&) = delete;

    bool seek_set(std::int64_t offset) override {
        if (closed_ || offset < 0) return false;
        pos_ = offset;
        return true;
    }
    bool seek_end() override {
        if (closed_) return false;
        pos_ = size_;
        return true;
    }
    std::int64_t tell() override { return closed_ ? -1 : pos_; }

    bool write(const void* data, std::size_t size) override {
        // The common case: appending while the buffer has room.
        if (pos_ == size_ && static_cast<std::size_t>(size_ - buf_start_) + size <= capacity_ &&
            !closed_) {
            char* at = buffer_.data() + (size_ - buf_start_);
            if (size == 4) {
                std::memcpy(at, data, 4);  // a point entry: no call
            } else if (size == 32) {
                std::memcpy(at, data, 32);  // a record: no call, 16 bytes at a time
            } else {
                std::memcpy(at, data, size);
            }
            size_ += static_cast<std::int64_t>(size);
            pos_ = size_;
            return true;
        }
        return write_through(data, size);
    }

    // Everything but a plain append that fits: kept apart so that the append
    // above stays a few instructions.
    __attribute__((noinline)) bool write_through(const void* data, std::size_t size) {
        if (closed_) return false;
        const char* bytes = static_cast<const char*>(data);
        const std::int64_t end = pos_ + static_cast<std::int64_t>(size);
        if (pos_ >= buf_start_) {
            if (end - buf_start_ > static_cast<std::int64_t>(capacity_)) {
                if (pos_ == size_) return append_with_buffer(bytes, size);
                if (!flush()) return false;
            }
            if (pos_ >= buf_start_ && end - buf_start_ <= static_cast<std::int64_t>(capacity_)) {
                put_in_buffer(bytes, size);
            } else if (!pwrite_all(fd_, bytes, size, pos_)) {
                return false;
            } else {
                size_ = std::max(size_, end);
                buf_start_ = size_;
            }
        } else if (end <= buf_start_ && size <= kMaxPatch) {
            if (!add_patch(bytes, size)) return false;
        } else {
            // Straddles the buffer or too large to keep aside: write through.
            if (!flush() || !pwrite_all(fd_, bytes, size, pos_)) return false;
            size_ = std::max(size_, end);
            buf_start_ = size_;
        }
        pos_ = end;
        return true;
    }

    std::size_t read(void* data, std::size_t size) override {
        eof_ = false;
        if (closed_) return 0;
        char* out = static_cast<char*>(data);
        std::size_t done = 0;
        while (done < size) {
            std::int64_t at = pos_ + static_cast<std::int64_t>(done);
            if (at >= size_) {
                eof_ = true;
                break;
            }
            std::size_t want = size - done;
            if (at >= buf_start_) {
                std::size_t n = std::min<std::size_t>(want, static_cast<std::size_t>(size_ - at));
                std::memcpy(out + done, buffer_.data() + (at - buf_start_), n);
                done += n;
                continue;
            }
            std::size_t n = std::min<std::size_t>(want, static_cast<std::size_t>(buf_start_ - at));
            ssize_t got = ::pread(fd_, out + done, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            if (got == 0) {
                eof_ = true;
                break;
            }
            overlay_patches(out + done, at, static_cast<std::size_t>(got));
            done += static_cast<std::size_t>(got);
        }
        pos_ += static_cast<std::int64_t>(done);
        return done;
    }

    bool at_eof() override { return eof_; }

    bool flush() override {
        if (closed_) return false;
        if (buffered() > 0) {
            if (!write_buffer(nullptr, 0)) return false;
            buf_start_ = size_;
        }
        return write_patches();
    }

    bool close() override {
        if (closed_) return false;
        bool ok = flush();
        if (::close(fd_) != 0) ok = false;
        closed_ = true;
        return ok;
    }

  private:
    static constexpr std::size_t kMaxPatch = 64;
    static constexpr std::size_t kMaxPatches = 16;
    struct Patch {
        std::int64_t offset;
        std::size_t size;
        char bytes[kMaxPatch];
    };

    // Bytes held in the buffer: the file from buf_start_ to its end.
    std::size_t buffered() const { return static_cast<std::size_t>(size_ - buf_start_); }

    // Writes the buffer and then, right after it, more bytes. Patches describe
    // bytes before the buffer; if the buffer cannot go out they must not
    // either, or a header would cover data that is not in the file.
    bool write_buffer(const char* more, std::size_t more_size) {
        if (pwrite_all(fd_, buffer_.data(), buffered(), buf_start_) &&
            pwrite_all(fd_, more, more_size, size_)) {
            return true;
        }
        // A full disk takes what fits and refuses the rest, leaving a header
        // that counts on bytes that never landed. Cut the file back to where
        // the last flush left it whole.
        if (::ftruncate(fd_, static_cast<off_t>(buf_start_)) != 0) {
            // Nothing more can be done; the write error stands.
        }
        return false;
    }

    // An append that does not fit goes out together with the buffer instead
    // of starting the next one, so the file on disk always ends right after
    // an append. The map writer appends a segment's record when it begins the
    // segment: the file on disk then always ends inside a segment being
    // written, never between a finished segment and the next, where a later
    // failure would leave it looking complete.
    bool append_with_buffer(const char* bytes, std::size_t size) {
        if (!write_buffer(bytes, size)) return false;
        size_ += static_cast<std::int64_t>(size);
        pos_ = size_;
        buf_start_ = size_;
        return write_patches();
    }

    void put_in_buffer(const char* bytes, std::size_t size) {
        const auto at = static_cast<std::size_t>(pos_ - buf_start_);
        if (at > buffered())
            std::memset(buffer_.data() + buffered(), 0, at - buffered());  // a gap reads as zeros
        std::memcpy(buffer_.data() + at, bytes, size);
        size_ = std::max(size_, pos_ + static_cast<std::int64_t>(size));
    }

    bool add_patch(const char* bytes, std::size_t size) {
        for (Patch& p : patches_) {
            if (p.offset == pos_ && p.size == size) {
                std::memcpy(p.bytes, bytes, size);
                return true;
            }
        }
        bool overlaps = std::any_of(patches_.begin(), patches_.end(), [&](const Patch& p) {
            return p.offset < pos_ + static_cast<std::int64_t>(size) &&
                   pos_ < p.offset + static_cast<std::int64_t>(p.size);
        });
        // Out with the buffer first, for the same reason as in flush().
        if ((overlaps || patches_.size() >= kMaxPatches) && !flush()) return false;
        Patch p{pos_, size, {}};
        std::memcpy(p.bytes, bytes, size);
        patches_.push_back(p);
        return true;
    }

    bool write_patches() {
        while (!patches_.empty()) {
            const Patch& p = patches_.front();
            if (!pwrite_all(fd_, p.bytes, p.size, p.offset)) return false;
            patches_.erase(patches_.begin());
        }
        return true;
    }

    void overlay_patches(char* out, std::int64_t at, std::size_t size) const {
        const std::int64_t end = at + static_cast<std::int64_t>(size);
        for (const Patch& p : patches_) {
            std::int64_t lo = std::max(at, p.offset);
            std::int64_t hi = std::min(end, p.offset + static_cast<std::int64_t>(p.size));
            if (lo < hi)
                std::memcpy(out + (lo - at), p.bytes + (lo - p.offset),
                            static_cast<std::size_t>(hi - lo));
        }
    }

    int fd_;
    std::size_t capacity_;
    std::vector<char> buffer_;  // capacity_ bytes, of which buffered() hold the file's tail
    std::vector<Patch> patches_;
    std::int64_t buf_start_ = 0;
    std::int64_t size_ = 0;
    std::int64_t pos_ = 0;
    bool eof_ = false;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<InputFile> make_fd_input(int fd) {
    return std::make_unique<FdInput>(fd);
}

std::unique_ptr<OutputStream> make_fd_output(int fd, std::size_t buffer_size) {
    return std::make_unique<FdOutput>(fd, buffer_size);
}

std::unique_ptr<InputFile> PosixFileSystem::open_read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return make_fd_input(fd);
}

CreateResult PosixFileSystem::create_exclusive(const std::string& path,
                                               std::unique_ptr<OutputStream>& stream) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
    stream = make_fd_output(fd);
    return CreateResult::created;
}

void PosixFileSystem::remove_if_empty(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path.c_str());
}

}  // namespace kx
