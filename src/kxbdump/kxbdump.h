// The kxbdump program as a function: looks inside a kxb map file, checks it
// or exports it. main() only supplies the real standard streams and files.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mapfile/kxb_check.h"
#include "platform/console.h"

namespace kx::kxbdump {

extern const char* const kVersion;

struct Platform {
    Console& out;  // standard output: the listing, the check's report, the exports
    Console& err;  // standard error: usage and I/O errors, an export's problems
    // Opens a kxb file; null, with the reason in error, when it cannot.
    std::function<std::unique_ptr<mapfile::ByteSource>(const std::string& path, std::string& error)>
        open;
    // Called after out was flushed: why its text did not all go out, or empty.
    std::function<std::string()> output_error = {};
};

// Runs the whole program and returns its exit status: 0 a valid file, 1 an
// invalid or unfinished one, 2 a usage or I/O error.
int run_kxbdump(int argc, const char* const* argv, Platform& platform);

}  // namespace kx::kxbdump
