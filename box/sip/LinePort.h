// SPDX-License-Identifier: Apache-2.0
#pragma once
// The only way the SIP side drives a line, as a gateway's analog port: ring
// and its caller identity, the far end's audio in and the line's audio out,
// the network's tones by the line's profile, plug, notes; and what the
// handset did since it was last asked.
// The shell implements it over the box's core and takes the core's lock in
// each call, so the SIP side never calls it while sending or logging, and
// a call never takes long. Called on the SIP side's own thread only.

#include "BoxCore.h"
#include "LineProfile.h"
#include "Ports.h"

#include <memory>
#include <string>
#include <vector>

namespace qzbox::sip {

class LinePort {
public:
    virtual ~LinePort() = default;

    // What the handset did, oldest first.
    struct HandsetEvent {
        // Key: a key's tone begins; KeysDone: the last key's tone ended.
        enum class Kind { HookOff, HookOn, Key, KeysDone } kind = Kind::HookOff;
        char key = 0;  // for Key: 0-9 * # A-D
    };
    // Appends what happened since the last call; true when the handset is
    // off hook and the line plugged now.
    virtual bool takeHandsetEvents(std::vector<HandsetEvent>& out) = 0;

    // Rings with the caller's identity; false (and nothing rings) while the
    // handset is off hook or the line unplugged.
    virtual bool ring(const CallerId& caller, CidStandard standard, Cadence cadence) = 0;
    // The ring, and anything the far end still sends, stop.
    virtual void stopRinging() = 0;
    // The far end's audio replaces what the line hears, a network tone
    // included (null: silence); label names it in the line's state.
    virtual void hearFarEnd(std::unique_ptr<SampleSource> audio, const std::string& label) = 0;
    // Who hears the line (null: nobody). Not owned: set to null before the
    // sink goes.
    virtual void sendToFarEnd(SampleSink* sink) = 0;
    // The network's tone of the line's profile (BoxCore::playNetworkTone),
    // as a switch plays it to a caller: dial tone, ringback; None stops it.
    // Only while the handset is off hook and the line plugged, and dial
    // tone only until the first key.
    virtual void networkTone(NetworkTone tone) = 0;
    // The far end hung up or refused: what it sends stops, and tone (busy
    // or congestion, of the line's profile) sounds while the handset is off
    // hook, until it is hung up.
    virtual void farEndHungUp(NetworkTone tone) = 0;

    virtual bool plugged() = 0;
    virtual void setPlugged(bool plugged) = 0;
    // An event for whoever watches the line ("sip-invite 127.0.0.1:5060").
    virtual void note(const std::string& text) = 0;
};

}  // namespace qzbox::sip
