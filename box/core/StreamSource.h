// SPDX-License-Identifier: Apache-2.0
#pragma once
// A stream of audio onto the line: the far end's file, or the box's own
// playback. Owns the SampleSource; drops it once it ends.

#include "LineAudio.h"

#include <memory>

namespace qzbox {

class StreamSource final {
public:
    void set(std::unique_ptr<SampleSource> source) { source_ = std::move(source); }
    void reset() { source_.reset(); }
    bool active() const { return source_ != nullptr; }

    // Adds the next n samples (n <= kBlock) to acc; returns how many came.
    // Fewer than n: the source ended after them and is dropped.
    int process(float* acc, int n) {
        PcmBlock tmp{};
        const auto want = static_cast<std::size_t>(n);
        const std::size_t got = source_->read(tmp.data(), want);
        for (std::size_t i = 0; i < got && i < want; ++i) acc[i] += tmp[i];
        if (got >= want) return n;
        source_.reset();
        return static_cast<int>(got);
    }

private:
    std::unique_ptr<SampleSource> source_;
};

}  // namespace qzbox
