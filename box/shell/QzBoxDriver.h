#pragma once
/* Driving the virtual box from inside a process, for simulators and tests:
   a virtual clock and the control protocol without the socket. Exported by
   libReVavadUdo.so beside the 17 Qz_ entry points; nothing here throws. */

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

#ifdef __cplusplus
}
#endif
