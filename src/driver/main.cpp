/*
 * Wires the real console, file system and keyboard into a Platform, runs the conversion and exits
 * with its status.
 */
#include "driver/converter.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"

int main(int argc, char** argv) {
    kx::FdConsole console(1);
    kx::PosixFileSystem files;
    kx::StdinKeyboard keyboard;
    kx::driver::Platform platform{console, files, keyboard};
    const int status = kx::driver::run_kxatokxb(argc, argv, platform);
    // Console output still held is written out before the process exits.
    console.flush();
    return status;
}
