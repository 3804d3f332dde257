// kxatokxb as the reference that other front ends are held against: run
// in-process on a kxa file, or its polylines as the kxa reader delivers them.
#pragma once

#include <string>
#include <vector>

#include "conversion/feature_writer.h"
#include "input/reader.h"
#include "kxatokxb/converter.h"
#include "support/memory_stream.h"
#include "support/process.h"

namespace kx::test {

struct KxatokxbRun {
    int status = 0;
    std::string console;
    std::string kxb;  // the bytes of dir/map.kxb
};

// kxatokxb on dir/map.kxa with the given modifiers.
inline KxatokxbRun run_kxatokxb_on(const std::string& dir,
                                   const std::vector<std::string>& modifiers) {
    class NoKeys : public Keyboard {
      public:
        int read_key() override { return -1; }
    };
    StringConsole console;
    PosixFileSystem files;
    NoKeys keys;
    kxatokxb::Platform platform{console, files, keys};
    const std::string base = dir + "/map";
    std::vector<const char*> argv = {"kxatokxb"};
    for (const auto& m : modifiers) argv.push_back(m.c_str());
    argv.push_back("--");
    argv.push_back(base.c_str());
    argv.push_back(nullptr);
    KxatokxbRun r;
    r.status = kxatokxb::run_kxatokxb(static_cast<int>(argv.size()) - 1, argv.data(), platform);
    r.console = console.text;
    r.kxb = read_file(base + ".kxb");
    return r;
}

// The polylines of a kxa file (named without its extension), as the kxa reader delivers them.
inline std::vector<conversion::Polyline> kxa_polylines(const std::string& base) {
    StringConsole console;
    PosixFileSystem files;
    input::CoordinateReader reader(console, files);
    std::vector<conversion::Polyline> lines;
    double lat = 0, lon = 0;
    for (;;) {
        const int r = reader.read_next_point(base, lat, lon);
        if (r != input::READ_NEW_POLYLINE && r != input::READ_SAME_POLYLINE) break;
        if (r == input::READ_NEW_POLYLINE) lines.emplace_back();
        lines.back().push_back({lon, lat});
    }
    return lines;
}

}  // namespace kx::test
