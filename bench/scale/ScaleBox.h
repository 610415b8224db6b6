// SPDX-License-Identifier: Apache-2.0
#pragma once
// scale_bench's parts shared by its modes, and its SIP calls: a box process
// whose two lines each answer a call from a SIPp of its own.

#include "QzBoxDriver.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace scale {

using Clock = std::chrono::steady_clock;

// The box's time in ms, from the state it reports; -1 when it does not.
inline double boxMs() {
    char reply[4096];
    if (QzBox_Command("state", reply, sizeof reply) == 0) return -1;
    const char* at = std::strstr(reply, "\"now_ms\":");
    return at ? std::atof(at + 9) : -1;
}

// Writes SIPp's far end into root (the folder SIPp runs in): the tone, the
// keys' captures. False when the captures cannot be had.
bool writeSipFarEnd(const std::string& root);

// One box with both lines called by SIPp, in this process, for seconds of
// tone a call. Prints "lost_ms late_polls cpu_s wall_s calls_ok keys_lost
// tone_ms tone_lost_ms", then each poll's lateness in ms; 0, or not when the
// box did not open.
int runSipBox(const std::string& folder, const std::string& root, int seconds);

}  // namespace scale
