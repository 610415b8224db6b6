/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
/* The recording device's library interface: 17 entry points, C linkage.

   Conventions of every entry point:
   - card is always 0; line is 0 ("第1路") or 1 ("第2路"). Any other card or
     line answers 0 (Qz_GetDtmfStr: 255) and does nothing.
   - Texts and paths are NUL-terminated, 8-bit, code page 936 (GB18030).
   - Results: non-zero means yes or success, except Qz_GetDtmfStr (a key code).
   - Every entry point may be called in any state; before Qz_InitialCard and
     after Qz_ReleaseCard the queries answer as an idle box would and the
     start commands answer 0.
   - Thread-safe; none of them waits for the audio.
   - Start commands (arming, playing, recording, listening) answer 0, and
     change nothing, when the box is not open, for a card or line out of
     range, and for a path that is empty, does not convert from code page
     936, names something other than a regular file (a device, a FIFO, a
     socket, a folder, a dangling link) or cannot be opened or created.

   In the virtual box, time runs in blocks of at most 120 ms, and a call
   that acts on a line brings it to the clock's time first; a program polls
   (every 100 ms, say) and finds what happened since its last poll. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif

/* Opens the box; the three arguments are reserved, pass 0. Non-zero: opened
   (also when it was open already in this process, whose state it keeps).
   The box is exclusive: it fails while another process holds it open. */
QZ_API int32_t Qz_InitialCard(int32_t reserved1, int32_t reserved2, int32_t reserved3);
/* Closes the box. Non-zero when it was open. */
QZ_API int32_t Qz_ReleaseCard(void);

/* Non-zero while the handset is on hook (hung up). */
QZ_API int32_t Qz_PhoneIsPickUp(int32_t card, int32_t line);
/* Non-zero while the ring signal is on. */
QZ_API int32_t Qz_PhoneIsRing(int32_t card, int32_t line);

/* Arms key (DTMF) reception. Non-zero when armed. Keys heard while armed
   queue in order, up to 64. Arming again within 1 s of the last arm or take
   keeps the queue; after a longer pause it starts empty, so a program that
   re-arms before each poll loses nothing and one that comes back later finds
   no stale keys. */
QZ_API int32_t Qz_ReadyReceiveDtmf(int32_t card, int32_t line);
/* Takes the oldest received key: 0-9 as themselves, '*' 10, '#' 11,
   'A'-'D' 12-15; 255 when no key waits. */
QZ_API int32_t Qz_GetDtmfStr(int32_t card, int32_t line);

/* Arms caller-identity reception (Bell 202 or V.23 FSK, or DTMF, recognised
   without being told which; received on hook only). Non-zero when armed.
   Up to 4 messages wait; the same 1 s re-arm rule as for keys. */
QZ_API int32_t Qz_ReadyReceiveCid(int32_t card, int32_t line);
/* Non-zero once per received caller identity; fills time (16 bytes,
   "MM-DD HH:MM"), number (32 bytes) and name (32 bytes, code page 936),
   each NUL-terminated within its size and cut on a whole character. A NULL
   buffer is skipped. The time is the message's month, day, hour and minute;
   a message that carries none (DTMF caller ID, an FSK message without a
   time) shows the local time at reception. A withheld number reads
   "私人号码", an unavailable one "号码不可用" (in code page 936). A message
   whose checksum fails gives nothing. */
QZ_API int32_t Qz_GetCidStr(int32_t card, int32_t line, char* time, char* number, char* name);

/* Plays a file onto the line. mode 0: once; 1: loop until stopped.
   Non-zero: playing. */
QZ_API int32_t Qz_StartPlayFile(int32_t card, int32_t line, const char* path, int32_t mode);
QZ_API int32_t Qz_StopPlayFile(int32_t card, int32_t line);
/* Non-zero when the line plays nothing. */
QZ_API int32_t Qz_CheckPlayFileEnd(int32_t card, int32_t line);

/* Records the line's audio into path (WAV, 8 kHz mono, IMA ADPCM).
   Non-zero: recording. */
QZ_API int32_t Qz_StartRecordFile(int32_t card, int32_t line, const char* path);
QZ_API int32_t Qz_StopRecordFile(int32_t card, int32_t line);

/* Plays the line's audio on the computer's sound output. */
QZ_API int32_t Qz_StartListenLine(int32_t card, int32_t line);
QZ_API int32_t Qz_StopListenLine(void);

/* Non-zero when the line's audio has stayed below the silence threshold for
   at least units x 100 ms: every 10 ms block below -60 dBm0. A plugged idle
   line carries line noise at -55 dBm0 and is not silent; an unplugged one
   is. A negative units, or a closed box, answers 0. */
QZ_API int32_t Qz_CheckSilenceDelay(int32_t card, int32_t line, int32_t units);

/* Converts a recording (or any file playback accepts) into a 16-bit PCM WAV,
   8 kHz mono. Works whether or not the box is open. Non-zero: converted;
   on failure dst is left as it was. */
QZ_API int32_t Qz_ConvertRecordFileToWavFile(const char* src, const char* dst);

#ifdef __cplusplus
}
#endif
