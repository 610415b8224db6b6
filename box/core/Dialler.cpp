// SPDX-License-Identifier: Apache-2.0
#include "Dialler.h"

#include <spandsp.h>
#undef min
#undef max

#include <algorithm>

namespace qzbox {

// Turns queued keys into DTMF samples added to the caller's block. dial appends to keys_, process
// hands them to spandsp one by one, and next_ counts those handed over.
Dialler::Dialler() : tx_(dtmf_tx_init(nullptr)) {}
Dialler::~Dialler() { dtmf_tx_free(tx_); }

void Dialler::reset() {
    dialling_ = false;
    keys_.clear();
    next_ = 0;
    // With no tone outstanding, process has no tone end to report.
    toneDoneReported_ = true;
    dtmf_tx_init(tx_);
}

void Dialler::dial(const std::string& keys, int toneMs, int pauseMs) {
    if (keys.empty()) return;
    if (!dialling_) {
        dtmf_tx_init(tx_);
        const int on = std::clamp(toneMs, 10, 5000);
        dtmf_tx_set_timing(tx_, on, std::clamp(pauseMs, 10, 5000));
        toneSamples_ = static_cast<std::uint64_t>(on) * kSamplesPerMs;
        keys_.clear();
        next_ = 0;
    }
    // With "12345" and next_ 3, '3' is sounding: "345" remains, next_ becomes 1 and pending()
    // stays 3.
    if (next_ > 1) {
        // Keep the key sounding now, so that pending() still counts it.
        keys_.erase(0, next_ - 1);
        next_ = 1;
    }
    keys_ += keys;
    dialling_ = true;
}

std::size_t Dialler::pending() const {
    if (!dialling_) return 0;
    // The key sounding now was already taken from keys_.
    return keys_.size() - next_ + (next_ > 0 ? 1 : 0);
}

Dialler::Outcome Dialler::process(float* acc, int n, std::uint64_t now) {
    Outcome o;
    PcmBlock tmp{};
    int got = dtmf_tx(tx_, tmp.data(), n);
    // dtmf_tx falls short once its key and pause are over, so the next key starts at exactly that
    // sample, got.
    while (got < n && next_ < keys_.size()) {
        if (o.starts < Outcome::kMaxStarts) {
            o.startAt[o.starts] = got;
            o.key[o.starts++] = keys_[next_];
        }
        lastToneEnd_ = now + static_cast<std::uint64_t>(got) + toneSamples_;
        toneDoneReported_ = false;
        dtmf_tx_put(tx_, &keys_[next_++], 1);
        got += dtmf_tx(tx_, tmp.data() + got, n - got);
    }
    for (int i = 0; i < got; ++i) acc[i] += tmp[i];
    // The tone's end comes before its pause does, so this is reported ahead of finished. An
    // 800-sample tone begun at 1040 ends at 1840: offset 40 in a block from 1800.
    if (!toneDoneReported_ && next_ == keys_.size() && lastToneEnd_ <= now + static_cast<std::uint64_t>(n)) {
        toneDoneReported_ = true;
        o.toneDoneAt = static_cast<int>(lastToneEnd_ > now ? lastToneEnd_ - now : 0);
    }
    // Still short here means no keys are left and the last pause has run out.
    if (got < n) {
        dialling_ = false;
        keys_.clear();
        next_ = 0;
        o.finished = true;
    }
    return o;
}

}  // namespace qzbox
