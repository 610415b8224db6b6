// SPDX-License-Identifier: Apache-2.0
#pragma once
// Audio ports between the box core and whatever feeds or takes its line audio.
// All audio is 8 kHz, mono, 16-bit linear; 0 dBm0 is a sine of peak
// 2^15 * 10^(-3.14/20), RMS that / sqrt(2) (a full-scale sine is +3.14 dBm0).

#include <cstddef>
#include <cstdint>

namespace qzbox {

inline constexpr int kSampleRate = 8000;
inline constexpr int kLineCount = 2;

// Produces audio. read() fills up to n samples and returns how many it
// produced; fewer than n means it has ended (and it stays ended).
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual std::size_t read(std::int16_t* out, std::size_t n) = 0;
};

// Takes audio. Called on the thread that advances the core, with the core's
// lock held: it must not block for long.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual void write(const std::int16_t* samples, std::size_t n) = 0;
    // The end of one advance of the core, after its writes: a sink whose
    // file a thread of its own writes wakes it here, not at every write.
    virtual void handOver() {}
};

}  // namespace qzbox
