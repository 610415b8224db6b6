// SPDX-License-Identifier: Apache-2.0
#pragma once
// SipAccount's state, shared by its two files: SipAccount.cpp (attach and
// detach, the peer's liveness and addresses) and SipAccountCall.cpp (the
// call's network: sessions, media, the handset). Nothing else includes it.

#include "LibreText.h"
#include "SipAccount.h"
#include "SipMedia.h"
#include "SipRegistration.h"
#include "SipText.h"
#include "SipTransports.h"

#include <re.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qzbox::sip {

inline constexpr const char* kAllow = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO\r\n";

struct SipAccount::Impl final : private SipRegistration::Owner {
    LinePort& port;
    int index;
    std::unique_ptr<SipCall> call;
    // On the loop thread only.
    SipTransports net;
    SipRegistration registration;
    ::sipsess* sess = nullptr;
    std::unique_ptr<SipMedia> media;
    LineSettings::Srtp srtp = LineSettings::Srtp::Off;
    ::sa bound{};
    bool hasPeer = false;
    text::PeerUri peer;
    bool hasProxy = false;
    text::PeerUri proxy;
    std::string route;  // the proxy as a route ("sip:HOST[:PORT][;transport=..]"); empty without one
    ::uri routeUri{};   // route decoded; its parts point into route
    // Where requests from the peer may come from: the peer's and the
    // proxy's addresses, once known (their names looked up).
    std::vector<::sa> peerAddrs;
    std::array<::dns_query*, 4> lookups{};  // libre clears each when it ends
    int lookupsLeft = 0;
    struct ::sip_request* probeRequest = nullptr;
    bool unpluggedByPeer = false;
    ::tmr watch{};
    ::tmr probe{};
    ::tmr probeWait{};
    ::tmr dialPause{};
    ::tmr ringLimit{};
    ::tmr ringback{};
    unsigned frames = 0;
    std::vector<LinePort::HandsetEvent> events;
    // For view(), under shown.
    mutable std::mutex shown;  // a leaf: nothing is taken while it is held
    bool attached = false;
    LineView seen;

    Impl(LinePort& p, int i) : port(p), index(i), registration(*this, i) {
        tmr_init(&watch);
        tmr_init(&probe);
        tmr_init(&probeWait);
        tmr_init(&dialPause);
        tmr_init(&ringLimit);
        tmr_init(&ringback);
    }

    // The call's state as the queries see it, after every event.
    void publish() {
        std::string word = "idle";
        if (call) {
            switch (call->state()) {
            case SipCall::State::Ringing: word = "ringing"; break;
            case SipCall::State::Calling:
            case SipCall::State::EarlyMedia: word = "calling"; break;
            case SipCall::State::Answered: word = "answered"; break;
            default: break;
            }
        }
        std::lock_guard lock(shown);
        seen.call = word;
        seen.peer = call ? call->peer() : std::string();
        seen.srtp = word == "answered" && media && media->encrypted();
    }

    // The peer's host as calls and registrations name it: "HOST[:PORT]"
    // (the port only when given) and its transport parameter.
    std::string peerTarget() const {
        return text::hostText(peer.at) + (peer.portGiven ? ":" + std::to_string(peer.at.port) : "") +
               (peer.transport.empty() ? "" : ";transport=" + peer.transport);
    }
    // The address of record: the line's user at the peer's host.
    std::string addressOfRecord() const {
        return peer.user.empty() ? std::string() : "sip:" + peer.user + "@" + text::hostText(peer.at);
    }
    // The line's own address in what it sends the peer: its address of record.
    std::string ownUri() const {
        const std::string aor = addressOfRecord();
        return aor.empty() ? "sip:line" + std::to_string(index + 1) + "@" + addressText(bound) : aor;
    }
    // How requests out go: the first hop's transport.
    std::string transportWord() const {
        if (hasProxy && !proxy.transport.empty()) return proxy.transport;
        return peer.transport.empty() ? "udp" : peer.transport;
    }

    bool allowed(const ::sa& src) const {
        if (!hasPeer) return sa_is_loopback(&src);
        return std::any_of(peerAddrs.begin(), peerAddrs.end(),
                           [&](const ::sa& p) { return sa_cmp(&src, &p, SA_ADDR); });
    }

    // SipAccount.cpp: the peer.
    void lookedUp(int err, ::list* answers);
    void probePeer();
    // reprobe: ask again by OPTIONS (not while registering: each REGISTER
    // answers the question).
    void peerAnswered(bool answers, const std::string& why, bool reprobe = true);
    void registrationFailed(const std::string& why) override;
    void registrationAnswered(bool ok, const std::string& why) override;

    // SipAccountCall.cpp: the call.
    static void connectHandler(const ::sip_msg* msg, void* arg);
    void pollHandset();
    void incoming(const ::sip_msg* msg);
    void freeSession();
    ::tmr* timerOf(SipCall::Timer t) {
        switch (t) {
        case SipCall::Timer::DialPause: return &dialPause;
        case SipCall::Timer::RingLimit: return &ringLimit;
        case SipCall::Timer::Ringback: return &ringback;
        }
        return &dialPause;
    }
};

}  // namespace qzbox::sip
