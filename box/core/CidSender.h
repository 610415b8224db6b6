// SPDX-License-Identifier: Apache-2.0
#pragma once
// The far end's caller identity sender (spandsp's adsi_tx): a message waits
// until its time, then sounds until sent. The ring that waits for a DTMF
// message is the line's business: process() says when sending ended.
// Units: times in samples of box time; levels as adsi_tx makes them (FSK
// -14 dBm0, DTMF tones -10 dBm0, before the line's loss).

#include "BoxCore.h"
#include "LineAudio.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct adsi_tx_state_s;

namespace qzbox {

class CidSender final {
public:
    CidSender();
    ~CidSender();
    CidSender(const CidSender&) = delete;
    CidSender& operator=(const CidSender&) = delete;

    // Replaces anything waiting or sounding with `message` (an FSK message
    // without checksum, or the DTMF form), to start at box time `at`. An
    // empty message sends nothing. corrupt: an FSK message goes out with a
    // checksum that fails, for testing a receiver's error path.
    // alert: FSK goes after a dual-tone alerting signal (data before the
    // first ring).
    void schedule(CidStandard standard, const std::uint8_t* message, std::size_t len, std::uint64_t at,
                  bool corrupt = false, bool alert = false);
    void schedule(CidStandard standard, std::string_view message, std::uint64_t at) {
        schedule(standard, reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), at);
    }
    // Drops what waits (cancel) or also what sounds (reset).
    void cancel() { pending_ = false; }
    void reset() { pending_ = sending_ = false; }

    bool pending() const { return pending_; }
    bool sending() const { return sending_; }
    bool active() const { return pending_ || sending_; }

    struct Outcome {
        bool sounded = false;          // it sent in this block
        bool started = false;          // in this block,
        int startedAt = 0;             // at this sample of it
        int endedAfter = -1;           // samples sounded before it ended (-1: it goes on),
        std::uint64_t soundEnded = 0;  // the box time just after its last sound
    };
    // The block of n samples (n <= kBlock) from box time `now`: adds what
    // sounds to acc.
    Outcome process(float* acc, int n, std::uint64_t now);

private:
    adsi_tx_state_s* tx_ = nullptr;
    bool pending_ = false;
    bool sending_ = false;
    std::uint64_t at_ = 0;
    bool corrupt_ = false;
    std::array<std::uint8_t, 256> msg_{};
    std::size_t len_ = 0;
    std::uint64_t lastSound_ = 0;
    bool alert_ = false;
    int alertLeft_ = 0;
    int gapLeft_ = 0;
    std::uint64_t alertPhase_ = 0;
};

}  // namespace qzbox
