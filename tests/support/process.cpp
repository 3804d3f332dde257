/*
 * Runs a program as a child process with pipes on its standard input, output and error. The parent
 * polls both output pipes and the input pipe together, so a child that fills one pipe cannot stall
 * the feeding of stdin. It collects output until both pipes close, then reaps the child for its
 * status. TempDir makes a unique directory with mkdtemp and removes it recursively; read_file and
 * write_file move whole files in binary mode.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kx::test {

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, bool has_stdin, const std::string& stdin_text) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Exit code 126 is used when chdir fails, and 127 when execv fails.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        if (has_stdin) {
            dup2(in[0], 0);
        } else {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        // After dup2, the child drops every original pipe end. It must not hold in[1], or it would
        // never see end of input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes the write ends of out and err, so read returns 0 once the child closes
    // them.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    ProcessResult result;
    std::size_t fed = 0;
    // With nothing to feed, stdin closes at once and the child reads end of input.
    if (!has_stdin || stdin_text.empty()) close(in[1]);
    bool in_open = has_stdin && !stdin_text.empty();
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3] = {
            {out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_open ? in[1] : -1, POLLOUT, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (poll(fds, 3, -1) < 0) continue;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is included so a closed pipe is read, returns 0 and ends its side of the
            // loop.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (in_open && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Writes as much of the rest as the pipe takes. The pipe closes on a failed write or
            // once everything is fed.
            const ssize_t n = write(in[1], stdin_text.data() + fed, stdin_text.size() - fed);
            if (n > 0) fed += static_cast<std::size_t>(n);
            if (n <= 0 || fed == stdin_text.size()) {
                close(in[1]);
                in_open = false;
            }
        }
    }
    // Stdin can still be open if the child closed both outputs before taking all its input.
    if (in_open) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 9 gives status 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    char name[] = "/tmp/kx_test_XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restores owner permissions first, so remove_all can enter directories a test made
    // unreadable. Errors are ignored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    // If the file cannot be opened, exists is false and the returned text is empty.
    if (exists != nullptr) *exists = static_cast<bool>(in);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& bytes) {
    // Creates or truncates the file through a temporary stream. Failure is silent.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kx::test
