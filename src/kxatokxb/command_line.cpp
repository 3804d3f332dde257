/*
 * Parses the kxatokxb arguments into a CommandLine and, when a conversion is to run, creates the
 * output file. Each pass of the loop first lets the matcher peek at a whole argument ("--", "-h",
 * "--help", "--version"), then asks it for the next modifier or plain argument; valued modifiers
 * read their number through parse_modifier_values. Errors are counted, not returned at once, so
 * every argument is walked before the outcome is chosen. Only after the checks pass is base_name +
 * ".kxb" created exclusively in region 0 and made the writer's current region.
 */
#include "kxatokxb/command_line.h"

#include <string_view>

#include "modifiers/matcher.h"
#include "modifiers/pager.h"
#include "modifiers/values.h"
#include "kx_version.h"

namespace kx::kxatokxb {

const char* const kVersion = KX_VERSION;

namespace {

using modifiers::ModifierEntry;

// The codes 1 to 4 pick the branch of the switch below and index kLabels as code - 1.
constexpr ModifierEntry kModifiers[] = {
    {"/layer", 1}, {"/minzoom", 2}, {"/maxzoom", 3}, {"/id", 4}, {"", 0},
};
// Order must follow the codes in kModifiers: code 3 gives "/maxzoom=".
constexpr std::string_view kLabels[] = {"/layer=", "/minzoom=", "/maxzoom=", "/id="};

void print_usage(Console& console) {
    console.write("usage: kxatokxb file_name\n");
    console.write("\nwhere 'file_name' is a file name (excluding extension) of an kxa type\n");
    console.write("ascii map coordinate file.  This program will create a binary kxb type\n");
    console.write("file named 'file_name.kxb'\n");
}

}  // namespace

CommandLineOutcome parse_command_line(int argc, const char* const* argv, Platform& platform,
                                      mapfile::MapWriter& writer, CommandLine& result) {
    Console& console = platform.console;
    modifiers::Pager pager(console, platform.keyboard);
    modifiers::ModifierMatcher matcher(console, pager);

    // Counts every plain argument, not only the accepted one, so a second name both counts an
    // error and leaves file_names above 1.
    int file_names = 0;
    int errors = 0;
    bool help = false;
    bool version = false;
    // The first plain argument becomes base_name; each later one is reported and counted as an
    // error.
    auto plain_argument = [&](const std::string& text) {
        if (++file_names == 1) {
            result.base_name = text;
        } else {
            console.printf("\nMore than one file name: \"%s\".\n", text.c_str());
            ++errors;
        }
    };

    std::string token;
    int has_value = 0;
    for (;;) {
        // Whole arguments that are Linux conventions rather than modifiers.
        // "--" ends modifier processing: everything after it is a file name,
        // so paths with "/" get through untouched.
        const int whole = matcher.peek_whole_argument(argc, argv);
        // A non-negative result is the argv index of the next whole argument.
        if (whole >= 0) {
            const std::string_view argument = argv[whole];
            if (argument == "--") {
                // Everything after "--" goes to plain_argument and the loop ends, so no later
                // modifier is read.
                for (int i = whole + 1; i < argc; ++i) plain_argument(argv[i]);
                break;
            }
            if (argument == "-h" || argument == "--help" || argument == "--version") {
                (argument == "--version" ? version : help) = true;
                // Moves the matcher past the argument so that the next peek sees the one after it.
                matcher.skip_whole_argument(argc, argv);
                continue;
            }
        }

        const int code = matcher.next_modifier(argc, argv, kModifiers, token, has_value);
        // -1 means nothing is left to read; -2 means the matcher refused the modifier.
        if (code == -1) break;
        if (code == -2) {
            ++errors;
            if (has_value != 0) {  // the refused modifier's value is no file name
                std::string discarded;
                int discarded_flag = 0;
                matcher.next_modifier(argc, argv, kModifiers, discarded, discarded_flag);
            }
        } else if (code == 0) {
            plain_argument(token);
        } else if (code >= 1 && code <= 4) {
            std::int32_t value = 0;
            const modifiers::ValueRequest request{argc, argv,   has_value, kLabels[code - 1], 0, 1,
                                                  1,    &value, &token};
            // A failed value read counts an error and leaves the settings untouched.
            if (modifiers::parse_modifier_values(matcher, pager, request) == -1) {
                ++errors;
                continue;
            }
            // Only the low 16 bits are kept: 70000 becomes 4464; a value of -1 becomes 65535,
            // which the layer message prints back as -1.
            const auto low = static_cast<std::uint16_t>(value);
            Settings& s = result.settings;
            switch (code) {
                case 1:
                    s.layer = low;
                    // Only the layer has an upper bound; zooms and map id take any 16-bit value.
                    if (s.layer > MAX_LAYER) {
                        console.printf("Specified \"/layer=%d\" - MAX_LAYER = %d\n",
                                       static_cast<int>(static_cast<std::int16_t>(low)), MAX_LAYER);
                        ++errors;
                    }
                    break;
                case 2:
                    s.min_zoom = low;
                    break;
                case 3:
                    s.max_zoom = low;
                    break;
                default:
                    s.map_id = low;
                    break;
            }
        }
    }

    // Errors win over help and version: "-h a b" fails on the second name and prints no usage.
    if (errors != 0) return CommandLineOutcome::exit_failure;
    // Help is checked before version, so both given print only the usage.
    if (help) {
        print_usage(console);
        return CommandLineOutcome::exit_success;
    }
    if (version) {
        console.printf("kxatokxb %s\n", kVersion);
        return CommandLineOutcome::exit_success;
    }
    // No name at all ends here too, with the usage and a failure.
    if (file_names != 1) {
        print_usage(console);
        return CommandLineOutcome::exit_failure;
    }

    mapfile::RegionState& region = writer.region(0);
    region.file_name = result.base_name + ".kxb";
    // One exclusive create: whatever stands at the name is left untouched.
    switch (platform.files.create_exclusive(region.file_name, region.file)) {
        case CreateResult::created:
            break;
        case CreateResult::exists:
            console.printf("Output file %s already exists.\n", region.file_name.c_str());
            return CommandLineOutcome::exit_failure;
        case CreateResult::failed:
            console.printf("Error creating file %s.\n", region.file_name.c_str());
            return CommandLineOutcome::exit_failure;
    }
    // Set only after the file was created, so the convert outcome always comes with an open file
    // in the current region.
    writer.current_region = &region;
    return CommandLineOutcome::convert;
}

}  // namespace kx::kxatokxb
