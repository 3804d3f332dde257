// The file operations that the operating system can make fail, behind small
// interfaces so that tests can fail any one of them on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kx {

// A file opened for reading, read front to back.
class InputFile {
  public:
    virtual ~InputFile() = default;
    // Bytes read into buffer; 0 at the end of the file; -1 on a read error.
    virtual long read(char* buffer, std::size_t size) = 0;
    // True when reads can never wait on another process (a regular file), so
    // that reading ahead on a second thread can always be stopped at once.
    virtual bool is_regular_file() const { return false; }
    // Bytes in a regular file when it was opened; -1 when unknown.
    virtual std::int64_t size() const { return -1; }
    // True when a read failed because the program was asked to stop (a stop
    // signal), not because of the file.
    virtual bool stopped() const { return false; }
};

// The output map file: a random-access stream opened for reading and writing.
class OutputStream {
  public:
    virtual ~OutputStream() = default;
    virtual bool seek_set(std::int64_t offset) = 0;  // from the start
    virtual bool seek_end() = 0;
    virtual std::int64_t tell() = 0;  // -1 on failure
    // Writes all of data at the current position, or fails.
    virtual bool write(const void* data, std::size_t size) = 0;
    // Bytes read at the current position; fewer than size at the end or on error.
    virtual std::size_t read(void* data, std::size_t size) = 0;
    // True when the last read stopped at the end of the file rather than on an error.
    virtual bool at_eof() = 0;
    // Pushes everything written so far to the operating system.
    virtual bool flush() = 0;
    // Flushes and closes; further calls fail.
    virtual bool close() = 0;
};

enum class CreateResult { created, exists, failed };

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // Null when the file cannot be opened for reading (a directory included).
    virtual std::unique_ptr<InputFile> open_read(const std::string& path) = 0;
    // Creates path exclusively: never follows, replaces or truncates anything
    // that already stands at the name.
    virtual CreateResult create_exclusive(const std::string& path,
                                          std::unique_ptr<OutputStream>& stream) = 0;
    // Removes path if it is a regular file of zero bytes.
    virtual void remove_if_empty(const std::string& path) = 0;
};

// The real thing, over POSIX descriptors.
class PosixFileSystem : public FileSystem {
  public:
    std::unique_ptr<InputFile> open_read(const std::string& path) override;
    CreateResult create_exclusive(const std::string& path,
                                  std::unique_ptr<OutputStream>& stream) override;
    void remove_if_empty(const std::string& path) override;
};

// An InputFile over an open descriptor (owned).
std::unique_ptr<InputFile> make_fd_input(int fd);

// A write-back output stream over an open descriptor (owned). The unflushed
// tail of the file lives in a buffer of buffer_size bytes; records rewritten
// inside it are patched in memory, and small rewrites further back are kept
// aside and written with positioned writes when the buffer goes out. Nothing
// ever seeks the descriptor. A flush that fails leaves the file as the last
// good one did, and an append that does not fit goes out with the buffer, so
// the file on disk always ends right after an append.
std::unique_ptr<OutputStream> make_fd_output(int fd, std::size_t buffer_size = 1 << 20);

}  // namespace kx
