// SPDX-License-Identifier: Apache-2.0
#pragma once
// One attached line's call on the network: the call's states (SipCall) and
// their network half over libre, the session of a call in (an INVITE the
// account let through) or out with its media (SipMedia), and the handset
// looked at. Made at attach, gone at detach; on the loop thread only.

#include "LinePort.h"
#include "LineSettings.h"
#include "SipCall.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sa;
struct sip;
struct sip_msg;
struct sipsess_sock;

namespace qzbox::sip {

class SipSession final : private SipCall::Network {
public:
    // The methods the line takes, as its answers name them.
    static constexpr const char* kAllow = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO\r\n";

    // What the account gives its calls, fixed while it is attached.
    struct Setup {
        ::sip* stack = nullptr;
        ::sipsess_sock* sessions = nullptr;
        const ::sa* bound = nullptr;  // the line's address: media listens there too
        LineSettings::Srtp srtp = LineSettings::Srtp::Off;
        CidStandard callerId = CidStandard::Bell202;
        Cadence cadence;
        // Calls out: none without a peer; to NUMBER@peerTarget, from ownUri,
        // through route when there is one, answering challenges with
        // credentials (SipRegistration's; null: none).
        bool hasPeer = false;
        std::string peerTarget;
        std::string ownUri;
        std::string contactUser;
        std::string route;
        void* credentials = nullptr;
        // The peer's addresses as they become known: media from the first is
        // taken before the far end's own address is.
        const std::vector<::sa>* peerAddrs = nullptr;
    };
    // What the queries show of the call, after every event: "idle",
    // "ringing", "calling" or "answered", the far end, and whether it is
    // encrypted.
    using Shown = std::function<void(const std::string& call, const std::string& peer, bool srtp)>;

    SipSession(LinePort& port, int index, Setup setup, Shown shown);
    ~SipSession() override;  // hangs up: the call detached, its session and media gone
    SipSession(const SipSession&) = delete;
    SipSession& operator=(const SipSession&) = delete;

    // An INVITE from an address the line takes calls from.
    void incoming(const ::sip_msg* msg);
    // Moves the call by what the handset did since it was last looked at.
    void pollHandset();
    // What the handset did before now is no concern of the call's.
    void forgetHandset();

    struct State;

private:
    bool answer() override;
    void reject(int code, const char* reason) override;
    std::string dial(const std::string& number) override;
    void hangUp() override;
    std::unique_ptr<SampleSource> farEndAudio() override;
    SampleSink* nearEndAudio() override;
    void sendKey(char key) override;
    void startTimer(SipCall::Timer t, int ms) override;
    void cancelTimer(SipCall::Timer t) override;

    std::unique_ptr<State> s_;
};

}  // namespace qzbox::sip
