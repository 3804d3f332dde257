// What each fuzz target checks, as plain functions: the libFuzzer entry
// points call them, and the test suite replays the seed corpora and every
// past finding through them with the ordinary compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx::fuzz {

// Each check runs one input through a part of the program and returns a
// description of the first broken expectation, or an empty string.
using Check = std::string (*)(const std::uint8_t* data, std::size_t size);

// The coordinate reader on arbitrary bytes, against the plain model of the
// line cutting. The first bytes steer the run: read sizes and where reading
// fails (the third is unused).
std::string check_reader(const std::uint8_t* data, std::size_t size);

// parse_command_line on an argument list: the first byte picks what the
// file system answers to the output's creation, the rest is the arguments,
// separated by NUL bytes.
std::string check_command_line(const std::uint8_t* data, std::size_t size);

// The whole conversion of arbitrary kxa bytes, then the file checker on the
// output: a status-0 run leaves a valid file, a failed one a file valid up
// to its unfinished segment. Run over the real write-back stream with a
// small buffer and over a plain memory stream, which must agree byte for byte.
std::string check_conversion(const std::uint8_t* data, std::size_t size);

// The kxb decoder on arbitrary bytes, read whole or failing part way.
std::string check_kxb_decoder(const std::uint8_t* data, std::size_t size);

// Arbitrary features through the feature writer: a refused feature leaves
// the file as it was, none ever fails the file, every point of a written
// feature is in the file in order, and the finished file passes the checker.
// The first byte picks the options; then each byte is an operation (a point
// with its coordinates, a new part, the end of a feature or of a section).
std::string check_feature_writer(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;  // also the corpus directory's name
    Check check;
};
inline constexpr Target kTargets[] = {
    {"reader", check_reader},
    {"command_line", check_command_line},
    {"conversion", check_conversion},
    {"kxb_decoder", check_kxb_decoder},
    {"feature_writer", check_feature_writer},
};

}  // namespace kx::fuzz
