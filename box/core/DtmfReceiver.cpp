// SPDX-License-Identifier: Apache-2.0
#include "DtmfReceiver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace qzbox {

namespace {

constexpr int kTones = 8;  // rows 0-3, columns 4-7
constexpr double kNominal[kTones] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
constexpr char kKeys[] = "123A456B789C*0#D";
constexpr int kGridSteps = 9;  // each side of nominal
constexpr double kGridStep = 0.005;
constexpr std::size_t kGrid = 2 * kGridSteps + 1;
constexpr std::size_t kGridPadded = 20;  // a multiple of the vector width
// Window energy over the sum of the pair's DFT energies; a pure pair gives
// kDtmfRxWindow / 2.
constexpr float kPairToTotal = 42.0f;
// The nominal bins may see an accepted tone up to about 4 dB low; this
// margin only spares the grid search on blocks that could never pass.
constexpr float kPrescreen = 3.2f;

float fromDb(double db) { return static_cast<float>(std::pow(10.0, db / 10.0)); }

struct Coefficients {
    // Per nominal tone: Goertzel factor and the twiddles that join two halves.
    std::array<float, kTones> fac{}, cosW{}, sinW{}, cosHop{}, sinHop{};
    // Per tone and grid point: the Goertzel factor over a whole window.
    std::array<std::array<float, kGridPadded>, kTones> grid{};
    float threshold = 0;  // DFT energy of a sine at kDtmfRxThresholdDbm0
    double thresholdAmpSq = 0;
    Coefficients() {
        for (int t = 0; t < kTones; ++t) {
            const double w = 2 * M_PI * kNominal[t] / 8000.0;
            fac[t] = static_cast<float>(2 * std::cos(w));
            cosW[t] = static_cast<float>(std::cos(w));
            sinW[t] = static_cast<float>(std::sin(w));
            cosHop[t] = static_cast<float>(std::cos(w * kDtmfRxHop));
            sinHop[t] = static_cast<float>(std::sin(w * kDtmfRxHop));
            for (std::size_t g = 0; g < kGrid; ++g)
                grid[t][g] = static_cast<float>(2 * std::cos(w * (1 + (static_cast<int>(g) - kGridSteps) * kGridStep)));
        }
        const double peak = 32768.0 * std::pow(10.0, (kDtmfRxThresholdDbm0 - 3.14) / 20.0);
        threshold = static_cast<float>(std::pow(peak * kDtmfRxWindow / 2, 2));
        thresholdAmpSq = peak * peak;
    }
};

const Coefficients& coefficients() {
    static const Coefficients c;
    return c;
}

}  // namespace

struct DtmfRx {
    DtmfRxCallback callback = nullptr;
    void* user = nullptr;
    // The window: the previous half then the current one.
    std::array<float, kDtmfRxWindow> window{};
    int fill = 0;  // samples in the current half
    bool havePrevious = false;
    std::array<float, kTones> s1{}, s2{};
    std::array<float, kTones> prevRe{}, prevIm{};
    float energy = 0;
    float prevEnergy = 0;
    char candidate = 0;
    int agreeing = 0;
    char inKey = 0;
    int misses = 0;
};

