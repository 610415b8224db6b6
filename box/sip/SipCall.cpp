// SPDX-License-Identifier: Apache-2.0
#include "SipCall.h"

namespace qzbox::sip {

using S = SipCall::State;

const char* SipCall::name(State s) {
    switch (s) {
    case S::Idle: return "idle";
    case S::Dialling: return "dialling";
    case S::Ringing: return "ringing";
    case S::Calling: return "calling";
    case S::EarlyMedia: return "early-media";
    case S::Answered: return "answered";
    case S::FarEndGone: return "far-end-gone";
    }
    // The switch has a case for each State, so this return is reached only by a value outside the
    // enum.
    return "idle";
}

// Every move a call makes. An event a state has no row for is ignored (an
// INVITE then gets 486 from the account). A row's action may fail: the call
// then goes to the row's last state.
const SipCall::Transition SipCall::kTable[] = {
    // from            event                action                        to              on failure
    {S::Idle, Event::Invite, &SipCall::ringIn, S::Ringing, S::Idle},
    {S::Idle, Event::HookOff, &SipCall::startDialling, S::Dialling, S::Idle},
    {S::Dialling, Event::Key, &SipCall::addDigit, S::Dialling, S::Dialling},
    {S::Dialling, Event::NumberDone, &SipCall::placeCall, S::Calling, S::FarEndGone},
    {S::Dialling, Event::HookOn, &SipCall::stopDialling, S::Idle, S::Idle},
    {S::Dialling, Event::Detach, &SipCall::stopDialling, S::Idle, S::Idle},
    // A call in (RFC 3261 17.2.1 from the UAS's side).
    {S::Ringing, Event::HookOff, &SipCall::answer, S::Answered, S::FarEndGone},
    {S::Ringing, Event::FarEndHangUp, &SipCall::cancelled, S::Idle, S::Idle},
    {S::Ringing, Event::RingLimit, &SipCall::ringTooLong, S::Idle, S::Idle},
    {S::Ringing, Event::Detach, &SipCall::dropCall, S::Idle, S::Idle},
    // A call out (17.1.1 from the UAC's side).
    {S::Calling, Event::Progress, &SipCall::ringbackStart, S::Calling, S::Calling},
    {S::Calling, Event::EarlyMedia, &SipCall::hearEarly, S::EarlyMedia, S::EarlyMedia},
    {S::Calling, Event::Answered, &SipCall::connectedOut, S::Answered, S::Answered},
    {S::Calling, Event::Refused, &SipCall::refusedOut, S::FarEndGone, S::FarEndGone},
    {S::Calling, Event::FarEndHangUp, &SipCall::farEndGoneOut, S::FarEndGone, S::FarEndGone},
    {S::Calling, Event::HookOn, &SipCall::hangUpOut, S::Idle, S::Idle},
    {S::Calling, Event::Detach, &SipCall::dropCall, S::Idle, S::Idle},
    {S::EarlyMedia, Event::Answered, &SipCall::connectedFromEarly, S::Answered, S::Answered},
    {S::EarlyMedia, Event::Key, &SipCall::sendKey, S::EarlyMedia, S::EarlyMedia},
    {S::EarlyMedia, Event::Refused, &SipCall::refusedOut, S::FarEndGone, S::FarEndGone},
    {S::EarlyMedia, Event::FarEndHangUp, &SipCall::farEndGoneOut, S::FarEndGone, S::FarEndGone},
    {S::EarlyMedia, Event::HookOn, &SipCall::hangUpOut, S::Idle, S::Idle},
    {S::EarlyMedia, Event::Detach, &SipCall::dropCall, S::Idle, S::Idle},
    // A call up, either way.
    {S::Answered, Event::Key, &SipCall::sendKey, S::Answered, S::Answered},
    {S::Answered, Event::HookOn, &SipCall::hangUp, S::Idle, S::Idle},
    {S::Answered, Event::FarEndHangUp, &SipCall::byeIn, S::FarEndGone, S::FarEndGone},
    {S::Answered, Event::Detach, &SipCall::dropCall, S::Idle, S::Idle},
    // Busy or congestion until the handset is hung up.
    {S::FarEndGone, Event::HookOn, &SipCall::nothing, S::Idle, S::Idle},
    {S::FarEndGone, Event::Detach, &SipCall::nothing, S::Idle, S::Idle},
};

// Both references are kept for the life of the call, so the port and the network side must outlive
// it.
SipCall::SipCall(LinePort& port, Network& network, CidStandard standard, Cadence cadence)
    : port_(port), net_(network), standard_(standard), cadence_(cadence) {}

// Finds the row for the current state and the event, runs its action and takes the row's next
// state. Without a row nothing runs, the state stays and the result is false, the same result as a
// failed action.
bool SipCall::fire(Event e, const Input& in) {
    for (const Transition& t : kTable) {
        if (t.from != state_ || t.event != e) continue;
        // state_ changes only after the action returns: dropCall relies on this to tell a ringing
        // line from one with audio.
        const bool ok = (this->*t.action)(in);
        state_ = ok ? t.to : t.onFailure;
        // These states have no far end. Clearing comes after the action, so answer and hearEarly
        // can still name the peer to the port.
        if (state_ == S::Idle || state_ == S::FarEndGone || state_ == S::Dialling) peer_.clear();
        return ok;
    }
    return false;
}

// False in any state but Idle, as only Idle has an Invite row, and also when the port will not
// ring. The caller is passed by pointer and read only while fire runs.
bool SipCall::invite(const CallerId& caller, const std::string& from) {
    Input in;
    in.caller = &caller;
    in.text = from;
    return fire(Event::Invite, in);
}

void SipCall::hookOff() { fire(Event::HookOff, {}); }
void SipCall::hookOn() { fire(Event::HookOn, {}); }

void SipCall::key(char k) {
    Input in;
    in.text = std::string(1, k);
    // While dialling, '#' ends the number at once instead of waiting out the pause: 1, 2, '#'
    // dials "12". As a first key it is dropped, so an empty number is never dialled. In a call,
    // '#' goes to the far end like other keys.
    if (state_ == S::Dialling && k == '#') {
        if (!digits_.empty()) fire(Event::NumberDone, in);
        return;
    }
    fire(Event::Key, in);
}

void SipCall::timer(Timer t) {
    switch (t) {
    // The pause and '#' raise the same event. Only Dialling has a row for it, so a pause that
    // expires after the number was placed does nothing.
    case Timer::DialPause: fire(Event::NumberDone, {}); break;
    case Timer::RingLimit: fire(Event::RingLimit, {}); break;
    case Timer::Ringback: break;
    }
}

void SipCall::ringingFarEnd() { fire(Event::Progress, {}); }
void SipCall::earlyMedia() { fire(Event::EarlyMedia, {}); }
void SipCall::answeredFarEnd() { fire(Event::Answered, {}); }

void SipCall::refused(int code) {
    Input in;
    in.code = code;
    fire(Event::Refused, in);
}

// The state decides what this means: a ringing call is cancelled, a call out that is not answered
// fails with congestion, and an answered one ends with the busy tone. Idle, Dialling and
// FarEndGone ignore it.
void SipCall::farEndHungUp() { fire(Event::FarEndHangUp, {}); }
void SipCall::detach() { fire(Event::Detach, {}); }

// --- actions ---

bool SipCall::ringIn(const Input& in) {
    // When the port refuses, nothing has been noted or started yet, so the call can simply stay
    // Idle.
    if (!port_.ring(*in.caller, standard_, cadence_)) return false;
    peer_ = in.text;
    port_.note("sip-invite " + in.text);
    net_.startTimer(Timer::RingLimit, kRingLimitMs);
    return true;
}

NetworkTone SipCall::refusalTone(int code) {
    return code == 486 || code == 600 || code == 603 ? NetworkTone::Busy : NetworkTone::Congestion;
}

bool SipCall::startDialling(const Input&) {
    digits_.clear();
    port_.networkTone(NetworkTone::Dial);
    return true;
}

bool SipCall::addDigit(const Input& in) {
    // Must come before the key is added: an empty number marks the first key, which silences the
    // dial tone.
    if (digits_.empty()) port_.networkTone(NetworkTone::None);
    // Keys past kMaxDigits are dropped, yet still start the pause again below.
    if (digits_.size() < kMaxDigits) digits_ += in.text;
    net_.startTimer(Timer::DialPause, kDialPauseMs);
    return true;
}

bool SipCall::placeCall(const Input&) {
    // After '#' the pause is still running; after the pause itself there is nothing left to
    // cancel.
    net_.cancelTimer(Timer::DialPause);
    const std::string number = digits_;
    digits_.clear();
    const std::string result = net_.dial(number);
    // A result that begins with "sip:" is the address dialled and becomes the peer. Anything else
    // is the reason for the failure: it goes into the note, the line gets congestion, and the row
    // leads to FarEndGone until the handset is hung up.
    if (result.rfind("sip:", 0) != 0) {
        port_.note("sip-call-failed " + result);
        port_.farEndHungUp(NetworkTone::Congestion);
        return false;
    }
    peer_ = result;
    port_.note("sip-call " + result);
    return true;
}

bool SipCall::stopDialling(const Input&) {
    net_.cancelTimer(Timer::DialPause);
    port_.networkTone(NetworkTone::None);
    digits_.clear();
    return true;
}

// Audio is connected only once the network side has sent its answer. If that fails, the session is
// ended and the line hears busy in FarEndGone, since the handset is already off hook.
bool SipCall::answer(const Input&) {
    net_.cancelTimer(Timer::RingLimit);
    if (!net_.answer()) {
        net_.hangUp();
        port_.note("sip-failed");
        port_.farEndHungUp(NetworkTone::Busy);
        return false;
    }
    port_.hearFarEnd(net_.farEndAudio(), "sip " + peer_);
    port_.sendToFarEnd(net_.nearEndAudio());
    port_.note("sip-answer");
    return true;
}

bool SipCall::cancelled(const Input&) {
    net_.cancelTimer(Timer::RingLimit);
    // Needed although the far end gave up, because hangUp also frees the session's media.
    net_.hangUp();
    port_.stopRinging();
    port_.note("sip-cancel");
    return true;
}

bool SipCall::ringTooLong(const Input&) {
    // The refusal has to go out before hangUp ends the session it belongs to. The timer that led
    // here has run out, so it is not cancelled.
    net_.reject(480, "Temporarily Unavailable");
    net_.hangUp();
    port_.stopRinging();
    port_.note("sip-unanswered");
    return true;
}

bool SipCall::ringbackStart(const Input&) {
    port_.note("sip-ringing");
    // A second 180 (another fork ringing) must not restart the cadence.
    if (!ringback_) {
        ringback_ = true;
        port_.networkTone(NetworkTone::Ringback);
    }
    return true;
}

// What ends the ringback replaces it on the line (the far end's audio, a
// refusal's tone) or hangs up: only the call's own note of it is left.
void SipCall::endRingback() { ringback_ = false; }

// Connects both directions before the answer. EarlyMedia has no row for a further EarlyMedia
// event, so a repeated 183 does not connect the audio again.
bool SipCall::hearEarly(const Input&) {
    endRingback();
    // The far end's audio replaces the ringback tone still sounding; the
    // line is heard too, for a menu that wants keys before it answers.
    port_.hearFarEnd(net_.farEndAudio(), "sip " + peer_);
    port_.sendToFarEnd(net_.nearEndAudio());
    port_.note("sip-early-media");
    return true;
}

// Reached from Calling only, where no audio is connected yet.
bool SipCall::connectedOut(const Input&) {
    endRingback();
    port_.hearFarEnd(net_.farEndAudio(), "sip " + peer_);
    port_.sendToFarEnd(net_.nearEndAudio());
    port_.note("sip-answered");
    return true;
}

// hearEarly has already connected the audio and ended the ringback, so only the note is left to
// do.
bool SipCall::connectedFromEarly(const Input&) {
    port_.note("sip-answered");
    return true;
}

bool SipCall::refusedOut(const Input& in) {
    endRingback();
    // The sink belongs to the network side and is valid only until hangUp, so the line must let go
    // of it first. The other endings keep the same order.
    port_.sendToFarEnd(nullptr);
    net_.hangUp();
    port_.note("sip-rejected " + std::to_string(in.code));
    port_.farEndHungUp(refusalTone(in.code));
    return true;
}

// The call out ended without a final refusal code, so there is none to choose a tone by and the
// line gets congestion.
bool SipCall::farEndGoneOut(const Input&) {
    endRingback();
    port_.sendToFarEnd(nullptr);
    net_.hangUp();
    port_.note("sip-call-failed");
    port_.farEndHungUp(NetworkTone::Congestion);
    return true;
}

// Serves Calling and EarlyMedia, so the ringback may still be on or the far end's audio may be
// connected; both are cleared.
bool SipCall::hangUpOut(const Input&) {
    endRingback();
    port_.sendToFarEnd(nullptr);
    port_.hearFarEnd(nullptr, {});
    net_.hangUp();
    port_.note("sip-hangup");
    return true;
}

bool SipCall::hangUp(const Input&) {
    port_.sendToFarEnd(nullptr);
    port_.hearFarEnd(nullptr, {});
    net_.hangUp();
    port_.note("sip-hangup");
    return true;
}

// The handset is still off hook, so the line gets a busy tone and waits in FarEndGone for it to be
// hung up.
bool SipCall::byeIn(const Input&) {
    port_.sendToFarEnd(nullptr);
    net_.hangUp();
    port_.note("sip-bye");
    port_.farEndHungUp(NetworkTone::Busy);
    return true;
}

bool SipCall::sendKey(const Input& in) {
    // The text is never empty here: Key events come only from key(), which puts exactly one
    // character in it.
    net_.sendKey(in.text[0]);
    return true;
}

// fire calls each row's action without a null check, so a row with nothing to do still needs one.
// By FarEndGone the session has been ended or was never set up.
bool SipCall::nothing(const Input&) { return true; }

// One action for Ringing, Calling, EarlyMedia and Answered, so it undoes whatever any of them may
// have set up.
bool SipCall::dropCall(const Input&) {
    endRingback();
    net_.cancelTimer(Timer::RingLimit);
    port_.sendToFarEnd(nullptr);
    // state_ is still the state being left. A ringing line has a bell to stop and no audio; the
    // others may have audio to take away.
    if (state_ == S::Ringing) {
        port_.stopRinging();
    } else {
        port_.hearFarEnd(nullptr, {});
    }
    net_.hangUp();
    return true;
}

}  // namespace qzbox::sip
