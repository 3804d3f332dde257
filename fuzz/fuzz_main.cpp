// The libFuzzer entry point of one target; KX_FUZZ_CHECK names its check.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"
#ifdef KX_FUZZ_GDAL
#include "fuzz/gdal_harness.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = kx::fuzz::KX_FUZZ_CHECK(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "broken expectation: %s\n", failure.c_str());
        std::abort();  // libFuzzer keeps the input as a crash
    }
    return 0;
}
