// SPDX-License-Identifier: Apache-2.0
#pragma once
// A box line as the SIP side sees it (sip::LinePort): each call takes the
// core's lock for what it does on the line and nothing else, so the SIP side
// never sends or logs while the box is held.

#include "CoreLock.h"
#include "LinePort.h"

#include <cstdint>

namespace qzbox {

class BoxCore;

class SipLinePort final : public sip::LinePort {
public:
    SipLinePort(BoxCore& core, CoreLock& lock, int line);

    bool takeHandsetEvents(std::vector<HandsetEvent>& out) override;
    bool ring(const CallerId& caller, CidStandard standard, Cadence cadence) override;
    void stopRinging() override;
    void hearFarEnd(std::unique_ptr<SampleSource> audio, const std::string& label) override;
    void sendToFarEnd(SampleSink* sink) override;
    void networkTone(NetworkTone tone) override;
    void farEndHungUp(NetworkTone tone) override;
    bool plugged() override;
    void setPlugged(bool plugged) override;
    void note(const std::string& text) override;

private:
    BoxCore& core_;
    CoreLock::CaughtUp& lock_;
    int line_;
    std::uint64_t cursor_ = UINT64_MAX;  // the first read starts from now
};

}  // namespace qzbox
