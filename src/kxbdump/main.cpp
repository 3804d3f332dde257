/*
 * Runs run_kxbdump on the real streams: standard output through CheckedOutput, so that failed
 * writes are remembered, and standard error through FdConsole.
 */
#include <cstring>

#include "kxbdump/kxbdump.h"
#include "kxbdump/output.h"
#include "mapfile/kxb_check.h"

int main(int argc, char** argv) {
    kx::kxbdump::CheckedOutput out(1);
    kx::FdConsole err(2);
    kx::kxbdump::Platform platform{
        out, err,
        [](const std::string& path,
           std::string& error) -> std::unique_ptr<kx::mapfile::ByteSource> {
            return kx::mapfile::FileSource::open(path, error);
        },
        [&out]() -> std::string { return out.error() == 0 ? "" : std::strerror(out.error()); }};
    const int status = kx::kxbdump::run_kxbdump(argc, argv, platform);
    // Only err needs flushing here, because out flushes itself in its destructor.
    err.flush();
    return status;
}
