#include "kxatokxb/converter.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"

int main(int argc, char** argv) {
    kx::FdConsole console(1);
    kx::PosixFileSystem files;
    kx::StdinKeyboard keyboard;
    kx::kxatokxb::Platform platform{console, files, keyboard};
    const int status = kx::kxatokxb::run_kxatokxb(argc, argv, platform);
    console.flush();
    return status;
}
