// SPDX-License-Identifier: Apache-2.0
#include "LibreLog.h"

#include "Log.h"

#include <re.h>
// re_dbg.h's macros read both names, so they must be defined before it is included.
#define DEBUG_MODULE "box-sip"
#define DEBUG_LEVEL 0
#include <re_dbg.h>

#include <chrono>
#include <mutex>
#include <string>

namespace qzbox::sip {
namespace {

// Guards the window's start and both counts, since lines may come from several threads.
std::mutex gMutex;
std::chrono::steady_clock::time_point gWindowStart;
int gInWindow = 0;
int gLeftOut = 0;

}  // namespace

void libreLine(int level, std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    int leftOut = 0;
    {
        std::lock_guard lock(gMutex);
        const auto now = std::chrono::steady_clock::now();
        // No timer closes a window: the first line after it has run out opens the next and
        // collects the count. Of 50 lines in one window 20 are logged, and the 30 are reported
        // just before that later line.
        if (now - gWindowStart >= std::chrono::seconds(kLibreLogWindowSeconds)) {
            leftOut = gLeftOut;
            gLeftOut = 0;
            gInWindow = 0;
            gWindowStart = now;
        }
        if (gInWindow >= kLibreLogBurst) {
            ++gLeftOut;
            return;
        }
        ++gInWindow;
    }
    // Logged after the lock is released, so a slow log holds up no other caller.
    if (leftOut > 0) qzlog(QZLOG_WARN, "SIP: %d more of libre's messages were left out.", leftOut);
    qzlog(level, "SIP: %s", text.c_str());
}

void routeLibreLog() {
    dbg_handler_set([](int level, const char* p, std::size_t len,
                       void*) { libreLine(level <= DBG_ERR ? QZLOG_WARN : QZLOG_DEBUG, std::string(p, len)); },
                    nullptr);
    dbg_init(DBG_WARNING, DBG_NONE);
}

}  // namespace qzbox::sip
