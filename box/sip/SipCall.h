// SPDX-License-Identifier: Apache-2.0
#pragma once
// One line's call as a state machine: the handset's hook and keys and the
// network's SIP events move it, through one table of transitions (SipCall.cpp)
// that reads against RFC 3261's INVITE diagrams. It knows no socket and no
// clock: it drives the line through LinePort and the network through
// Network, and asks Network for its timers, so a test drives every
// transition with fakes in no time.

#include "BoxCore.h"
#include "LinePort.h"
#include "LineProfile.h"

#include <memory>
#include <string>

namespace qzbox::sip {

class SipCall final {
public:
    enum class State {
        Idle,        // on hook, or off hook after a call, nothing up
        Dialling,    // off hook, keys make the number of a call out (dial tone until the first)
        Ringing,     // a call in rings the line
        Calling,     // a call out not answered yet (ringback once it rings)
        EarlyMedia,  // a call out whose far end sends audio before answering
        Answered,    // a call up, audio both ways
        FarEndGone,  // the far end hung up or refused: busy or congestion until on hook
    };
    static const char* name(State s);

    // Ringback is the line profile's, cadenced by the line: the call never
    // starts a Ringback timer, and ignores one.
    enum class Timer { DialPause, RingLimit, Ringback };
    static constexpr int kDialPauseMs = 4000;    // without a key, the number is complete
    static constexpr int kRingLimitMs = 180000;  // an unanswered call in gets 480
    static constexpr std::size_t kMaxDigits = 64;
    // The tone a refusal of a call out gives: busy for the far end's own
    // "busy" or "declined" (486, 600, 603), congestion for anything else.
    static NetworkTone refusalTone(int code);

    // What the call asks of the network; the account implements it over
    // libre, tests with a fake.
    class Network {
    public:
        virtual ~Network() = default;
        // 200 OK to the call in ringing; false when it could not be sent.
        virtual bool answer() = 0;
        // A final refusal of the call in ringing (480 ...).
        virtual void reject(int code, const char* reason) = 0;
        // An INVITE to the number at the peer; empty or why not.
        virtual std::string dial(const std::string& number) = 0;
        // Ends the session as its state asks (BYE, CANCEL or nothing) and
        // frees its media.
        virtual void hangUp() = 0;
        // The far end's audio as the line hears it, and the sink for what
        // the line sends (owned by the network side, valid until hangUp).
        virtual std::unique_ptr<SampleSource> farEndAudio() = 0;
        virtual SampleSink* nearEndAudio() = 0;
        // A key dialled on the handset during the call.
        virtual void sendKey(char key) = 0;
        virtual void startTimer(Timer t, int ms) = 0;
        virtual void cancelTimer(Timer t) = 0;
    };

    SipCall(LinePort& port, Network& network, CidStandard standard, Cadence cadence);
    SipCall(const SipCall&) = delete;
    SipCall& operator=(const SipCall&) = delete;

    State state() const { return state_; }
    // The far end's address while a call is up or rings, else empty.
    const std::string& peer() const { return peer_; }

    // --- events ---
    // A new INVITE that may ring the line: false when the call refuses it
    // (486), true when the line rings.
    bool invite(const CallerId& caller, const std::string& from);
    void hookOff();
    void hookOn();
    void key(char k);
    void timer(Timer t);
    void ringingFarEnd();    // 180
    void earlyMedia();       // 183 with a session: the far end's audio is heard
    void answeredFarEnd();   // 2xx to our INVITE
    void refused(int code);  // a final 3xx-6xx
    void farEndHungUp();     // BYE, CANCEL, or the session failed
    void detach();           // the line stops taking SIP calls

private:
    enum class Event {
        Invite,
        HookOff,
        HookOn,
        Key,
        NumberDone,
        RingLimit,
        Progress,
        EarlyMedia,
        Answered,
        Refused,
        FarEndHangUp,
        Detach,
    };
    struct Input {
        const CallerId* caller = nullptr;
        std::string text;  // the caller's address, the key
        int code = 0;
    };
    // An action that may fail: the transition then goes to its row's
    // failure state.
    using Action = bool (SipCall::*)(const Input&);
    struct Transition {
        State from;
        Event event;
        Action action;
        State to;
        State onFailure;
    };
    static const Transition kTable[];
    bool fire(Event e, const Input& in);

    bool ringIn(const Input& in);
    bool refuseBusy(const Input& in);
    bool startDialling(const Input& in);
    bool addDigit(const Input& in);
    bool placeCall(const Input& in);
    bool stopDialling(const Input& in);
    bool answer(const Input& in);
    bool cancelled(const Input& in);
    bool ringTooLong(const Input& in);
    bool ringbackStart(const Input& in);
    bool hearEarly(const Input& in);
    bool connectedOut(const Input& in);
    bool connectedFromEarly(const Input& in);
    bool refusedOut(const Input& in);
    bool farEndGoneOut(const Input& in);
    bool hangUpOut(const Input& in);
    bool hangUp(const Input& in);
    bool byeIn(const Input& in);
    bool sendKey(const Input& in);
    bool nothing(const Input& in);
    bool dropCall(const Input& in);

    void endRingback();

    LinePort& port_;
    Network& net_;
    CidStandard standard_;
    Cadence cadence_;
    State state_ = State::Idle;
    std::string digits_;
    std::string peer_;
    bool ringback_ = false;
};

}  // namespace qzbox::sip
