// What the converter needs from the system, bundled so that tests can run
// the whole program in-process against fakes.
#pragma once

#include <functional>
#include <memory>

#include "input/point_scanner.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"

namespace kx::kxatokxb {

struct Platform {
    Console& console;
    FileSystem& files;
    Keyboard& keyboard;
    // Tests set this to make the record cache's allocations fail; empty: never.
    std::function<bool()> allocation_fails = {};
    // Tests set this to read the input through another scanner; empty: the usual one.
    std::function<std::unique_ptr<input::PointSource>(InputFile&)> point_source = {};
};

}  // namespace kx::kxatokxb
