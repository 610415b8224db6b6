// SPDX-License-Identifier: Apache-2.0
#pragma once
// The handset's dialling: DTMF keys (spandsp's dtmf_tx, -10 dBm0 per tone)
// one after another, each a tone then a pause.
// Units: durations in ms (10 .. 5000) when set, times in samples.

#include "LineAudio.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct dtmf_tx_state_s;

namespace qzbox {

class Dialler final {
public:
    Dialler();
    ~Dialler();
    Dialler(const Dialler&) = delete;
    Dialler& operator=(const Dialler&) = delete;

    // Queues keys (valid ones only, upper case) after those waiting; the
    // timing applies when nothing is being dialled.
    void dial(const std::string& keys, int toneMs, int pauseMs);
    // Drops everything, the key sounding included.
    void reset();
    bool active() const { return dialling_; }
    // Keys still to be dialled, the one sounding included.
    std::size_t pending() const;

    struct Outcome {
        static constexpr int kMaxStarts = 4;
        int starts = 0;                // keys that began in the block
        int startAt[kMaxStarts] = {};  // sample offset in the block
        char key[kMaxStarts] = {};
        int toneDoneAt = -1;    // the last key's tone ended here (-1: not in this block)
        bool finished = false;  // nothing more to dial: the line's dialling ends
    };
    // The block of n samples (n <= kBlock) from box time `now`: adds the
    // dialling to acc.
    Outcome process(float* acc, int n, std::uint64_t now);

private:
    dtmf_tx_state_s* tx_ = nullptr;
    std::string keys_;
    std::size_t next_ = 0;
    bool dialling_ = false;
    std::uint64_t toneSamples_ = 0;
    std::uint64_t lastToneEnd_ = 0;
    bool toneDoneReported_ = true;
};

}  // namespace qzbox
