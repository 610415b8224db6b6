// SPDX-License-Identifier: Apache-2.0
// The core's cost per 10 ms of line audio, and how soon a key is available
// after its tone ends (virtual time).
#include "BoxCore.h"
#include "DtmfReceiver.h"

#include <spandsp.h>
#undef min
#undef max

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using qzbox::BoxCore;

constexpr std::size_t kBlock = 80;  // 10 ms

void warm(BoxCore& box) { box.advance(8000); }

void BM_BlockBothLinesIdle(benchmark::State& state) {
    BoxCore box;
    warm(box);
    for (auto _ : state) box.advance(kBlock);
    benchmark::DoNotOptimize(box.silentFor(0, 100));
}
BENCHMARK(BM_BlockBothLinesIdle);

void BM_BlockBothLinesUnplugged(benchmark::State& state) {
    BoxCore box;
    box.setPlugged(0, false);
    box.setPlugged(1, false);
    warm(box);
    for (auto _ : state) box.advance(kBlock);
    benchmark::DoNotOptimize(box.silentFor(0, 100));
}
BENCHMARK(BM_BlockBothLinesUnplugged);

void BM_BlockBothLinesArmed(benchmark::State& state) {
    BoxCore box;
    for (int line : {0, 1}) {
        box.armDtmf(line);
        box.armCid(line);
    }
    warm(box);
    for (auto _ : state) box.advance(kBlock);
    benchmark::DoNotOptimize(box.takeKey(0));
}
BENCHMARK(BM_BlockBothLinesArmed);

// The worst case: everything armed on a line loud enough to wake every
// receiver (noise at -30 dBm0 on both lines).
void BM_BlockBothLinesArmedLoud(benchmark::State& state) {
    BoxCore box;
    for (int line : {0, 1}) {
        box.setNoise(line, -30);
        box.armDtmf(line);
        box.armCid(line);
    }
    warm(box);
    for (auto _ : state) box.advance(kBlock);
    benchmark::DoNotOptimize(box.takeKey(0));
}
BENCHMARK(BM_BlockBothLinesArmedLoud);

// Keys only, as the console's key poll arms them.
void BM_BlockBothLinesKeysArmed(benchmark::State& state) {
    BoxCore box;
    box.armDtmf(0);
    box.armDtmf(1);
    warm(box);
    for (auto _ : state) box.advance(kBlock);
    benchmark::DoNotOptimize(box.takeKey(0));
}
BENCHMARK(BM_BlockBothLinesKeysArmed);

// The shell's real-time step: 40 ms at once, both lines idle.
void BM_Advance40msIdle(benchmark::State& state) {
    BoxCore box;
    warm(box);
    for (auto _ : state) box.advance(4 * kBlock);
}
BENCHMARK(BM_Advance40msIdle);

// A minute of an idle box (both lines ringing, every reception armed) brought
// up to date at once: by skip, and by advance for comparison.
void idleArmedRinging(BoxCore& box) {
    for (int line : {0, 1}) {
        box.armDtmf(line);
        box.armCid(line);
        box.ring(line, 0);
    }
}

void BM_SkipMinuteIdle(benchmark::State& state) {
    BoxCore box;
    idleArmedRinging(box);
    box.skip(8000 * 60);  // the first skip at a noise level classifies the table
    for (auto _ : state) box.skip(8000 * 60);
    benchmark::DoNotOptimize(box.ringing(0));
}
BENCHMARK(BM_SkipMinuteIdle);

void BM_AdvanceMinuteIdle(benchmark::State& state) {
    BoxCore box;
    idleArmedRinging(box);
    for (auto _ : state) box.advance(8000 * 60);
    benchmark::DoNotOptimize(box.ringing(0));
}
BENCHMARK(BM_AdvanceMinuteIdle)->Unit(benchmark::kMillisecond);

