#include "kxatokxb/converter.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
    kx::install_stop_handlers();
    kx::FdConsole console(1);
    kx::PosixFileSystem files;
    kx::StdinKeyboard keyboard;
    kx::kxatokxb::Platform platform{console, files, keyboard};
    const int status = kx::kxatokxb::run_kxatokxb(argc, argv, platform);
    console.flush();
    // Stopped by a signal: now that the output is settled, end by it, so
    // that the caller sees why.
    if (const int signal_number = kx::stop_signal(); signal_number != 0)
        kx::end_by_signal(signal_number);
    return status;
}
