#include "SpectrumTap.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qzbox {
namespace {

// In place, radix 2; kFft is a power of two.
void fft(std::array<std::complex<float>, SpectrumTap::kFft>& x)
{
    constexpr int n = SpectrumTap::kFft;
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(j)]);
    }
    for (int len = 2; len <= n; len <<= 1) {
        const float angle = static_cast<float>(-2.0 * M_PI / len);
        const std::complex<float> step(std::cos(angle), std::sin(angle));
        for (int i = 0; i < n; i += len) {
            std::complex<float> w(1.0f, 0.0f);
            for (int k = 0; k < len / 2; ++k) {
                auto& a = x[static_cast<std::size_t>(i + k)];
                auto& b = x[static_cast<std::size_t>(i + k + len / 2)];
                const std::complex<float> t = w * b;
                b = a - t;
                a += t;
                w *= step;
            }
        }
    }
}

double toDbm0(double rms)
{
    return rms > 0 ? std::max(SpectrumTap::kFloorDbm0, 20.0 * std::log10(rms / rmsOfDbm0(0)))
                   : SpectrumTap::kFloorDbm0;
}

}  // namespace

SpectrumTap::SpectrumTap()
{
    for (int i = 0; i < kFft; ++i)
        window_[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFft));
}

void SpectrumTap::setOn(bool on)
{
    if (on && !on_) {
        recent_.fill(0);
        at_ = filled_ = 0;
        energy_ = 0;
    }
    on_ = on;
}

bool SpectrumTap::process(const std::int16_t* samples, int n, Frame& frame)
{
    if (!on_)
        return false;
    bool done = false;
    for (int i = 0; i < n; ++i) {
        const float v = samples[i];
        recent_[static_cast<std::size_t>(at_)] = v;
        at_ = (at_ + 1) % kFft;
        energy_ += double(v) * v;
        if (++filled_ == kFrame) {
            analyse(frame);
            filled_ = 0;
            energy_ = 0;
            done = true;
        }
    }
    return done;
}

void SpectrumTap::analyse(Frame& frame) const
{
    frame.levelDbm0 = toDbm0(std::sqrt(energy_ / kFrame));
    std::array<std::complex<float>, kFft> x;
    for (int i = 0; i < kFft; ++i) {
        const auto k = static_cast<std::size_t>(i);
        x[k] = recent_[static_cast<std::size_t>((at_ + i) % kFft)] * window_[k];
    }
    fft(x);
    // A sine of peak A gives |X| = A N / 4 through the Hann window.
    for (int b = 0; b < kBins; ++b) {
        const double peak = 4.0 * std::abs(x[static_cast<std::size_t>(b)]) / kFft;
        frame.binsDbm0[static_cast<std::size_t>(b)] = static_cast<float>(toDbm0(peak / std::sqrt(2.0)));
    }
}

}  // namespace qzbox
