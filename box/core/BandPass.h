// SPDX-License-Identifier: Apache-2.0
#pragma once
// A band-pass filter for 8 kHz audio: 4th-order Butterworth high-pass at
// lowHz then 4th-order Butterworth low-pass at highHz (each as two biquads),
// unity gain in the band. Used before the FSK receivers, whose demodulators
// otherwise hear all the noise of the line's 4 kHz.

#include <array>
#include <cmath>
#include <cstdint>

namespace qzbox {

class BandPass final {
public:
    BandPass() = default;
    BandPass(double lowHz, double highHz, double sampleRate = 8000) {
        // The two sections of a 4th-order Butterworth: Q = 1 / (2 cos(pi k / 8)), k = 1, 3.
        const double qs[2] = {0.5411961, 1.3065630};
        for (int i = 0; i < 2; ++i) {
            sections_[i] = section(lowHz, qs[i], sampleRate, true);
            sections_[i + 2] = section(highHz, qs[i], sampleRate, false);
        }
    }

    void reset() {
        for (auto& s : sections_) s.z1 = s.z2 = 0;
    }

    // out may be in.
    void process(const std::int16_t* in, std::int16_t* out, int n) {
        for (int i = 0; i < n; ++i) {
            float v = in[i];
            for (auto& s : sections_) {
                const float y = s.b0 * v + s.z1;
                s.z1 = s.b1 * v - s.a1 * y + s.z2;
                s.z2 = s.b2 * v - s.a2 * y;
                v = y;
            }
            out[i] = static_cast<std::int16_t>(std::lrint(std::fmax(-32768.0f, std::fmin(32767.0f, v))));
        }
    }

private:
    struct Biquad {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float z1 = 0, z2 = 0;
    };

    static Biquad section(double hz, double q, double rate, bool highPass) {
        const double w = 2 * M_PI * hz / rate;
        const double alpha = std::sin(w) / (2 * q);
        const double c = std::cos(w);
        const double a0 = 1 + alpha;
        Biquad b;
        const double k = highPass ? (1 + c) / 2 : (1 - c) / 2;
        b.b0 = static_cast<float>(k / a0);
        b.b1 = static_cast<float>((highPass ? -2 * k : 2 * k) / a0);
        b.b2 = static_cast<float>(k / a0);
        b.a1 = static_cast<float>(-2 * c / a0);
        b.a2 = static_cast<float>((1 - alpha) / a0);
        return b;
    }

    std::array<Biquad, 4> sections_{};
};

}  // namespace qzbox
