// The libFuzzer entry point of one target; KX_FUZZ_CHECK names its check.
//
// With KX_FUZZ_FINDINGS=DIR a broken expectation does not stop the run: the
// first input of each kind (its message without numbers) is kept in DIR,
// so that a long campaign against known faults still finds the unknown ones.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "fuzz/harness.h"
#ifdef KX_FUZZ_GDAL
#include "fuzz/gdal_harness.h"
#endif

namespace {

bool kept_as_finding(const std::string& failure, const std::uint8_t* data, std::size_t size) {
    static const char* const dir = std::getenv("KX_FUZZ_FINDINGS");
    if (dir == nullptr || *dir == '\0') return false;
    std::string kind;
    for (const char c : failure)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+')
            kind += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    kind = kind.substr(0, 120);
    static std::set<std::string> seen;
    if (!seen.insert(kind).second) return true;
    std::fprintf(stderr, "finding: %s\n", failure.c_str());
    const std::string path = std::string(dir) + "/" + kind;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return true;
}

}  // namespace

#ifdef KX_FUZZ_GDAL
// GDAL and PROJ allocate at every turn, and recording each allocation's
// stack took a quarter of the run. A report lacks them; its input run again
// with ASAN_OPTIONS=malloc_context_size=30 has them. Free memory handed back
// to the system every few seconds had to be faulted in again page by page
// (a tenth of the run); it is kept instead.
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=0:allocator_release_to_os_interval_ms=-1";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = kx::fuzz::KX_FUZZ_CHECK(data, size);
    if (!failure.empty() && !kept_as_finding(failure, data, size)) {
        std::fprintf(stderr, "broken expectation: %s\n", failure.c_str());
        std::abort();  // libFuzzer keeps the input as a crash
    }
    return 0;
}
