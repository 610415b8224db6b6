// SPDX-License-Identifier: Apache-2.0
#pragma once
// The control protocol's words and values, shared by the box (which must
// refuse what is wrong) and qzline (which checks before it connects), so
// that both hold the same limits.
//
// A command is words separated by spaces or tabs. A word that is empty or
// holds a space, a tab, a double quote or a backslash is sent quoted:
// "..." with \" and \\ inside. Any other backslash escape is refused.
// For the last argument of call (NAME) and play (PATH), an unquoted rest of
// the line is taken verbatim as well, spaces and all.

#include "CidStandard.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox::protocol {

// A value the protocol refuses; what() is one sentence for the user.
class ValueError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// value as one word of a command line.
std::string quote(std::string_view value);

// Reads a command line word by word.
class Words final {
public:
    explicit Words(std::string_view line) : line_(line) {}

    // The next word, unquoted; nothing at the end of the line.
    std::optional<std::string> next();
    // The next word, or ValueError "missing argument: <what>".
    std::string need(const char* what);
    // The last argument: one quoted word, or the unquoted rest of the line
    // verbatim; empty when nothing is left.
    std::string last();
    // ValueError "too many arguments" unless the line is used up.
    void end();

private:
    std::string_view line_;
};

// Each returns the value as the box uses it, or throws ValueError.
int line(std::string_view word);              // "1" or "2" -> 0 or 1
int ringCount(std::string_view word);         // 0..100, 0: until answered
int cadenceOnMs(std::string_view word);       // 100..10000
int cadenceOffMs(std::string_view word);      // 0..20000
std::string callTime(std::string_view word);  // MMDDHHMM, or "-": empty (now)
// The core's own type: a standard crosses from the protocol to the line as it is.
using Standard = CidStandard;
Standard standard(std::string_view word);       // bell202, v23, dtmf
std::string callNumber(std::string_view word);  // 1-20 digits; private "P", unavailable "O"
// UTF-8 in, code page 936 out, at most 50 bytes; DTMF carries no name.
std::string callName(std::string_view utf8, Standard standard);
std::string dialKeys(std::string_view word);              // 1-64 of 0-9 * # A-D (a-d too), upper case
int dialTiming(std::string_view word, const char* what);  // 10..5000 ms
double toneHz(std::string_view word);                     // 20..3800
int toneMs(std::string_view word);                        // 1..3600000
double toneDbm0(std::string_view word);                   // -90..3
double noiseDbm0(std::string_view word);                  // -90..0, or "off": below -100
std::string absolutePath(std::string_view path);          // non-empty, starting with '/'
std::string lineProfile(std::string_view word);           // one of lineProfileNames()
// The line profiles' names, the default (cn) first: us, uk, de, nl.
const std::vector<std::string>& lineProfileNames();
double lossDb(std::string_view word);  // -20..120 (negative: gain)
// dial, ringback, busy, congestion, or off
std::string networkTone(std::string_view word);

}  // namespace qzbox::protocol
