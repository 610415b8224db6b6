// SPDX-License-Identifier: Apache-2.0
#pragma once
// Signals made for the tests, independently of the core's own generators.

#include "BoxCore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace qzbox::test {

// 0 dBm0 is a sine peaking 3.14 dB below full scale.
inline double rmsOfDbm0(double dbm0) { return 32768.0 * std::pow(10.0, (dbm0 - 3.14) / 20.0) / std::sqrt(2.0); }

inline double rmsOf(const std::vector<std::int16_t>& s) {
    double e = 0;
    for (auto v : s) e += double(v) * v;
    return s.empty() ? 0 : std::sqrt(e / double(s.size()));
}

// Plays a fixed buffer once.
class BufferSource final : public SampleSource {
public:
    explicit BufferSource(std::vector<std::int16_t> samples) : samples_(std::move(samples)) {}
    std::size_t read(std::int16_t* out, std::size_t n) override {
        const std::size_t m = std::min(n, samples_.size() - pos_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(pos_), m, out);
        pos_ += m;
        return m;
    }

private:
    std::vector<std::int16_t> samples_;
    std::size_t pos_ = 0;
};

inline std::unique_ptr<SampleSource> play(std::vector<std::int16_t> samples) {
    return std::make_unique<BufferSource>(std::move(samples));
}

// Keeps everything written to it.
class CaptureSink final : public SampleSink {
public:
    void write(const std::int16_t* samples, std::size_t n) override { data.insert(data.end(), samples, samples + n); }
    std::vector<std::int16_t> data;
};

inline void appendSilence(std::vector<std::int16_t>& out, int ms) {
    out.insert(out.end(), static_cast<std::size_t>(ms) * 8, 0);
}

// A pair of sines, each at its own level in dBm0.
inline void appendTones(std::vector<std::int16_t>& out, double f1, double dbm1, double f2, double dbm2, int ms) {
    const double a1 = rmsOfDbm0(dbm1) * std::sqrt(2.0);
    const double a2 = rmsOfDbm0(dbm2) * std::sqrt(2.0);
    const int n = ms * 8;
    for (int i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        const double v = a1 * std::sin(2 * M_PI * f1 * t) + a2 * std::sin(2 * M_PI * f2 * t);
        out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))));
    }
}

inline bool dtmfFrequencies(char key, double& low, double& high) {
    static const char* rows[] = {"123A", "456B", "789C", "*0#D"};
    static const double lows[] = {697, 770, 852, 941};
    static const double highs[] = {1209, 1336, 1477, 1633};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (rows[r][c] == key) {
                low = lows[r];
                high = highs[c];
                return true;
            }
    return false;
}

// Drives a core like the console does: one poll per 100 ms.
inline std::vector<int> pollKeys(BoxCore& box, int line, int ms) {
    std::vector<int> keys;
    for (int t = 0; t < ms; t += 100) {
        box.advance(800);
        for (int k = box.takeKey(line); k != BoxCore::kNoKey; k = box.takeKey(line)) keys.push_back(k);
    }
    return keys;
}

}  // namespace qzbox::test
