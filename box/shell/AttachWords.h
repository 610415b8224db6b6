// SPDX-License-Identifier: Apache-2.0
#pragma once
// attach's words, read in one place for the box (which must refuse what is
// wrong) and qzline (which checks before it connects and writes a settings
// file's rows): the line's listen address, the peer's and the proxy's SIP
// URIs (SipAddress.h), and every NAME=VALUE setting. Pure: no sockets, no files, no
// lookups; a refusal is a ValueError whose sentence names the bad word.

#include "ProtocolValues.h"
#include "SipAddress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox::attach {

using sip::HostPort;
using sip::hostPortText;
using sip::hostText;
using sip::kSipPort;
using sip::kSipsPort;
using sip::parseListenAddress;
using sip::parsePeerUri;
using sip::PeerUri;

enum class Srtp : std::uint8_t { Off, Offer, Require };

// Everything attach can be given; each set at most once.
struct Settings {
    std::string address;  // as written, checked
    std::string peer;     // as written, checked
    std::optional<protocol::Standard> callerId;
    std::optional<int> ringOnMs, ringOffMs;
    std::string passwordFile;
    std::string profile;
    std::string proxy;
    std::string authUser;
    std::string tlsCertificate, tlsKey, tlsCa;
    std::optional<Srtp> srtp;
};

// attach's words after LINE, in any order: ADDRESS, sip:PEER, cid=, ring=,
// password-file=, profile=, proxy=, auth-user=, tls-cert=, tls-key=,
// tls-ca=, srtp=. Throws ValueError naming the word that is unknown,
// repeated or wrong.
Settings parseWords(const std::vector<std::string>& words);

// The NAME= prefix of a word whose value is a file ("password-file=",
// "tls-cert=", "tls-key=", "tls-ca="), else empty: a settings file makes
// such a value absolute from its own folder.
std::string_view filePrefix(std::string_view word);

}  // namespace qzbox::attach
