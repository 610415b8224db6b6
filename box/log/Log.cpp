#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex gMutex;
QzBoxLogHandler gHandler = nullptr;
void* gUser = nullptr;

// Read at each message, so that a program (or a test) may change it at any time.
int threshold() {
    const char* v = std::getenv("REVAVADUDO_LOG");
    if (v == nullptr || *v == '\0' || std::strcmp(v, "warn") == 0) return QZLOG_WARN;
    if (std::strcmp(v, "quiet") == 0) return 0;
    if (std::strcmp(v, "debug") == 0) return QZLOG_DEBUG;
    return QZLOG_WARN;
}

}  // namespace

void qzlog(int level, const char* fmt, ...) {
    if (level < QZLOG_WARN || level > threshold()) return;
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    QzBoxLogHandler handler;
    void* user;
    {
        std::lock_guard lock(gMutex);
        handler = gHandler;
        user = gUser;
    }
    // Outside the lock, so that the handler may log or replace itself.
    if (handler != nullptr) {
        handler(level, text, user);
    } else {
        std::fprintf(stderr, "ReVavadUdo: %s\n", text);
    }
}

namespace qzbox {

void setLogHandler(QzBoxLogHandler handler, void* user) {
    std::lock_guard lock(gMutex);
    gHandler = handler;
    gUser = user;
}

}  // namespace qzbox
