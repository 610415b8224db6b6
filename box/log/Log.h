#pragma once
// The library's one way to say something: every message goes through qzlog,
// which honours $REVAVADUDO_LOG (quiet, warn, debug; default warn) and hands
// the sentence to the program's handler (QzBox_SetLogHandler) or else writes
// "ReVavadUdo: <sentence>" as one line on stderr.

#include "QzBoxDriver.h"

#define QZLOG_WARN QZBOX_LOG_WARN
#define QZLOG_DEBUG QZBOX_LOG_DEBUG

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void qzlog(int level, const char* fmt, ...);

namespace qzbox {

// The handler QzBox_SetLogHandler installs; null: stderr.
void setLogHandler(QzBoxLogHandler handler, void* user);

}  // namespace qzbox
