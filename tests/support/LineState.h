// SPDX-License-Identifier: Apache-2.0
#pragma once
// The box's state as the tests on the real clock read it: parsed, and a
// line's fields taken by JSON pointer ("/sip/call", "/far_end/busy"), so that
// a check names the line and the field it is about.

#include "QzBoxDriver.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace linestate {

// Values by JSON pointer within a line ("/sip/call"), as a test expects them.
using Fields = std::vector<std::pair<std::string, nlohmann::json>>;

// The box's state, parsed; discarded when the box does not answer OK.
inline nlohmann::json state() {
    char reply[8192];
    QzBox_Command("state", reply, sizeof reply);
    const std::string text = reply;
    if (text.rfind("OK ", 0) != 0) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.substr(3), nullptr, false);
}

// The value at pointer in line's (1 or 2) part of s; discarded when s has
// none there.
inline nlohmann::json field(const nlohmann::json& s, int line, const std::string& pointer) {
    const nlohmann::json::json_pointer at("/lines/" + std::to_string(line - 1) + pointer);
    if (s.is_discarded() || !s.contains(at)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return s.at(at);
}

// Each of expected is there in line's part of s, as expected.
inline bool has(const nlohmann::json& s, int line, const Fields& expected) {
    for (const auto& [pointer, want] : expected) {
        const nlohmann::json value = field(s, line, pointer);
        if (value.is_discarded() || value != want) return false;
    }
    return true;
}

// The same of the box's state now, read once.
inline bool has(int line, const Fields& expected) { return has(state(), line, expected); }
inline bool is(int line, const std::string& pointer, const nlohmann::json& want) {
    return has(line, {{pointer, want}});
}

// line's text at pointer in s; empty unless it is a string.
inline std::string text(const nlohmann::json& s, int line, const std::string& pointer) {
    const nlohmann::json value = field(s, line, pointer);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Seconds line (1 or 2) has recorded so far; 0 when it records nothing.
inline double recordedSeconds(int line) {
    const nlohmann::json value = field(state(), line, "/recording/seconds");
    return value.is_number() ? value.get<double>() : 0;
}

}  // namespace linestate
