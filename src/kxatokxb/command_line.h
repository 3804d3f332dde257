// The command line: the four settings, the file name, help and version,
// and the creation of the output file.
#pragma once

#include <cstdint>
#include <string>

#include "kxatokxb/platform.h"
#include "mapfile/map_writer.h"

namespace kx::kxatokxb {

constexpr std::uint16_t MAX_LAYER = 255;

struct Settings {
    std::uint16_t layer = 0;
    std::uint16_t min_zoom = 0;
    std::uint16_t max_zoom = 0;
    std::uint16_t map_id = 0;
};

enum class CommandLineOutcome {
    convert,       // settings set, output file created, region 0 current
    exit_success,  // help or version shown
    exit_failure,  // the reason has been printed
};

struct CommandLine {
    Settings settings;
    std::string base_name;  // the accepted file name, without extension
};

// Walks the arguments, sets the settings and, when a conversion is to run,
// creates base_name + ".kxb" in region 0 of the writer.
CommandLineOutcome parse_command_line(int argc, const char* const* argv, Platform& platform,
                                      mapfile::MapWriter& writer, CommandLine& result);

extern const char* const kVersion;

}  // namespace kx::kxatokxb
