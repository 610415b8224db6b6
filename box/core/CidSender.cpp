// SPDX-License-Identifier: Apache-2.0
#include "CidSender.h"

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>
#undef min
#undef max

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qzbox {

namespace {

// Bits before the message: a channel seizure of alternating bits, then marks.
// Bell 202: 300 seizure bits (GR-30-CORE), 180 mark bits (GR-30-CORE: 180 +/- 25).
// V.23: 300 seizure bits, 80 mark bits (ETSI EN 300 659-1).
constexpr int kSeizureBits = 300;
constexpr int kBellMarkBits = 180;
constexpr int kV23MarkBits = 80;
// After the message, as spandsp sends it: 5 mark bits; one stop bit a byte.
constexpr int kPostambleMarkBits = 5;
constexpr int kStopBits = 1;
// Before data that comes ahead of the first ring: the dual-tone alerting
// signal, 2130 and 2750 Hz for 100 ms, then 100 ms before the data (ETSI EN
// 300 659-1: 80 to 110 ms of tone, 45 to 500 ms after it).
constexpr double kAlertHz1 = 2130;
constexpr double kAlertHz2 = 2750;
constexpr int kAlertSamples = 100 * 8;
constexpr int kAlertGapSamples = 100 * 8;
constexpr double kAlertDbm0 = -14;  // each tone, as the FSK

}  // namespace

CidSender::CidSender() : tx_(adsi_tx_init(nullptr, ADSI_STANDARD_CLASS)) {}
CidSender::~CidSender() { adsi_tx_free(tx_); }

void CidSender::schedule(CidStandard standard, const std::uint8_t* message, std::size_t len, std::uint64_t at,
                         bool corrupt, bool alert) {
    alert_ = alert && standard != CidStandard::Dtmf;
    corrupt_ = corrupt && standard != CidStandard::Dtmf;
    sending_ = false;
    adsi_tx_init(tx_, standard == CidStandard::Dtmf      ? ADSI_STANDARD_CLIP_DTMF
                      : standard == CidStandard::Bell202 ? ADSI_STANDARD_CLASS
                                                         : ADSI_STANDARD_CLIP);
    if (standard != CidStandard::Dtmf)
        adsi_tx_set_preamble(tx_, kSeizureBits, standard == CidStandard::Bell202 ? kBellMarkBits : kV23MarkBits,
                             kPostambleMarkBits, kStopBits);
    len_ = std::min(len, msg_.size());
    std::memcpy(msg_.data(), message, len_);
    at_ = at;
    pending_ = len_ > 0;
}

CidSender::Outcome CidSender::process(float* acc, int n, std::uint64_t now) {
    Outcome o;
    int from = 0;  // the first sample of the block that sounds
    if (pending_ && now + static_cast<std::uint64_t>(n) > at_) {
        // It starts at its own sample, not at the block's: the 500 ms after
        // the first ring is a minimum, to the sample.
        from = at_ > now ? static_cast<int>(at_ - now) : 0;
        pending_ = false;
        sending_ = true;
        o.started = true;
        o.startedAt = from;
        adsi_tx_put_message(tx_, msg_.data(), static_cast<int>(len_));
        // The message as it goes out ends in its checksum.
        if (corrupt_ && tx_->msg_len > 0) tx_->msg[tx_->msg_len - 1] ^= 0x5A;
    }
    if (!sending_) return o;
    o.sounded = true;
    if (o.started) {
        alertLeft_ = alert_ ? kAlertSamples : 0;
        gapLeft_ = alert_ ? kAlertGapSamples : 0;
        alertPhase_ = 0;
    }
    const double amp = rmsOfDbm0(kAlertDbm0) * std::sqrt(2.0);
    for (; from < n && alertLeft_ > 0; ++from, --alertLeft_, ++alertPhase_) {
        const double t = alertPhase_ / double(kSampleRate);
        acc[from] +=
            static_cast<float>(amp * (std::sin(2 * M_PI * kAlertHz1 * t) + std::sin(2 * M_PI * kAlertHz2 * t)));
        lastSound_ = now + static_cast<std::uint64_t>(from) + 1;
    }
    const int gap = std::min(gapLeft_, n - from);
    from += gap;
    gapLeft_ -= gap;
    if (from >= n) return o;
    PcmBlock tmp{};
    const int got = adsi_tx(tx_, tmp.data(), n - from);
    for (int i = 0; i < got; ++i) {
        const std::int16_t v = tmp[static_cast<std::size_t>(i)];
        acc[from + i] += v;
        if (v != 0) lastSound_ = now + static_cast<std::uint64_t>(from + i) + 1;
    }
    if (got < n - from) {
        sending_ = false;
        o.endedAfter = from + std::max(got, 0);
        o.soundEnded = lastSound_;
    }
    return o;
}

}  // namespace qzbox
