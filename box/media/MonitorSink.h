// SPDX-License-Identifier: Apache-2.0
#pragma once
// The monitor's sound output on ALSA's default device. write() only copies
// into a ring buffer; a thread of its own feeds the device, a 20 ms period
// at a time. The delay stays under 200 ms: at most 60 ms wait in the ring
// (older audio is dropped when the device falls behind) and the device's
// buffer holds 80 ms.

#include "Ports.h"

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace qzbox::media {

class MonitorSink final : public SampleSink {
public:
    // Null when there is no sound device to play on; reason then says why.
    static std::unique_ptr<MonitorSink> open(std::string& reason);

    ~MonitorSink() override;
    MonitorSink(const MonitorSink&) = delete;
    MonitorSink& operator=(const MonitorSink&) = delete;

    // Never blocks; drops what does not fit when the device thread stalls.
    void write(const std::int16_t* samples, std::size_t n) override;

    static constexpr std::size_t kPeriod = 160;      // 20 ms
    static constexpr std::size_t kMaxBacklog = 480;  // 60 ms
    static constexpr unsigned kDeviceLatencyUs = 80000;

private:
    explicit MonitorSink(snd_pcm_t* pcm);
    void run();

    static constexpr std::size_t kRingSize = 4096;  // a power of two
    snd_pcm_t* pcm_;
    std::array<std::int16_t, kRingSize> ring_{};
    std::atomic<std::size_t> head_{0};  // written by write()
    std::atomic<std::size_t> tail_{0};  // written by the thread
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace qzbox::media
