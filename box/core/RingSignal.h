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

    void start(std::uint64_t at, int count, Cadence cadence)
    {
        if (cadence.onMs <= 0 || cadence.offMs < 0)
            cadence = Cadence{};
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
    void release(std::uint64_t at)
    {
        waiting_ = false;
        start_ = at;
    }
    const Cadence& cadence() const { return cadence_; }

    bool ringingAt(std::uint64_t t) const
    {
        if (!active_ || waiting_ || t < start_)
            return false;
        const std::uint64_t since = t - start_;
        if (count_ > 0 && since / period() >= static_cast<std::uint64_t>(count_))
            return false;
        return since % period() < on();
    }
    // Still to ring, or ringing, at t (waiting included).
    bool activeAt(std::uint64_t t) const
    {
        if (!active_)
            return false;
        if (waiting_ || count_ == 0 || t < start_)
            return true;
        return (t - start_) / period() < static_cast<std::uint64_t>(count_);
    }
    // The first time after t at which ringingAt differs from ringingAt(t),
    // or kNever.
    std::uint64_t nextEdge(std::uint64_t t) const
    {
        if (!active_ || waiting_)
            return kNever;
        if (t < start_)
            return start_;
        const std::uint64_t p = period();
        const std::uint64_t since = t - start_;
        const std::uint64_t cycle = since / p;
        const std::uint64_t end = count_ > 0 ? start_ + static_cast<std::uint64_t>(count_) * p : kNever;
        if (count_ > 0 && cycle >= static_cast<std::uint64_t>(count_))
            return kNever;
        if (p == on())  // no pause: one long ring
            return end;
        if (since % p < on())
            return start_ + cycle * p + on();
        const std::uint64_t next = start_ + (cycle + 1) * p;
        return next >= end ? kNever : next;
    }

private:
    std::uint64_t on() const { return static_cast<std::uint64_t>(cadence_.onMs) * kSamplesPerMs; }
    std::uint64_t period() const
    {
        return on() + static_cast<std::uint64_t>(cadence_.offMs) * kSamplesPerMs;
    }
    Cadence cadence_;
    bool active_ = false;
    bool waiting_ = false;
    std::uint64_t start_ = 0;
    int count_ = 0;
};

}  // namespace qzbox
