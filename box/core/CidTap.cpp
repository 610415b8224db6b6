// SPDX-License-Identifier: Apache-2.0
#include "CidTap.h"

#include "CidCodec.h"

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>
#undef min
#undef max

#include <cstring>

namespace qzbox {

namespace {

// Feeds line audio to three spandsp receivers, the FSK ones through band-pass filters, while
// recent energy holds a gate open. Decoded messages come back through onMessage to received, which
// drops repeats, has the rest parsed and queues them in a ring that take empties. process stores
// now_ before feeding audio, because the callback carries no time of its own.
constexpr int kFskCutoffDbm0 = -48;
constexpr int kCidDtmfThresholdDbm0 = -45;
// The receivers only see audio that could hold a signal for them (plus a
// hangover): on a quiet line they cost nothing.
constexpr double kGateDbm0 = -50;
constexpr std::uint64_t kGateHangover = 200 * kSamplesPerMs;
// The Bell 202 and V.23 receivers may both decode one transmission.
constexpr std::uint64_t kRepeatWindow = 3 * kSampleRate;

}  // namespace

CidTap::CidTap(OnCid onCid, StampAt stampAt, void* user) : onCid_(onCid), stampAt_(stampAt), user_(user) {
    gateMeanSquare_ = rmsOfDbm0(kGateDbm0) * rmsOfDbm0(kGateDbm0);
    const int standards[3] = {ADSI_STANDARD_CLASS, ADSI_STANDARD_CLIP, ADSI_STANDARD_CLIP_DTMF};
    for (std::size_t k = 0; k < rx_.size(); ++k) {
        Receiver& r = rx_[k];
        r.tap = this;
        r.standard = standards[k];
        // spandsp keeps &r as the callback's user pointer, so the elements of rx_ must stay where
        // they are.
        r.rx = adsi_rx_init(nullptr, r.standard, &CidTap::onMessage, &r);
    }
    resetReceivers();
}

CidTap::~CidTap() {
    for (Receiver& r : rx_) adsi_rx_free(r.rx);
}

void CidTap::resetReceivers() {
    for (Receiver& r : rx_) {
        adsi_rx_init(r.rx, r.standard, &CidTap::onMessage, &r);
        // Mark and space (Bell 202: 1200/2200 Hz; V.23: 1300/2100 Hz)
        // within about 1 dB of the band's edges.
        r.band = r.standard == ADSI_STANDARD_CLASS ? BandPass(1000, 2500) : BandPass(1100, 2400);
        // The levels are set after adsi_rx_init, which sets up the embedded receivers anew; -1
        // leaves a DTMF parameter as it is.
        if (r.standard == ADSI_STANDARD_CLIP_DTMF)
            dtmf_rx_parms(&r.rx->dtmfrx, -1, -1, -1, kCidDtmfThresholdDbm0);
        else
            fsk_rx_signal_cutoff(&r.rx->fskrx, static_cast<float>(kFskCutoffDbm0));
    }
}

void CidTap::onMessage(void* user, const std::uint8_t* msg, int len) {
    auto* r = static_cast<Receiver*>(user);
    r->tap->received(*r, msg, len);
}

void CidTap::received(const Receiver& r, const std::uint8_t* msg, int len) {
    if (len <= 0 || static_cast<std::size_t>(len) > last_.size()) return;
    const auto n = static_cast<std::size_t>(len);
    // A repeat does not move lastAt_, so the window runs from the first copy: after one at 80000,
    // an identical message at 103999 is dropped and one at 104000 passes.
    if (n == lastLen_ && now_ - lastAt_ < kRepeatWindow && std::memcmp(msg, last_.data(), n) == 0) return;
    std::memcpy(last_.data(), msg, n);
    lastLen_ = n;
    lastAt_ = now_;
    const std::string stamp = stampAt_(user_, now_);
    std::optional<CallerId> id = r.standard == ADSI_STANDARD_CLIP_DTMF
                                     ? parseDtmfMessage(std::string_view(reinterpret_cast<const char*>(msg), n), stamp)
                                     : parseFskMessage(msg, n, stamp);
    // A full queue keeps its older messages and drops the new one.
    if (!id || count_ == kCapacity) return;
    // The tail wraps: with head_ 3 and count_ 2 the message goes to slot 5 % 4 = 1.
    CallerId& slot = cids_[(head_ + count_++) % kCapacity];
    slot = std::move(*id);
    if (onCid_ != nullptr) onCid_(user_, slot);
}

void CidTap::arm(std::uint64_t now, std::uint64_t pause) {
    if (!armed_ || now - activity_ >= pause) {
        head_ = count_ = 0;
        resetReceivers();
    }
    armed_ = true;
    activity_ = now;
}

std::optional<CallerId> CidTap::take(std::uint64_t now) {
    if (!armed_) return std::nullopt;
    // Asking counts as activity even when the queue is empty, which puts off the clearing in arm.
    activity_ = now;
    if (count_ == 0) return std::nullopt;
    CallerId id = std::move(cids_[head_]);
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return id;
}

void CidTap::process(const std::int16_t* pcm, int n, double energy, std::uint64_t now) {
    now_ = now;
    // energy is a sum of squares over the block, hence the threshold times n. Opening the gate
    // before testing it lets the block that opens it through.
    if (energy >= gateMeanSquare_ * n) gateUntil_ = now + static_cast<std::uint64_t>(n) + kGateHangover;
    if (now >= gateUntil_) return;
    for (Receiver& r : rx_) {
        // DTMF row tones (697 to 941 Hz) lie below both FSK pass bands, so this receiver gets the
        // audio unfiltered.
        if (r.standard == ADSI_STANDARD_CLIP_DTMF) {
            adsi_rx(r.rx, pcm, n);
            continue;
        }
        PcmBlock band{};
        r.band.process(pcm, band.data(), n);
        adsi_rx(r.rx, band.data(), n);
    }
}

}  // namespace qzbox
