// SPDX-License-Identifier: Apache-2.0
#pragma once
// qzline's exit statuses, written once: main returns them, --help's footer and
// the man page list them from this table.

#include <string>

namespace qzline {

enum class Exit : int { Success = 0, Refused = 1, Usage = 2, NoBox = 3 };

struct ExitMeaning {
    Exit code;
    const char* meaning;
};

inline constexpr ExitMeaning kExitCodes[] = {
    {Exit::Success, "success"},
    {Exit::Refused, "the box refused the command or failed"},
    {Exit::Usage, "a command line or value that is wrong; nothing was sent"},
    {Exit::NoBox, "no box is open or answers at the socket (none of this user's); nothing was sent"},
};

inline int code(Exit e) { return static_cast<int>(e); }

// "Exit status:" and one line per row, for help texts.
inline std::string exitCodeTable() {
    std::string out = "Exit status:\n";
    for (const auto& row : kExitCodes) {
        out += "  " + std::to_string(code(row.code)) + "  " + row.meaning + "\n";
    }
    return out;
}

}  // namespace qzline
