// What a walk over a kxb file concludes, as text and as an exit status.
#pragma once

#include <string>

#include "mapfile/kxb_check.h"

namespace kx::kxbdump {

enum ExitStatus : int {
    EXIT_VALID = 0,
    EXIT_INVALID = 1,  // the file breaks a rule of the format, or a conversion left it unfinished
    EXIT_TROUBLE = 2,  // usage or I/O error
};

// "1 section, 358 segments, 5583 points"
std::string totals_text(const mapfile::KxbSummary& summary);

// "valid", "invalid: 2 problems" or "partial: unfinished segment at ...".
std::string verdict_text(const mapfile::KxbSummary& summary);

ExitStatus exit_status(const mapfile::KxbSummary& summary);

// "1 point", "2 points"
std::string count_text(long long n, const char* noun);

}  // namespace kx::kxbdump
