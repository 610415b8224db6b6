// SPDX-License-Identifier: Apache-2.0
#pragma once
// The box's state (protocol "state", "OK {...}") as its clients read it.
// Readers follow a path through it and never throw: a field that a box of
// another version leaves out reads as null, false, 0 or "".

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qzbox {

class ControlClient;
using Json = nlohmann::json;

// The state from its reply: an object whose "lines" holds the two lines.
// Nothing when the reply is not that. A byte that is not UTF-8 (a path in
// another encoding) reads as U+FFFD.
std::optional<Json> stateFrom(std::string_view reply);
// The same from the JSON alone, as a STATE line pushed after "states" holds it.
std::optional<Json> stateFromJson(std::string_view json);

// Asks the box; nothing and a sentence in error when it fails or refuses.
std::optional<Json> fetchState(ControlClient& client, std::string& error);

// The value at path, steps separated by '/': "lines/0/far_end/tone/hz",
// "sip/ring_ms/1". Null when a step is missing or goes through a value that
// is no object or array.
const Json& field(const Json& from, std::string_view path);
bool isTrue(const Json& value);       // true only for JSON true
double number(const Json& value);     // 0 unless a number
std::string text(const Json& value);  // "" unless a string

}  // namespace qzbox
