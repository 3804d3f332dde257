// What the converter needs from the system, bundled so that tests can run
// the whole program in-process against fakes.
#pragma once

#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"

namespace kx::driver {

struct Platform {
    Console& console;
    FileSystem& files;
    Keyboard& keyboard;
};

}  // namespace kx::driver
