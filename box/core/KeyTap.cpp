// SPDX-License-Identifier: Apache-2.0
#include "KeyTap.h"

namespace qzbox {

// Turns the receiver's key characters into codes and queues them in a ring until taken. The
// receiver calls onKeys while it processes audio, which stores each key and then reports it
// through onKey_. Nothing is received or taken before the first arm.
int keyCode(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    switch (c) {
    case '*': return 10;
    case '#': return 11;
    case 'A':
    case 'B':
    case 'C':
    case 'D': return 12 + (c - 'A');
    default: return -1;
    }
}

KeyTap::KeyTap(OnKey onKey, void* user) : rx_(dtmfRxInit(nullptr, &KeyTap::onKeys, this)), onKey_(onKey), user_(user) {}

KeyTap::~KeyTap() { dtmfRxFree(rx_); }

void KeyTap::onKeys(void* user, const char* keys, int len) {
    auto* t = static_cast<KeyTap*>(user);
    for (int i = 0; i < len; ++i) {
        const int code = keyCode(keys[i]);
        // A full queue drops the newest key, and onKey_ is not called for it.
        if (code < 0 || t->count_ == kCapacity) continue;
        t->keys_[(t->head_ + t->count_++) % kCapacity] = static_cast<std::uint8_t>(code);
        if (t->onKey_ != nullptr) t->onKey_(t->user_, code, keys[i]);
    }
}

void KeyTap::arm(std::uint64_t now, std::uint64_t pause) {
    if (!armed_ || now - activity_ >= pause) {
        head_ = count_ = 0;
        dtmfRxInit(rx_, &KeyTap::onKeys, this);
        heard_ = 0;
    }
    armed_ = true;
    activity_ = now;
}

int KeyTap::take(std::uint64_t now) {
    if (!armed_) return -1;
    // Polling an empty queue counts as activity too, so it puts off the restart in arm.
    activity_ = now;
    if (count_ == 0) return -1;
    const int code = keys_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return code;
}

void KeyTap::skip(std::uint64_t n) {
    if (!armed_) return;
    dtmfRxInit(rx_, &KeyTap::onKeys, this);
    // heard_ outlives the reset: 100 heard plus 60 skipped gives phase 160 % 51 = 7.
    heard_ += n;
    dtmfRxSetPhase(rx_, static_cast<int>(heard_ % kDtmfRxHop));
}

}  // namespace qzbox