namespace {

using Window = std::array<float, kDtmfRxWindow>;

double gridOmega(int tone, int g) { return 2 * M_PI * kNominal[tone] * (1 + (g - kGridSteps) * kGridStep) / 8000.0; }

// The strongest DFT energy of the tone within the grid, and where. All grid
// points advance together, so that their recursions run side by side.
float gridPeak(const Window& x, int tone, int& at) {
    const auto& fac = coefficients().grid[static_cast<std::size_t>(tone)];
    std::array<float, kGridPadded> v1{};
    std::array<float, kGridPadded> v2{};
    for (float v : x)
        for (std::size_t g = 0; g < kGridPadded; ++g) {
            const float v0 = v + fac[g] * v1[g] - v2[g];
            v2[g] = v1[g];
            v1[g] = v0;
        }
    float best = -1;
    for (std::size_t g = 0; g < kGrid; ++g) {
        const float e = v1[g] * v1[g] + v2[g] * v2[g] - fac[g] * v1[g] * v2[g];
        if (e > best) {
            best = e;
            at = static_cast<int>(g);
        }
    }
    return best;
}

// cos(w n) and sin(w n) for n = 0, 1, ... by rotation.
struct Rotor {
    explicit Rotor(double w) : stepC(std::cos(w)), stepS(std::sin(w)) {}
    void next() {
        const double nc = c * stepC - s * stepS;
        s = s * stepC + c * stepS;
        c = nc;
    }
    double c = 1;
    double s = 0;
    double stepC;
    double stepS;
};

// Least-squares cosine and sine coefficients of `count` (1 or 2) sines at
// w (radians per sample) in the window. Unlike DFT bins these are free of
// each other's leakage, which at 10 dB twist swings the weaker tone by
// about 2 dB.
void fitSines(const Window& x, const double* w, int count, double* coef) {
    const int n = 2 * count;
    double g[4][5] = {};
    Rotor r[2] = {Rotor(count > 0 ? w[0] : 0), Rotor(count > 1 ? w[1] : 0)};
    for (float v : x) {
        double b[4] = {};
        for (int k = 0; k < count; ++k) {
            b[2 * k] = r[k].c;
            b[2 * k + 1] = r[k].s;
            r[k].next();
        }
        for (int i = 0; i < n; ++i) {
            for (int j = i; j < n; ++j) g[i][j] += b[i] * b[j];
            g[i][4] += b[i] * v;
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) g[i][j] = g[j][i];
    for (int k = 0; k < n; ++k)
        for (int i = k + 1; i < n; ++i) {
            const double f = g[i][k] / g[k][k];
            for (int j = k; j < n; ++j) g[i][j] -= f * g[k][j];
            g[i][4] -= f * g[k][4];
        }
    for (int i = n - 1; i >= 0; --i) {
        double v = g[i][4];
        for (int j = i + 1; j < n; ++j) v -= g[i][j] * coef[j];
        coef[i] = v / g[i][i];
    }
}

char classify(const DtmfRx& s, const std::array<float, kTones>& e, float total) {
    const Coefficients& c = coefficients();
    int row = 0;
    int col = 4;
    for (int t = 1; t < 4; ++t) {
        if (e[t] > e[row]) row = t;
        if (e[t + 4] > e[col]) col = t + 4;
    }
    if (e[row] * kPrescreen < c.threshold || e[col] * kPrescreen < c.threshold ||
        (e[row] + e[col]) * kPrescreen < kPairToTotal * total)
        return 0;
    // The stronger tone first; the weaker is sought once the stronger is
    // taken out, so that the stronger one's leakage cannot move its peak.
    const bool rowStronger = e[row] >= e[col];
    const int strong = rowStronger ? row : col;
    const int weak = rowStronger ? col : row;
    int strongAt = 0;
    int weakAt = 0;
    const float strongPeak = gridPeak(s.window, strong, strongAt);
    double w[2] = {gridOmega(strong, strongAt), 0};
    double coef[4] = {};
    fitSines(s.window, w, 1, coef);
    Window rest = s.window;
    Rotor rotor(w[0]);
    for (float& v : rest) {
        v -= static_cast<float>(coef[0] * rotor.c + coef[1] * rotor.s);
        rotor.next();
    }
    const float weakPeak = gridPeak(rest, weak, weakAt);
    const int maxSteps = static_cast<int>(std::lround(kDtmfRxMaxDeviation / kGridStep));
    if (std::abs(strongAt - kGridSteps) > maxSteps || std::abs(weakAt - kGridSteps) > maxSteps) return 0;
    w[1] = gridOmega(weak, weakAt);
    fitSines(s.window, w, 2, coef);
    const double strongAmpSq = coef[0] * coef[0] + coef[1] * coef[1];
    const double weakAmpSq = coef[2] * coef[2] + coef[3] * coef[3];
    const double rowAmpSq = rowStronger ? strongAmpSq : weakAmpSq;
    const double colAmpSq = rowStronger ? weakAmpSq : strongAmpSq;
    if (rowAmpSq < c.thresholdAmpSq || colAmpSq < c.thresholdAmpSq) return 0;
    static const float normalTwist = fromDb(kDtmfRxNormalTwistDb);
    static const float reverseTwist = fromDb(kDtmfRxReverseTwistDb);
    static const float relativePeak = fromDb(kDtmfRxRelativePeakDb);
    if (rowAmpSq > colAmpSq * normalTwist || colAmpSq > rowAmpSq * reverseTwist) return 0;
    const float rowPeak = rowStronger ? strongPeak : weakPeak;
    const float colPeak = rowStronger ? weakPeak : strongPeak;
    for (int t = 0; t < 4; ++t) {
        if (t != row && e[t] * relativePeak > rowPeak) return 0;
        if (t + 4 != col && e[t + 4] * relativePeak > colPeak) return 0;
    }
    if (rowPeak + colPeak <= kPairToTotal * total) return 0;
    return kKeys[row * 4 + (col - 4)];
}

void endOfWindow(DtmfRx& s, char hit) {
    if (hit != 0 && hit == s.candidate) {
        ++s.agreeing;
    } else {
        s.candidate = hit;
        s.agreeing = hit != 0 ? 1 : 0;
    }
    if (s.inKey != 0 && hit != s.inKey && ++s.misses >= kDtmfRxEndWindows) s.inKey = 0;
    if (hit == s.inKey) s.misses = 0;
    if (hit != 0 && hit != s.inKey && s.agreeing >= kDtmfRxStartWindows) {
        s.inKey = hit;
        s.misses = 0;
        if (s.callback != nullptr) s.callback(s.user, &hit, 1);
    }
}

void endOfHalf(DtmfRx& s) {
    const Coefficients& c = coefficients();
    std::array<float, kTones> re{};
    std::array<float, kTones> im{};
    for (int t = 0; t < kTones; ++t) {
        re[t] = s.s1[t] - c.cosW[t] * s.s2[t];
        im[t] = c.sinW[t] * s.s2[t];
    }
    if (s.havePrevious) {
        // The window's DFT: the earlier half plus the later one turned back
        // by the hop.
        std::array<float, kTones> e{};
        for (int t = 0; t < kTones; ++t) {
            const float r = s.prevRe[t] + c.cosHop[t] * re[t] + c.sinHop[t] * im[t];
            const float i = s.prevIm[t] + c.cosHop[t] * im[t] - c.sinHop[t] * re[t];
            e[t] = r * r + i * i;
        }
        endOfWindow(s, classify(s, e, s.prevEnergy + s.energy));
    }
    s.havePrevious = true;
    s.prevRe = re;
    s.prevIm = im;
    s.prevEnergy = s.energy;
    s.energy = 0;
    s.s1 = {};
    s.s2 = {};
    std::memcpy(s.window.data(), s.window.data() + kDtmfRxHop, kDtmfRxHop * sizeof(float));
    s.fill = 0;
}

}  // namespace

DtmfRx* dtmfRxInit(DtmfRx* s, DtmfRxCallback callback, void* user) {
    coefficients();
    if (s == nullptr)
        s = new DtmfRx;
    else
        *s = DtmfRx{};
    s->callback = callback;
    s->user = user;
    return s;
}

void dtmfRxProcess(DtmfRx* s, const std::int16_t* amp, int samples) {
    const Coefficients& c = coefficients();
    for (int i = 0; i < samples;) {
        const int n = std::min(samples - i, kDtmfRxHop - s->fill);
        float* half = s->window.data() + kDtmfRxHop + s->fill;
        float energy = 0;
        // In locals, which the window's stores cannot alias: the eight
        // recursions then stay in registers and run side by side.
        const std::array<float, kTones> fac = c.fac;
        std::array<float, kTones> s1 = s->s1;
        std::array<float, kTones> s2 = s->s2;
        for (int j = 0; j < n; ++j) {
            const float x = amp[i + j];
            half[j] = x;
            energy += x * x;
            for (std::size_t t = 0; t < kTones; ++t) {
                const float v0 = x + fac[t] * s1[t] - s2[t];
                s2[t] = s1[t];
                s1[t] = v0;
            }
        }
        s->s1 = s1;
        s->s2 = s2;
        s->energy += energy;
        s->fill += n;
        i += n;
        if (s->fill == kDtmfRxHop) endOfHalf(*s);
    }
}

void dtmfRxFree(DtmfRx* s) { delete s; }

void dtmfRxSetPhase(DtmfRx* s, int samples) {
    std::int16_t zeros[kDtmfRxHop] = {};
    dtmfRxProcess(s, zeros, std::clamp(samples, 0, kDtmfRxHop - 1));
}

}  // namespace qzbox
