// SPDX-License-Identifier: Apache-2.0
#pragma once
// The box's lines as the protocol writes them: status words, the state's
// JSON and the times and details of event lines. The caller holds the core.

#include "BoxCore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qzbox {

// Box time as milliseconds, exact to the sample ("12.375").
std::string millis(std::uint64_t samples);
// An event's detail in UTF-8 (caller identities are code page 936 inside).
std::string eventDetail(const LineEvent& e);
// One line's object in the state's "lines" (without its SIP side).
std::string lineStateJson(const BoxCore& core, int line);
// "line 1 plugged on-hook not-ringing ..." for status.
std::string lineStatusWords(const BoxCore& core, int line);
// LEVEL lines, then EVENT lines (after "EVENT MS - lost N" when lost).
void appendLevelLines(std::string& out, const std::vector<BoxCore::LineAnalysis>& frames);
void appendEventLines(std::string& out, const std::vector<LineEvent>& events, std::uint64_t lost);

}  // namespace qzbox
