/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
/* Driving the virtual box from inside a process, for simulators and tests:
   a virtual clock, the control protocol without the socket, and where the
   library's messages go. Exported by libReVavadUdo.so beside the 17 Qz_
   entry points; nothing here throws.

   Where a box lives. A box on the real clock takes the per-user lock and
   serves the control socket at $REVAVADUDO_SOCKET, else
   $XDG_RUNTIME_DIR/revavadudo/box.sock, else /tmp/revavadudo-UID/box.sock:
   one per user at a time. A process that wants a private box on the real
   clock (a test beside others) sets REVAVADUDO_SOCKET to a path in a folder
   of its own. A box on the virtual clock takes no lock and serves no socket
   unless REVAVADUDO_SOCKET is set, so any number of them run side by side;
   QzBox_Command drives it in-process either way.

   What the box settles (see qzUsbPciDll.h for each entry point):
   - on the real clock both lines keep the clock's time (each call brings
     them to it; while something sounds the box's own thread runs blocks of
     at most 120 ms between calls); on the virtual clock they advance exactly
     by QzBox_Advance, in 40 ms steps;
   - silence: every 10 ms block of the line's audio below -60 dBm0; a plugged
     idle line carries noise at -55 dBm0 and is not silent;
   - keys and caller IDs queue while armed (64 keys, 4 messages); arming
     again within 1 s of the last arm or take keeps the queue, after a longer
     pause it starts empty;
   - a caller ID's time is "MM-DD HH:MM" from the message, else the local
     time at reception (on the virtual clock, the time QzBox_SetStartTime
     sets plus the time advanced);
   - start commands answer 0, and change nothing, while the box is closed,
     for a card or line out of range, and for a path that does not convert,
     is not a regular file, or cannot be opened or created. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QZBOX_DRIVER_API __attribute__((visibility("default")))
#else
#define QZBOX_DRIVER_API
#endif

/* on non-zero: the next Qz_InitialCard opens the box on a virtual clock, with
   no real-time audio; time moves only by QzBox_Advance. 0: the real clock
   (the default). Non-zero when accepted; 0 while the box is open. */
QZBOX_DRIVER_API int32_t QzBox_SetVirtualClock(int32_t on);

/* Moves the virtual clock ms milliseconds forward. Non-zero when done; 0 when
   the box is closed or runs on the real clock, or ms is negative. */
QZBOX_DRIVER_API int32_t QzBox_Advance(int32_t ms);

/* The local wall time, in seconds since the epoch, that the virtual clock
   shows: before opening, the time the next open starts at (by default the
   machine's time at opening); while open, the time it shows now. A caller ID
   that carries no time is stamped with it. Non-zero when accepted; 0 while
   the box is open on the real clock, which follows the machine's time. */
QZBOX_DRIVER_API int32_t QzBox_SetStartTime(int64_t secondsSinceEpoch);

/* Runs one line of the control protocol (as qzline sends it, without the
   newline) and copies the reply ("OK ..." or "ERR ...") into reply, cut to
   size - 1 bytes and NUL-terminated; reply may be NULL. Non-zero for "OK". */
QZBOX_DRIVER_API int32_t QzBox_Command(const char* line, char* reply, size_t size);

/* Copies the open box's control socket path into out (NUL-terminated).
   Non-zero when the box is open and the path fits. */
QZBOX_DRIVER_API int32_t QzBox_SocketPath(char* out, size_t size);

/* The library's messages: a sentence each, such as why the box stays closed
   or that a recording was cut short. $REVAVADUDO_LOG chooses which are said:
   "quiet" none, "warn" (the default) warnings, "debug" warnings and
   debugging notes. Each is passed to the handler, or without one written to
   stderr as "ReVavadUdo: <sentence>". Saying one never waits; Qz_InitialCard
   and Qz_ReleaseCard return once those said before them are delivered,
   unless delivery makes no progress for 0.5 s. */
#define QZBOX_LOG_WARN 1
#define QZBOX_LOG_DEBUG 2

/* level: QZBOX_LOG_WARN or QZBOX_LOG_DEBUG; message: one sentence in UTF-8,
   without a line break, valid during the call only. It is called on a
   thread of the library's own, one message at a time and in order, with
   none of the box's locks held: it may call any entry point. Messages wait
   in a queue of 256 while it runs; more are dropped, and a message then
   says how many. */
typedef void (*QzBoxLogHandler)(int level, const char* message, void* user);

/* Sends the library's messages to handler, with user passed back; NULL
   restores stderr. Any time, open or closed. */
QZBOX_DRIVER_API void QzBox_SetLogHandler(QzBoxLogHandler handler, void* user);

#ifdef __cplusplus
}
#endif
