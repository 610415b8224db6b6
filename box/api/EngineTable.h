// SPDX-License-Identifier: Apache-2.0
#pragma once
// Between libReVavadUdo.so, which programs link, and the engine it loads
// beside itself when first needed (libReVavadUdoEngine.so: the core, the
// media, the shell): every entry point, as one table of functions. The
// engine exports nothing else, so the two never bind to each other's names.
// Each row: result, name, parameters, arguments.

#include "QzBoxDriver.h"
#include "qzUsbPciDll.h"

// Keeps the engine's entry points in one list, from which both sides of the library boundary are
// generated. Here a row becomes a typed function pointer in the table; in EngineTable.cpp the same
// row becomes the address that fills it, so order and types agree. The loader opens the engine,
// finds the table function by its symbol name, calls it once and from then on calls through the
// pointer it got. Nothing but this list describes the layout, so a row added, moved or retyped
// needs both libraries rebuilt together.
#define QZ_ENGINE_ENTRY_POINTS(X)                                                                                  \
    X(int32_t, Qz_InitialCard, (int32_t a, int32_t b, int32_t c), (a, b, c))                                       \
    X(int32_t, Qz_ReleaseCard, (void), ())                                                                         \
    X(int32_t, Qz_PhoneIsPickUp, (int32_t card, int32_t line), (card, line))                                       \
    X(int32_t, Qz_PhoneIsRing, (int32_t card, int32_t line), (card, line))                                         \
    X(int32_t, Qz_ReadyReceiveDtmf, (int32_t card, int32_t line), (card, line))                                    \
    X(int32_t, Qz_GetDtmfStr, (int32_t card, int32_t line), (card, line))                                          \
    X(int32_t, Qz_ReadyReceiveCid, (int32_t card, int32_t line), (card, line))                                     \
    X(int32_t, Qz_GetCidStr, (int32_t card, int32_t line, char* t, char* n, char* m), (card, line, t, n, m))       \
    X(int32_t, Qz_StartPlayFile, (int32_t card, int32_t line, const char* p, int32_t mode), (card, line, p, mode)) \
    X(int32_t, Qz_StopPlayFile, (int32_t card, int32_t line), (card, line))                                        \
    X(int32_t, Qz_CheckPlayFileEnd, (int32_t card, int32_t line), (card, line))                                    \
    X(int32_t, Qz_StartRecordFile, (int32_t card, int32_t line, const char* p), (card, line, p))                   \
    X(int32_t, Qz_StopRecordFile, (int32_t card, int32_t line), (card, line))                                      \
    X(int32_t, Qz_StartListenLine, (int32_t card, int32_t line), (card, line))                                     \
    X(int32_t, Qz_StopListenLine, (void), ())                                                                      \
    X(int32_t, Qz_CheckSilenceDelay, (int32_t card, int32_t line, int32_t units), (card, line, units))             \
    X(int32_t, Qz_ConvertRecordFileToWavFile, (const char* src, const char* dst), (src, dst))                      \
    X(int32_t, QzBox_SetVirtualClock, (int32_t on), (on))                                                          \
    X(int32_t, QzBox_Advance, (int32_t ms), (ms))                                                                  \
    X(int32_t, QzBox_SetStartTime, (int64_t s), (s))                                                               \
    X(int32_t, QzBox_Command, (const char* l, char* r, size_t n), (l, r, n))                                       \
    X(int32_t, QzBox_SocketPath, (char* out, size_t n), (out, n))                                                  \
    X(void, QzBox_SetLogHandler, (QzBoxLogHandler h, void* user), (h, user))

struct QzEngineTable {
// The Qz_PhoneIsRing row, for one, becomes int32_t(*Qz_PhoneIsRing)(int32_t card, int32_t line).
// Fields carry the entry points' own names because the loader's macros forward with e->name.
#define QZ_ENGINE_FIELD(result, name, params, args) result(*name) params;
    QZ_ENGINE_ENTRY_POINTS(QZ_ENGINE_FIELD)
#undef QZ_ENGINE_FIELD
};

// Passed to dlsym as text, so the compiler cannot check it: it must stay equal to the name of the
// function declared below, whose C linkage keeps that name unmangled.
#define QZ_ENGINE_TABLE_SYMBOL "qzbox_engine_table"
// The table is a static inside the engine: the caller never frees it, and it stays valid only
// while the engine is loaded, which is why the loader keeps its handle open.
extern "C" const QzEngineTable* qzbox_engine_table(void);
