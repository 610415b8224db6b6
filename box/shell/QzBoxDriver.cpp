// SPDX-License-Identifier: Apache-2.0
#include "QzBoxDriver.h"

#include "Log.h"
#include "Shell.h"

#include <cstring>
#include <type_traits>

using qzbox::Shell;

extern "C" {

// Exposes the process's one Shell through C functions that answer 1 or 0. Those that reach the
// Shell catch every exception, since none may cross into a C caller, and report it as 0 just like
// a refusal.
int32_t QzBox_SetVirtualClock(int32_t on) {
    try {
        return Shell::instance().setVirtualClock(on != 0) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t QzBox_Advance(int32_t ms) {
    try {
        return Shell::instance().advance(ms) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t QzBox_SetStartTime(int64_t secondsSinceEpoch) {
    try {
        return Shell::instance().setStartTime(secondsSinceEpoch) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t QzBox_Command(const char* line, char* reply, size_t size) {
    try {
        const std::string answer = line ? Shell::instance().command(line) : std::string("ERR no command given");
        if (reply && size > 0) {
            // Leaves a byte for the NUL: a 10-byte answer with size 8 is cut to 7.
            const size_t n = answer.size() < size - 1 ? answer.size() : size - 1;
            std::memcpy(reply, answer.data(), n);
            reply[n] = '\0';
        }
        // Judged on the uncut answer, so a small or missing buffer does not change the result.
        return answer.rfind("OK", 0) == 0 ? 1 : 0;
    } catch (...) {
        if (reply && size > 0) reply[0] = '\0';
        return 0;
    }
}

int32_t QzBox_SocketPath(char* out, size_t size) {
    try {
        const std::string path = Shell::instance().socketPath();
        // Unlike a reply, a path is not cut: one of 20 bytes needs size 21, or out stays
        // untouched.
        if (path.empty() || !out || path.size() >= size) return 0;
        std::memcpy(out, path.c_str(), path.size() + 1);
        return 1;
    } catch (...) {
        return 0;
    }
}

// Levels and handler pass through unconverted, so a mismatch must stop the build.
static_assert(QZBOX_LOG_WARN == QZLOG_WARN && QZBOX_LOG_DEBUG == QZLOG_DEBUG, "the log's levels are the interface's");
static_assert(std::is_same_v<QzBoxLogHandler, qzbox::LogHandler>, "the log's handler is the interface's");

void QzBox_SetLogHandler(QzBoxLogHandler handler, void* user) { qzbox::setLogHandler(handler, user); }

}  // extern "C"
