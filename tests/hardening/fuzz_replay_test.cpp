// Every seed and every past finding of the fuzz targets, through the same
// checks, with the ordinary compiler: findings stay fixed without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/harness.h"

namespace kx::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(FuzzReplay, SeedsAndPastFindingsPass) {
    for (const Target& target : kTargets) {
        int inputs = 0;
        for (const char* kind : {"corpus", "regressions"}) {
            const fs::path dir = fs::path(KX_SOURCE_DIR) / "fuzz" / kind / target.name;
            if (!fs::is_directory(dir)) continue;
            for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
                std::ifstream in(entry.path(), std::ios::binary);
                const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
                EXPECT_EQ(target.check(bytes.data(), bytes.size()), "") << entry.path();
                ++inputs;
            }
        }
        EXPECT_GT(inputs, 0) << target.name;
    }
}

}  // namespace
}  // namespace kx::fuzz
