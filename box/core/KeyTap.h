// SPDX-License-Identifier: Apache-2.0
#pragma once
// Key reception on a line: the key receiver (DtmfReceiver.h) while armed,
// and the queue of keys it found until they are taken.
// Units: times in samples of box time.

#include "DtmfReceiver.h"
#include "LineAudio.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qzbox {

class KeyTap final {
public:
    static constexpr std::size_t kCapacity = 64;
    // Called for each key queued: its code (0-15) and ASCII.
    using OnKey = void (*)(void* user, int code, char key);

    KeyTap(OnKey onKey, void* user);
    ~KeyTap();
    KeyTap(const KeyTap&) = delete;
    KeyTap& operator=(const KeyTap&) = delete;

    // Arms at box time now; after `pause` samples without arm or take the
    // queue starts empty and the receiver afresh.
    void arm(std::uint64_t now, std::uint64_t pause);
    // Oldest key code, or -1 (also when not armed).
    int take(std::uint64_t now);
    bool armed() const { return armed_; }
    std::size_t queued() const { return count_; }

    void process(const std::int16_t* pcm, int n) {
        if (armed_) {
            dtmfRxProcess(rx_, pcm, n);
            heard_ += static_cast<std::uint64_t>(n);
        }
    }
    // As if n samples of line noise had passed: the receiver keeps its
    // window's phase and forgets the rest, which on noise alone it settles
    // back to within three windows.
    void skip(std::uint64_t n);

private:
    static void onKeys(void* user, const char* keys, int len);
    DtmfRx* rx_ = nullptr;
    OnKey onKey_;
    void* user_;
    bool armed_ = false;
    std::uint64_t activity_ = 0;
    std::uint64_t heard_ = 0;  // samples since the receiver started
    std::array<std::uint8_t, kCapacity> keys_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// 0-9, '*' 10, '#' 11, 'A'-'D' 12-15; -1 for anything else.
int keyCode(char c);

}  // namespace qzbox
