// Runs the built kxatokxb as a child and measures what it took.
#pragma once

#include <string>
#include <vector>

namespace kx::hardening {

struct Measured {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long peak_rss_kb = 0;  // the child's own peak, from wait4
    double seconds = 0;
};

// Runs kxatokxb with args in dir, standard input from /dev/null. With
// file_size_limit, no file of the run may grow past it: a write takes what
// fits and the next one fails, as on a full disk.
Measured run_measured(const std::vector<std::string>& args, const std::string& dir,
                      long file_size_limit = -1);

std::string kxatokxb_path();

// Peak memory a run may use whatever its input: the buffers are fixed, so
// this holds far less than the largest hostile input. Sanitizer builds carry
// their shadow memory on top.
long rss_limit_kb();

}  // namespace kx::hardening
