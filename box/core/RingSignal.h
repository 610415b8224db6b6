// SPDX-License-Identifier: Apache-2.0
#pragma once
// The ring signal of a line: a cadence started at a box time, for a number
// of cycles or until stopped; it can wait for a caller identity sent before
// the first ring. Not audio: whether it rings is a function of time.
// Units: times in samples of box time; cadence in ms.

#include "BoxCore.h"
#include "LineAudio.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qzbox {

class RingSignal final {
public:
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    void start(std::uint64_t at, int count, Cadence cadence) {
        if (cadence.onMs <= 0 || cadence.offMs < 0) cadence = Cadence{};
        cadence_ = cadence;
        active_ = true;
        waiting_ = false;
        start_ = at;
        count_ = std::max(count, 0);
    }
    void stop() { active_ = waiting_ = false; }
    // Holds the first ring until release() (a DTMF caller identity first).
    void wait() { waiting_ = true; }
    bool waiting() const { return waiting_; }
    // The first ring comes at `at`.
    void release(std::uint64_t at) {
        waiting_ = false;
        start_ = at;
    }
    const Cadence& cadence() const { return cadence_; }

    bool ringingAt(std::uint64_t t) const {
        if (!active_ || waiting_ || t < start_) return false;
        const std::uint64_t since = t - start_;
        if (count_ > 0 && since / period() >= static_cast<std::uint64_t>(count_)) return false;
        const std::uint64_t pos = since % period();
        return pos < on() || (pos >= secondAt() && pos < secondAt() + on2());
    }
    // Still to ring, or ringing, at t (waiting included).
    bool activeAt(std::uint64_t t) const {
        if (!active_) return false;
        if (waiting_ || count_ == 0 || t < start_) return true;
        return (t - start_) / period() < static_cast<std::uint64_t>(count_);
    }
    // The first time after t at which ringingAt differs from ringingAt(t),
    // or kNever.
    std::uint64_t nextEdge(std::uint64_t t) const {
        if (!active_ || waiting_) return kNever;
        if (t < start_) return start_;
        const std::uint64_t p = period();
        const std::uint64_t since = t - start_;
        const std::uint64_t cycle = since / p;
        const std::uint64_t end = count_ > 0 ? start_ + static_cast<std::uint64_t>(count_) * p : kNever;
        if (count_ > 0 && cycle >= static_cast<std::uint64_t>(count_)) return kNever;
        const std::uint64_t base = start_ + cycle * p;
        const std::uint64_t pos = since % p;
        // The edges of a cycle, in order; a pause of 0 joins its neighbours.
        const std::uint64_t edges[] = {on(), secondAt(), secondAt() + on2()};
        const bool real[] = {secondAt() > on() || on2() == 0, on2() > 0 && secondAt() > on(),
                             on2() > 0 && secondAt() + on2() < p};
        for (std::size_t i = 0; i < 3; ++i)
            if (real[i] && edges[i] > pos && edges[i] < p) return base + edges[i];
        if (p == on())  // no pause: one long ring
            return end;
        const std::uint64_t next = base + p;
        return next >= end ? kNever : next;
    }

private:
    static std::uint64_t ms(int v) { return static_cast<std::uint64_t>(std::max(v, 0)) * kSamplesPerMs; }
    std::uint64_t on() const { return ms(cadence_.onMs); }
    std::uint64_t on2() const { return cadence_.on2Ms > 0 ? ms(cadence_.on2Ms) : 0; }
    // Where the second ring of a cycle starts.
    std::uint64_t secondAt() const { return on() + ms(cadence_.offMs); }
    std::uint64_t period() const { return secondAt() + (on2() > 0 ? on2() + ms(cadence_.off2Ms) : 0); }
    Cadence cadence_;
    bool active_ = false;
    bool waiting_ = false;
    std::uint64_t start_ = 0;
    int count_ = 0;
};

}  // namespace qzbox