// The key receiver against spandsp's dtmf_rx, one line, per 10 ms, timed in
// the same run on the same audio: line noise at -55 dBm0 (what an armed idle
// line hears) and a held key at -10 dBm0 (every window searched in full).
// The ratio is ours over spandsp's.
void BM_KeyReceiverVsSpandsp(benchmark::State& state) {
    const bool tone = state.range(0) != 0;
    constexpr int kBlocks = 2000;
    std::vector<std::int16_t> audio(kBlocks * kBlock);
    std::mt19937 gen(7);
    const double zeroDbm0Peak = 32768.0 * std::pow(10.0, -3.14 / 20.0);
    std::normal_distribution<double> noise(0.0, zeroDbm0Peak / std::sqrt(2.0) * std::pow(10.0, -55 / 20.0));
    const double a = zeroDbm0Peak * std::pow(10.0, -10 / 20.0);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        double v = noise(gen);
        if (tone) v += a * (std::sin(2 * M_PI * 852 * i / 8000.0) + std::sin(2 * M_PI * 1477 * i / 8000.0));
        audio[i] = static_cast<std::int16_t>(std::lround(v));
    }
    auto ignore = [](void*, const char*, int) {};
    qzbox::DtmfRx* ours = qzbox::dtmfRxInit(nullptr, ignore, nullptr);
    dtmf_rx_state_t* theirs = dtmf_rx_init(nullptr, ignore, nullptr);
    using Clock = std::chrono::steady_clock;
    double oursNs = 0;
    double theirsNs = 0;
    long blocks = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int b = 0; b < kBlocks; ++b) qzbox::dtmfRxProcess(ours, audio.data() + b * kBlock, kBlock);
        auto t1 = Clock::now();
        for (int b = 0; b < kBlocks; ++b) dtmf_rx(theirs, audio.data() + b * kBlock, kBlock);
        auto t2 = Clock::now();
        oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        theirsNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        blocks += kBlocks;
    }
    qzbox::dtmfRxFree(ours);
    dtmf_rx_free(theirs);
    state.counters["ours_ns_per_10ms"] = oursNs / static_cast<double>(blocks);
    state.counters["spandsp_ns_per_10ms"] = theirsNs / static_cast<double>(blocks);
    state.counters["ratio"] = oursNs / theirsNs;
}
BENCHMARK(BM_KeyReceiverVsSpandsp)->Arg(0)->Arg(1)->ArgName("held_key");

// Virtual time from the end of each key's 40 ms tone to takeKey returning it,
// stepping 1 ms at a time. Reported as counters, in ms; the timing of this
// benchmark itself is meaningless.
void BM_KeyLatencyVirtual(benchmark::State& state) {
    const int toneMs = static_cast<int>(state.range(0));
    double worst = -1e9;
    double best = 1e9;
    double sum = 0;
    int count = 0;
    for (auto _ : state) {
        const std::string keys = "0123456789*#ABCD";
        for (std::size_t k = 0; k < keys.size(); ++k) {
            BoxCore box;
            box.armDtmf(0);
            box.advance(8000 / 2 + k * 3);  // vary the phase against the blocks
            const auto start = box.now();
            box.dial(0, std::string(1, keys[k]), toneMs, 200);
            const auto toneEnd = start + static_cast<std::uint64_t>(toneMs) * 8;
            while (box.now() < start + 8000 && box.takeKey(0) == BoxCore::kNoKey) box.advance(8);
            const double ms = (static_cast<double>(box.now()) - static_cast<double>(toneEnd)) / 8.0;
            worst = std::max(worst, ms);
            best = std::min(best, ms);
            sum += ms;
            ++count;
        }
    }
    state.counters["worst_ms_after_tone_end"] = worst;
    state.counters["best_ms_after_tone_end"] = best;
    state.counters["mean_ms_after_tone_end"] = sum / count;
}
BENCHMARK(BM_KeyLatencyVirtual)->Arg(40)->Arg(80)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
