// SPDX-License-Identifier: Apache-2.0
// libReVavadUdo.so as programs link it: small, with no dependency beyond the
// C and C++ libraries, so that a program that links it starts as fast as one
// that does not. The engine (spandsp, libsndfile, libsamplerate, ALSA and
// the box itself) is loaded when first needed (opening the box, or the driver
// interface) from the folder revavadudo/ beside this library, as installed
// (lib/revavadudo/), else from beside it, as built. Until then the box is
// closed, and the queries answer as a closed box does. A conversion before then
// loads only the converter (libReVavadUdoConvert.so: the media code alone).
#include "Conversion.h"
#include "EngineTable.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<const QzEngineTable*> gEngine{nullptr};
std::once_flag gLoadOnce;

bool quiet() {
    const char* level = std::getenv("REVAVADUDO_LOG");
    return level != nullptr && std::strcmp(level, "quiet") == 0;
}

using ConvertFunction = int32_t (*)(const char*, const char*);
std::atomic<ConvertFunction> gConvert{nullptr};
std::once_flag gConvertOnce;

// The folder this library was loaded from, with its slash; empty when unknown.
std::string ownFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&Qz_InitialCard), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A module of ours, from our own folder's revavadudo/, else from our own
// folder: never from the working folder, and from the loader's search only
// when our own folder is unknown. null, with why in error, when none loads.
void* openModule(const char* name, std::string& error) {
    const std::string folder = ownFolder();
    std::vector<std::string> paths{name};
    if (!folder.empty()) paths = {folder + "revavadudo/" + name, folder + name};
    for (const std::string& path : paths) {
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        const char* why = ::dlerror();
        error += (error.empty() ? "" : "; ") + (why != nullptr ? std::string(why) : path);
    }
    return nullptr;
}

void load() {
    std::string error;
    if (void* handle = openModule("libReVavadUdoEngine.so", error)) {
        if (auto* table = reinterpret_cast<const QzEngineTable* (*)()>(::dlsym(handle, QZ_ENGINE_TABLE_SYMBOL))) {
            gEngine.store(table(), std::memory_order_release);
            return;
        }
        error = "it has no entry points";
    }
    // The engine's own log is not there to say it.
    if (!quiet()) std::fprintf(stderr, "ReVavadUdo: cannot load the box's engine: %s\n", error.c_str());
}

// The engine, loaded now if need be; null when it cannot be.
const QzEngineTable* engine() {
    std::call_once(gLoadOnce, load);
    return gEngine.load(std::memory_order_acquire);
}

// The engine if it is loaded already; a query never loads it.
const QzEngineTable* loaded() { return gEngine.load(std::memory_order_acquire); }

// The converter alone; null when it cannot be loaded (the engine then converts).
ConvertFunction converter() {
    std::call_once(gConvertOnce, [] {
        std::string error;
        void* handle = openModule("libReVavadUdoConvert.so", error);
        if (handle == nullptr) return;
        gConvert.store(reinterpret_cast<ConvertFunction>(::dlsym(handle, QZ_CONVERT_SYMBOL)),
                       std::memory_order_release);
    });
    return gConvert.load(std::memory_order_acquire);
}

bool validLine(int32_t card, int32_t line) { return card == 0 && (line == 0 || line == 1); }

}  // namespace

extern "C" {

#define QZ_LOADING(result, name, params, args) \
    result name params {                       \
        const QzEngineTable* e = engine();     \
        if (e == nullptr) return result();     \
        return e->name args;                   \
    }
QZ_LOADING(int32_t, Qz_InitialCard, (int32_t a, int32_t b, int32_t c), (a, b, c))
QZ_LOADING(int32_t, QzBox_SetVirtualClock, (int32_t on), (on))
QZ_LOADING(int32_t, QzBox_Advance, (int32_t ms), (ms))
QZ_LOADING(int32_t, QzBox_SetStartTime, (int64_t s), (s))
QZ_LOADING(int32_t, QzBox_SocketPath, (char* out, size_t n), (out, n))
#undef QZ_LOADING

// With the engine loaded, it converts (its log handler, one copy of the media
// code); before, the converter does, so that converting costs no more than it needs.
int32_t Qz_ConvertRecordFileToWavFile(const char* src, const char* dst) {
    if (const QzEngineTable* e = loaded()) return e->Qz_ConvertRecordFileToWavFile(src, dst);
    if (const ConvertFunction convert = converter()) return convert(src, dst);
    if (const QzEngineTable* e = engine()) return e->Qz_ConvertRecordFileToWavFile(src, dst);
    return 0;
}

int32_t QzBox_Command(const char* l, char* r, size_t n) {
    if (const QzEngineTable* e = engine()) return e->QzBox_Command(l, r, n);
    if (r != nullptr && n > 0) {
        std::snprintf(r, n, "%s", "ERR the box's engine cannot be loaded");
    }
    return 0;
}

void QzBox_SetLogHandler(QzBoxLogHandler h, void* user) {
    if (const QzEngineTable* e = engine()) e->QzBox_SetLogHandler(h, user);
}

// Until the engine is loaded the box is closed: each query answers so.
#define QZ_CLOSED(result, name, params, args, closed)               \
    result name params {                                            \
        if (const QzEngineTable* e = loaded()) return e->name args; \
        return closed;                                              \
    }
QZ_CLOSED(int32_t, Qz_ReleaseCard, (void), (), 0)
QZ_CLOSED(int32_t, Qz_PhoneIsPickUp, (int32_t card, int32_t line), (card, line), validLine(card, line) ? 1 : 0)
QZ_CLOSED(int32_t, Qz_PhoneIsRing, (int32_t card, int32_t line), (card, line), 0)
QZ_CLOSED(int32_t, Qz_ReadyReceiveDtmf, (int32_t card, int32_t line), (card, line), 0)
QZ_CLOSED(int32_t, Qz_GetDtmfStr, (int32_t card, int32_t line), (card, line), 255)
QZ_CLOSED(int32_t, Qz_ReadyReceiveCid, (int32_t card, int32_t line), (card, line), 0)
QZ_CLOSED(int32_t, Qz_GetCidStr, (int32_t card, int32_t line, char* t, char* n, char* m), (card, line, t, n, m), 0)
QZ_CLOSED(int32_t, Qz_StartPlayFile, (int32_t card, int32_t line, const char* p, int32_t mode), (card, line, p, mode),
          0)
QZ_CLOSED(int32_t, Qz_StopPlayFile, (int32_t card, int32_t line), (card, line), 0)
QZ_CLOSED(int32_t, Qz_CheckPlayFileEnd, (int32_t card, int32_t line), (card, line), validLine(card, line) ? 1 : 0)
QZ_CLOSED(int32_t, Qz_StartRecordFile, (int32_t card, int32_t line, const char* p), (card, line, p), 0)
QZ_CLOSED(int32_t, Qz_StopRecordFile, (int32_t card, int32_t line), (card, line), 0)
QZ_CLOSED(int32_t, Qz_StartListenLine, (int32_t card, int32_t line), (card, line), 0)
QZ_CLOSED(int32_t, Qz_StopListenLine, (void), (), 0)
QZ_CLOSED(int32_t, Qz_CheckSilenceDelay, (int32_t card, int32_t line, int32_t units), (card, line, units), 0)
#undef QZ_CLOSED

}  // extern "C"
