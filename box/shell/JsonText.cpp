// SPDX-License-Identifier: Apache-2.0
#include "JsonText.h"

#include <cstdio>

namespace qzbox {

// Builds a JSON string that copies bytes from 0x20 up unchanged, so UTF-8 passes through
// unchecked.
std::string jsonQuote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Unsigned, since a plain char from 0x80 up may be negative and would pass the control
        // test.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace qzbox
