// SPDX-License-Identifier: Apache-2.0
#pragma once
// The library's one way to say something: every message goes through qzlog,
// which honours $REVAVADUDO_LOG (quiet, warn, debug; default warn) and hands
// the sentence to the program's handler (QzBox_SetLogHandler) or else writes
// "ReVavadUdo: <sentence>" as one line on stderr.
//
// qzlog never waits: it queues the sentence (up to kLogQueue; more are
// dropped and counted) and returns. A thread of the log's own, started by
// the first sentence, delivers them in order, holding none of the box's
// locks, so that a handler may call any entry point and a stderr that
// nobody reads stops only that thread.

#include <chrono>
#include <cstddef>
#include <cstdint>

// The levels of QzBoxDriver.h (QZBOX_LOG_WARN, QZBOX_LOG_DEBUG), which the
// driver interface checks they equal: the log sits below the shell that
// publishes them, and includes nothing of it.
#define QZLOG_WARN 1
#define QZLOG_DEBUG 2

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void qzlog(int level, const char* fmt, ...);

namespace qzbox {

inline constexpr std::size_t kLogQueue = 256;

// The handler QzBox_SetLogHandler installs (its QzBoxLogHandler); null: stderr.
using LogHandler = void (*)(int level, const char* message, void* user);
void setLogHandler(LogHandler handler, void* user);

// Waits until every sentence queued so far is delivered, or until delivery
// made no progress for stall (a handler or a stderr that blocks). Answers
// at once on the log's own thread. True when all were delivered.
bool flushLog(std::chrono::milliseconds stall = std::chrono::milliseconds(500));

// Ends the log's thread once it has said everything queued, waiting at
// most stall for it; a thread stuck on its handler or stderr is left. The
// next sentence starts it again. For closing the box: a process with the
// box closed runs no thread of the library's.
void endLogThread(std::chrono::milliseconds stall = std::chrono::milliseconds(500));

// Sentences dropped so far because the queue was full.
std::uint64_t droppedLogLines();

}  // namespace qzbox
