// SPDX-License-Identifier: Apache-2.0
#pragma once
// What qzline prints of the box's state and of the event lines a watching
// connection receives, and how it waits on a line's state.

#include "BoxState.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qzline {

using qzbox::ControlClient;
using qzbox::Json;

// Both lines for a person: per line, today's summary line ("line 1: plugged,
// on hook, ...") and below it, indented, everything else the state holds.
std::string describeState(const Json& state);

// An EVENT line for a person: "12.345 s  line 1  cid-sent  bell202 / 138... / 张 三".
// Nothing when line is not an EVENT line.
std::optional<std::string> eventText(std::string_view line);
// The same as one JSON object: {"at_ms":1500,"line":1,"event":"cid-sent",
// "detail":{"standard":..,"number":..,"name":..}}; {"at_ms":..,"event":"lost","count":N}.
std::optional<std::string> eventJson(std::string_view line);

// Polls the state every 50 ms until finished(line's JSON) holds: 0; the box's
// failure: 1 with its sentence; timeoutS passing: 1 with "line N <still>
// after S s" on err.
int waitForLine(ControlClient& client, int line, const std::function<bool(const Json&)>& finished,
                const std::string& still, double timeoutS, std::FILE* err);

}  // namespace qzline
