// SPDX-License-Identifier: Apache-2.0
#include "MonitorSink.h"

#include <algorithm>
#include <chrono>

namespace qzbox::media {
namespace {

// ALSA reports a missing card in several lines of its own; the box says it in one.
void quiet(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// Nonblocking mode covers only the open, so that a busy device gives an error instead of a wait;
// it is then switched off, because run() relies on blocking writes for its pace.
std::unique_ptr<MonitorSink> MonitorSink::open(std::string& reason) {
    snd_lib_error_set_handler(quiet);
    snd_pcm_t* pcm = nullptr;
    int error = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error >= 0) {
        error = snd_pcm_nonblock(pcm, 0);
        if (error >= 0)
            error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1,
                                       kDeviceLatencyUs);
        if (error < 0) snd_pcm_close(pcm);
    }
    snd_lib_error_set_handler(nullptr);
    if (error < 0) {
        reason = snd_strerror(error);
        return nullptr;
    }
    return std::unique_ptr<MonitorSink>(new MonitorSink(pcm));
}

// thread_ is declared last, so the ring and the atomics are ready before run() touches them.
MonitorSink::MonitorSink(snd_pcm_t* pcm) : pcm_(pcm), thread_([this] { run(); }) {}

MonitorSink::~MonitorSink() {
    // run() must have ended before the handle is closed. The drop discards what the device still
    // holds instead of playing it out.
    running_.store(false);
    thread_.join();
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
}

void MonitorSink::write(const std::int16_t* samples, std::size_t n) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t used = head - tail_.load(std::memory_order_acquire);
    // head and tail count on past the ring's size, so their difference is the fill: with 4000 of
    // 4096 used, a call of 160 keeps its first 96 samples.
    n = std::min(n, kRingSize - used);
    for (std::size_t i = 0; i < n; ++i) ring_[(head + i) & (kRingSize - 1)] = samples[i];
    head_.store(head + n, std::memory_order_release);
}

void MonitorSink::run() {
    std::array<std::int16_t, kPeriod> period{};
    while (running_.load(std::memory_order_relaxed)) {
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        std::size_t available = head_.load(std::memory_order_acquire) - tail;
        if (available > kMaxBacklog) {
            // Skips to the newest period: with 800 samples waiting, 640 are dropped and 160
            // played.
            tail += available - kPeriod;
            available = kPeriod;
        }
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) < 0) delay = 0;
        // Less than a period goes out only when the device is about to run dry.
        if (available < kPeriod && (available == 0 || delay >= static_cast<snd_pcm_sframes_t>(kPeriod))) {
            tail_.store(tail, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const std::size_t take = std::min(available, kPeriod);
        for (std::size_t i = 0; i < take; ++i) period[i] = ring_[(tail + i) & (kRingSize - 1)];
        // Freed once copied out, so write() can refill the slots while the device call blocks.
        tail_.store(tail + take, std::memory_order_release);
        snd_pcm_sframes_t done = snd_pcm_writei(pcm_, period.data(), take);
        // The period in hand is not sent again after a recovery. When recovery fails, the pause
        // keeps the loop from spinning.
        if (done < 0) done = snd_pcm_recover(pcm_, static_cast<int>(done), 1);
        if (done < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace qzbox::media
