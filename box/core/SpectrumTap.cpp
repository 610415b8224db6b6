// SPDX-License-Identifier: Apache-2.0
#include "SpectrumTap.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qzbox {
namespace {

using Twiddles = std::array<std::complex<float>, SpectrumTap::kFft / 2>;

// exp(-2 pi i k / kFft), computed once for every tap.
const Twiddles& twiddles() {
    static const Twiddles table = [] {
        Twiddles t;
        for (std::size_t k = 0; k < t.size(); ++k) {
            const double angle = -2.0 * M_PI * static_cast<double>(k) / SpectrumTap::kFft;
            t[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
        return t;
    }();
    return table;
}

// In place, radix 2; kFft is a power of two.
void fft(std::array<std::complex<float>, SpectrumTap::kFft>& x) {
    // Decimation in time: the first loop puts the input in bit-reversed order, the second joins
    // ever longer sub-transforms. Nothing is scaled, so analyse() must divide out the length
    // itself.
    constexpr int n = SpectrumTap::kFft;
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        // Adds one to j with the carry running from the top bit down: with n = 256, i = 1, 2, 3
        // gives j = 128, 64, 192.
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // The test swaps each pair once; without it the second visit would undo the first.
        if (i < j) std::swap(x[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(j)]);
    }
    const Twiddles& w = twiddles();
    for (int len = 2; len <= n; len <<= 1) {
        // One table serves all lengths: len = 2 uses entry 0 alone, len = 256 steps through all
        // 128.
        const int stride = n / len;
        for (int i = 0; i < n; i += len) {
            for (int k = 0; k < len / 2; ++k) {
                auto& a = x[static_cast<std::size_t>(i + k)];
                auto& b = x[static_cast<std::size_t>(i + k + len / 2)];
                const std::complex<float> wk = w[static_cast<std::size_t>(k * stride)];
                // Written out: finite inputs need none of operator*'s NaN care.
                const std::complex<float> t(wk.real() * b.real() - wk.imag() * b.imag(),
                                            wk.real() * b.imag() + wk.imag() * b.real());
                // b goes first, because both results need the old a.
                b = a - t;
                a += t;
            }
        }
    }
}

double toDbm0(double rms) {
    // Silence has no logarithm, so zero goes straight to the floor.
    return rms > 0 ? std::max(SpectrumTap::kFloorDbm0, 20.0 * std::log10(rms / rmsOfDbm0(0))) : SpectrumTap::kFloorDbm0;
}

}  // namespace

SpectrumTap::SpectrumTap() {
    // Dividing by kFft, not kFft - 1, makes the window periodic; its mean is then exactly one
    // half, which the scaling in analyse() relies on.
    for (int i = 0; i < kFft; ++i)
        window_[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFft));
}

void SpectrumTap::setOn(bool on) {
    // Clears on the change from off to on, so that a repeated setOn(true) does not cut a running
    // frame short.
    if (on && !on_) {
        recent_.fill(0);
        at_ = filled_ = 0;
        energy_ = 0;
    }
    on_ = on;
}

// If n spans several frames, the last one completed is what remains in frame; on false, frame is
// untouched.
bool SpectrumTap::process(const std::int16_t* samples, int n, Frame& frame) {
    if (!on_) return false;
    bool done = false;
    for (int i = 0; i < n; ++i) {
        const float v = samples[i];
        recent_[static_cast<std::size_t>(at_)] = v;
        at_ = (at_ + 1) % kFft;
        energy_ += double(v) * v;
        // at_ runs on across frames. As kFrame exceeds kFft, the ring holds samples of this frame
        // alone by now: the first 144 count for the level but not for the spectrum.
        if (++filled_ == kFrame) {
            analyse(frame);
            filled_ = 0;
            energy_ = 0;
            done = true;
        }
    }
    return done;
}

void SpectrumTap::analyse(Frame& frame) const {
    frame.levelDbm0 = toDbm0(std::sqrt(energy_ / kFrame));
    std::array<std::complex<float>, kFft> x;
    for (int i = 0; i < kFft; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // at_ is the next slot to be overwritten, hence the oldest sample. After the first frame
        // it is 400 % 256 = 144, and reading from there restores time order for the window.
        x[k] = recent_[static_cast<std::size_t>((at_ + i) % kFft)] * window_[k];
    }
    fft(x);
    // A sine of peak A gives |X| = A N / 4 through the Hann window, and its
    // RMS is A / sqrt(2): RMS squared is 8 |X|^2 / N^2, in power, one
    // logarithm a bin.
    static const float offset =
        static_cast<float>(10.0 * std::log10(8.0 / (double(kFft) * kFft)) - 20.0 * std::log10(rmsOfDbm0(0)));
    constexpr auto floor = static_cast<float>(kFloorDbm0);
    for (int b = 0; b < kBins; ++b) {
        const std::complex<float> v = x[static_cast<std::size_t>(b)];
        const float power = v.real() * v.real() + v.imag() * v.imag();  // std::norm goes through hypot
        frame.binsDbm0[static_cast<std::size_t>(b)] =
            power > 0 ? std::max(floor, 10.0F * std::log10(power) + offset) : floor;
    }
}

}  // namespace qzbox
