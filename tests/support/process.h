// Running a built program as a child process, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace kx::test {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs program with args (argv[0] is added) in directory dir. stdin_text is
// fed to its standard input; with has_stdin false it gets /dev/null.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, bool has_stdin = false,
                          const std::string& stdin_text = "");

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_file(const std::string& path, bool* exists = nullptr);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace kx::test
