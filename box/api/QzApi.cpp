// SPDX-License-Identifier: Apache-2.0
// The 17 entry points: each checks its arguments, converts texts at the edge
// and hands over to the shell. None lets an exception out.
#include "qzUsbPciDll.h"

#include "BoxCore.h"
#include "CidCodec.h"
#include "CodePage.h"
#include "Conversion.h"
#include "Media.h"
#include "Shell.h"

#include <climits>
#include <string>

using qzbox::Shell;

namespace {

// Qz_GetCidStr receives bare pointers without lengths, so these go to copyCp936 as the room in the
// caller's three buffers. The buffers a program passes must be at least this large.
constexpr std::size_t kTimeSize = 16;
constexpr std::size_t kNumberSize = 32;
constexpr std::size_t kNameSize = 32;

// Callers test this before they touch the shell, so no other line index reaches it.
bool validLine(int32_t card, int32_t line) { return card == 0 && (line == 0 || line == 1); }

// Paths that do not convert are refused rather than guessed at.
bool fsPath(const char* cp936, std::string& out) { return cp936 && *cp936 && qztext::cp936ToUtf8Strict(cp936, out); }

// An exception must not cross the C boundary into the calling program. Shell::instance() has to be
// called inside f, not before it, so that a throw from there is caught too. onError is the value
// the entry point uses for failure.
template <typename F>
int32_t guarded(F f, int32_t onError = 0) {
    try {
        return f();
    } catch (...) {
        return onError;
    }
}

}  // namespace

extern "C" {

int32_t Qz_InitialCard(int32_t, int32_t, int32_t) {
    // The three arguments are ignored: any values open the same box.
    return guarded([] { return Shell::instance().open() ? 1 : 0; });
}

int32_t Qz_ReleaseCard(void) {
    return guarded([] { return Shell::instance().close() ? 1 : 0; });
}

int32_t Qz_PhoneIsPickUp(int32_t card, int32_t line) {
    // && binds tighter than ?:, so an invalid line answers 0 without asking the shell.
    return guarded([=] { return validLine(card, line) && Shell::instance().onHook(line) ? 1 : 0; });
}

int32_t Qz_PhoneIsRing(int32_t card, int32_t line) {
    return guarded([=] { return validLine(card, line) && Shell::instance().ringing(line) ? 1 : 0; });
}

int32_t Qz_ReadyReceiveDtmf(int32_t card, int32_t line) {
    return guarded([=] { return validLine(card, line) && Shell::instance().armDtmf(line) ? 1 : 0; });
}

int32_t Qz_GetDtmfStr(int32_t card, int32_t line) {
    // Here 255, not 0, is the answer for failure, so it is given for an invalid line and passed as
    // onError as well.
    return guarded([=] { return validLine(card, line) ? Shell::instance().takeKey(line) : 255; }, 255);
}

int32_t Qz_ReadyReceiveCid(int32_t card, int32_t line) {
    return guarded([=] { return validLine(card, line) && Shell::instance().armCid(line) ? 1 : 0; });
}

int32_t Qz_GetCidStr(int32_t card, int32_t line, char* time, char* number, char* name) {
    return guarded([=] {
        if (!validLine(card, line)) return 0;
        // The buffers stay untouched unless an id was taken. A caller may read them only after a
        // 1, since a throw between the copies also answers 0.
        const auto id = Shell::instance().takeCid(line);
        if (!id) return 0;
        qzbox::copyCp936(id->time, time, kTimeSize);
        qzbox::copyCp936(id->number, number, kNumberSize);
        qzbox::copyCp936(id->name, name, kNameSize);
        return 1;
    });
}

int32_t Qz_StartPlayFile(int32_t card, int32_t line, const char* path, int32_t mode) {
    return guarded([=] {
        std::string fs;
        // Mode must be exactly 0 or 1, and only 1 passes true on. A null, empty or unconvertible
        // path answers 0 before playback is asked for.
        if (!validLine(card, line) || (mode != 0 && mode != 1) || !fsPath(path, fs)) return 0;
        return Shell::instance().startPlayback(line, fs, mode == 1) ? 1 : 0;
    });
}

int32_t Qz_StopPlayFile(int32_t card, int32_t line) {
    return guarded([=] { return validLine(card, line) && Shell::instance().stopPlayback(line) ? 1 : 0; });
}

int32_t Qz_CheckPlayFileEnd(int32_t card, int32_t line) {
    return guarded([=] {
        if (!validLine(card, line)) return 0;
        // The sense is inverted: 1 means nothing is playing. An invalid line or an exception
        // answers 0, the same as a file still playing, so a loop waiting for 1 on a bad line never
        // ends.
        return Shell::instance().playing(line) ? 0 : 1;
    });
}

int32_t Qz_StartRecordFile(int32_t card, int32_t line, const char* path) {
    return guarded([=] {
        std::string fs;
        if (!validLine(card, line) || !fsPath(path, fs)) return 0;
        return Shell::instance().startRecording(line, fs) ? 1 : 0;
    });
}

int32_t Qz_StopRecordFile(int32_t card, int32_t line) {
    return guarded([=] { return validLine(card, line) && Shell::instance().stopRecording(line) ? 1 : 0; });
}

int32_t Qz_StartListenLine(int32_t card, int32_t line) {
    return guarded([=] { return validLine(card, line) && Shell::instance().startMonitor(line) ? 1 : 0; });
}

int32_t Qz_StopListenLine(void) {
    return guarded([] { return Shell::instance().stopMonitor() ? 1 : 0; });
}

int32_t Qz_CheckSilenceDelay(int32_t card, int32_t line, int32_t units) {
    return guarded([=] {
        if (!validLine(card, line) || units < 0) return 0;
        // A unit is 100 ms, so 5 units ask for 500 ms. The product is taken in 64 bits because
        // 21474837 units make 2147483700, just over INT_MAX, and are clamped to it instead of
        // overflowing.
        const long long ms = static_cast<long long>(units) * 100;
        const int clamped = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        return Shell::instance().silentFor(line, clamped) ? 1 : 0;
    });
}

int32_t Qz_ConvertRecordFileToWavFile(const char* src, const char* dst) {
    // This needs no guarded(), as convertRecording is noexcept and answers 0 on a throw. The
    // callback makes it refuse a dst that is being recorded.
    return qzbox::api::convertRecording(src, dst, &qzbox::media::isBeingWritten);
}

}  // extern "C"
