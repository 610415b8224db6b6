// SPDX-License-Identifier: Apache-2.0
#pragma once
// Caller identity reception on a line: Bell 202, V.23 and DTMF receivers
// (spandsp's adsi_rx) side by side, each FSK one behind a band-pass filter,
// all behind a gate that lets them hear only audio that could hold a
// message; and the queue of messages decoded until they are taken.
// Units: times in samples of box time; levels in dBm0.

#include "BandPass.h"
#include "BoxCore.h"
#include "LineAudio.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct adsi_rx_state_s;

namespace qzbox {

class CidTap final {
public:
    static constexpr std::size_t kCapacity = 4;
    // Called for each message queued.
    using OnCid = void (*)(void* user, const CallerId& id);
    // "MMDDHHMM" of the local time that a box time stands for.
    using StampAt = std::string (*)(const void* user, std::uint64_t at);

    CidTap(OnCid onCid, StampAt stampAt, void* user);
    ~CidTap();
    CidTap(const CidTap&) = delete;
    CidTap& operator=(const CidTap&) = delete;

    // Arms at box time now; after `pause` samples without arm or take the
    // queue starts empty and the receivers afresh.
    void arm(std::uint64_t now, std::uint64_t pause);
    std::optional<CallerId> take(std::uint64_t now);
    bool armed() const { return armed_; }
    std::size_t queued() const { return count_; }
    // Drops any message half received.
    void resetReceivers();

    // The block of n samples from box time now, as the line carries it.
    void process(const std::int16_t* pcm, int n, double energy, std::uint64_t now);

private:
    struct Receiver {
        CidTap* tap = nullptr;
        int standard = 0;
        adsi_rx_state_s* rx = nullptr;
        BandPass band;
    };
    static void onMessage(void* user, const std::uint8_t* msg, int len);
    void received(const Receiver& r, const std::uint8_t* msg, int len);

    OnCid onCid_;
    StampAt stampAt_;
    void* user_;
    std::uint64_t now_ = 0;
    std::array<Receiver, 3> rx_;
    bool armed_ = false;
    std::uint64_t gateUntil_ = 0;
    std::uint64_t activity_ = 0;
    std::array<CallerId, kCapacity> cids_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::array<std::uint8_t, 256> last_{};
    std::size_t lastLen_ = 0;
    std::uint64_t lastAt_ = 0;
    double gateMeanSquare_ = 0;
};

}  // namespace qzbox
