// The program's entry point as a function: command line, conversion loop,
// summary and exit status. main() only supplies the real platform.
#pragma once

#include "kxatokxb/platform.h"

namespace kx::kxatokxb {

// Runs the whole program and returns its exit status (0 or 1).
int run_kxatokxb(int argc, const char* const* argv, Platform& platform);

}  // namespace kx::kxatokxb
