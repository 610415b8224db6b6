// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a line is attached with, and what its SIP side shows: plain values,
// which the shell turns into its protocol's words.

#include "BoxCore.h"

#include <cstdint>
#include <string>

namespace qzbox::sip {

struct LineSettings {
    // "HOST[:PORT]" to listen on (UDP and TCP); empty: 127.0.0.1 and port
    // 5070 for line 1, 5072 for line 2.
    std::string address;
    // "sip:USER@HOST[:PORT]": where calls out go (to sip:NUMBER@HOST:PORT,
    // from USER) and the only address calls in are taken from; empty: no
    // calls out, and calls in from this machine only.
    std::string peer;
    // A file holding the password (its first line) with which the line
    // registers at the peer as the peer's USER, and answers the peer's
    // challenges; readable by its owner only. Empty: no registration.
    std::string passwordFile;
    // How a call in rings and sends its caller's identity.
    CidStandard callerId = CidStandard::Bell202;
    Cadence cadence;
    // The line profile's name ("cn", "us", ...); empty: keep the line's own.
    std::string profile;

    // "sip:HOST[:PORT][;transport=...]": where every request out goes
    // first (an outbound proxy); empty: straight to the peer.
    std::string proxy;
    // The user the line authenticates as, when not the peer's USER.
    std::string authUser;
    // PEM files for TLS: the line's own certificate and key (needed to
    // listen on TLS), and the CAs it trusts for TLS calls out (empty: the
    // system's store).
    std::string tlsCertificate;
    std::string tlsKey;
    std::string tlsCa;
    // SRTP (RFC 4568 SDES): off: plain RTP only, refusing offers that
    // require SRTP; offer: plain and SRTP offered, either taken; require:
    // SRTP only, calls without it refused.
    enum class Srtp : std::uint8_t { Off, Offer, Require };
    Srtp srtp = Srtp::Off;
};

// An attached line's SIP side at one moment.
struct LineView {
    std::string address;  // listened on, "HOST:PORT"
    // "idle", "ringing", "calling" or "answered" (dialling and busy tone
    // read as idle, early media as calling).
    std::string call = "idle";
    std::string peer;         // the far end while a call rings or is up
    std::string callsGoTo;    // the peer's address, when one is set
    int peerAnswers = -1;     // -1: not asked (no peer), 0: silent, 1: answers
    std::string peerProblem;  // why not, when not
    int registered = -1;      // -1: not registering, 0: not (yet), 1: yes
    CidStandard callerId = CidStandard::Bell202;
    Cadence cadence;
    std::string transport;        // how calls out go: "udp", "tcp" or "tls"
    std::string addressOfRecord;  // registered as, "sip:USER@HOST"; empty when not registering
    std::string registerProblem;  // the registrar's own reason, when not registered
    bool srtp = false;            // the call up now is encrypted
};

}  // namespace qzbox::sip
