// SPDX-License-Identifier: Apache-2.0
#pragma once
// attach's words, read in one place for the box (which must refuse what is
// wrong) and qzline (which checks before it connects and writes a settings
// file's rows): the line's listen address, the peer's and the proxy's SIP
// URIs, and every NAME=VALUE setting. Pure: no sockets, no files, no
// lookups; a refusal is a ValueError whose sentence names the bad word.

#include "ProtocolValues.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox::attach {

// A host and port. host is an IP address's text without brackets, or a
// DNS name (lower case) when name is set.
struct HostPort {
    std::string host;
    std::uint16_t port = 0;
    bool ipv6 = false;
    bool name = false;
};

// "sip:USER@HOST[:PORT][;transport=udp|tcp|tls]", or without USER@.
struct PeerUri {
    std::string user;       // empty when the URI names none
    HostPort at;            // port: the transport's default when the URI names none
    std::string transport;  // "udp", "tcp", "tls" or empty (not named)
    bool portGiven = false;
};

// RFC 3263's defaults: 5061 for TLS, 5060 otherwise.
inline constexpr std::uint16_t kSipPort = 5060;
inline constexpr std::uint16_t kSipsPort = 5061;

// Both: empty on success, else a sentence naming the bad part (as "the
// peer's port '5998garbage' must be a number from 1 to 65535"); out is only
// written on success. what names the URI in sentences ("the peer").
// defaultPort 0: the transport's default.
std::string parsePeerUri(std::string_view text, std::uint16_t defaultPort, PeerUri& out,
                         const std::string& what = "the peer");
// "IP[:PORT]", "[V6]" or "[V6]:PORT": the line's listen address (no names:
// a listener binds to an address of this machine).
std::string parseListenAddress(std::string_view text, std::uint16_t defaultPort, HostPort& out);

// "HOST:PORT", or "[V6]:PORT" for IPv6.
std::string hostPortText(const HostPort& at);
// "HOST", or "[V6]" for IPv6.
std::string hostText(const HostPort& at);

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
