// SPDX-License-Identifier: Apache-2.0
#include "SipLinePort.h"

#include "BoxCore.h"
#include "CoreLock.h"
#include "LineProfile.h"

#include <mutex>

namespace qzbox {

// Carries requests from the SIP side to one line of the core and turns that line's events into
// handset events. Core access happens under the caught-up lock, and a check of hook or plug shares
// one lock hold with the action it guards, so neither can change in between. The read position is
// kept from one poll to the next, so each poll continues where the last ended.
SipLinePort::SipLinePort(BoxCore& core, CoreLock& lock, int line) : core_(core), lock_(lock.caughtUp()), line_(line) {}

bool SipLinePort::takeHandsetEvents(std::vector<HandsetEvent>& out) {
    std::vector<LineEvent> events;
    bool offHook = false;
    {
        std::lock_guard lock(lock_);
        cursor_ = core_.readEvents(cursor_, events);
        // Read under the same lock as the events, so the answer fits the last of them. An
        // unplugged handset counts as not off hook.
        offHook = !core_.onHook(line_) && core_.plugged(line_);
    }
    for (const LineEvent& e : events) {
        if (e.line != line_) continue;
        if (e.kind == LineEventKind::HookOff) {
            out.push_back({HandsetEvent::Kind::HookOff, 0});
        } else if (e.kind == LineEventKind::HookOn) {
            out.push_back({HandsetEvent::Kind::HookOn, 0});
        } else if (e.kind == LineEventKind::KeySent && !e.detail.empty()) {
            // Only the first character of the detail is passed on as the key.
            out.push_back({HandsetEvent::Kind::Key, e.detail[0]});
        } else if (e.kind == LineEventKind::DialDone) {
            out.push_back({HandsetEvent::Kind::KeysDone, 0});
        }
    }
    return offHook;
}

bool SipLinePort::ring(const CallerId& caller, CidStandard standard, Cadence cadence) {
    std::lock_guard lock(lock_);
    if (!core_.onHook(line_) || !core_.plugged(line_)) return false;
    return core_.call(line_, caller, standard, 0, cadence);
}

void SipLinePort::stopRinging() {
    std::lock_guard lock(lock_);
    core_.stopRing(line_);
    core_.quietFarEnd(line_);
}

void SipLinePort::hearFarEnd(std::unique_ptr<SampleSource> audio, const std::string& label) {
    std::lock_guard lock(lock_);
    // A ringback tone still sounding ends too.
    core_.quietFarEnd(line_);
    if (audio) core_.setFarEnd(line_, std::move(audio), label);
}

void SipLinePort::sendToFarEnd(SampleSink* sink) {
    std::lock_guard lock(lock_);
    core_.setFarEndListener(line_, sink);
}

void SipLinePort::networkTone(NetworkTone tone) {
    std::lock_guard lock(lock_);
    // Handled before the checks below, so a tone can be ended even when the handset is on hook or
    // unplugged.
    if (tone == NetworkTone::None) {
        core_.playNetworkTone(line_, tone);
        return;
    }
    // The hook change that asked for it may be old news: a handset hung up
    // since hears nothing, and one already dialling no dial tone.
    if (core_.onHook(line_) || !core_.plugged(line_)) return;
    if (tone == NetworkTone::Dial && core_.pendingKeys(line_) > 0) return;
    core_.playNetworkTone(line_, tone);
}

void SipLinePort::farEndHungUp(NetworkTone tone) {
    std::lock_guard lock(lock_);
    // Audio and ringing end whatever the handset's state; only the tone needs it plugged in and
    // off hook.
    core_.quietFarEnd(line_);
    core_.stopRing(line_);
    if (!core_.onHook(line_) && core_.plugged(line_)) core_.playNetworkTone(line_, tone);
}

bool SipLinePort::plugged() {
    std::lock_guard lock(lock_);
    return core_.plugged(line_);
}

void SipLinePort::setPlugged(bool plugged) {
    std::lock_guard lock(lock_);
    core_.setPlugged(line_, plugged);
}

void SipLinePort::note(const std::string& text) {
    std::lock_guard lock(lock_);
    core_.note(line_, LineEventKind::Note, text);
}

}  // namespace qzbox
