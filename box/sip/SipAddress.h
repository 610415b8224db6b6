// SPDX-License-Identifier: Apache-2.0
#pragma once
// SIP addresses as users write them: the line's listen address and a peer's
// or a proxy's SIP URI. Pure text: no sockets, no lookups; the box, qzline
// and the SIP side all read them here.

#include <cstdint>
#include <string>
#include <string_view>

namespace qzbox::sip {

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

// ASCII letters compared without case, as URI schemes and parameters are.
bool equalNoCase(std::string_view a, std::string_view b);
// s with its ASCII letters in lower case (other bytes as they are).
std::string lowerText(std::string_view s);
// A hexadecimal digit's value, -1 for any other character.
int hexValue(char c);

// A character a SIP URI's user part may hold unescaped (RFC 3261 unreserved
// and user-unreserved).
bool userChar(char c);

// Outside input in a sentence: printable ASCII only, shortened.
std::string shown(std::string_view s);

}  // namespace qzbox::sip
