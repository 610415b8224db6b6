// SPDX-License-Identifier: Apache-2.0
#pragma once
// libre's own messages go through the box's log, never to the program's
// stderr: its debug output by its handler, and the lines it writes to
// stderr itself ("sip: msg decode err" for a datagram that is no SIP) by
// taking over its re_fprintf (LibreStderr.cpp, linked into the engine:
// Debian's libre calls it through its procedure linkage table, so the
// engine's definition is the one it finds).
// At most kBurst lines in any kWindowSeconds; the rest are counted and the
// count logged once the window has passed. Never blocks.

#include <string>

namespace qzbox::sip {

inline constexpr int kLibreLogBurst = 20;
inline constexpr int kLibreLogWindowSeconds = 10;

// Sets libre's debug handler; once, before libre's first use.
void routeLibreLog();
// One of libre's lines, at a log level of Log.h.
void libreLine(int level, std::string text);

}  // namespace qzbox::sip
