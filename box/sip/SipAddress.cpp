// SPDX-License-Identifier: Apache-2.0
#include "SipAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace qzbox::sip {

namespace {

// ASCII only: what the user's locale takes for a letter is no concern of SIP's.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Sizes are compared first because std::equal takes its length from a alone: without that test a
// shorter b would be read past its end.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Works on a copy, so the caller's text stays as it was; bytes outside A to Z pass through
// unchanged.
std::string lowerText(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Gives 0 to 15, or -1 for anything else. 0 is a valid digit, so callers must test for >= 0 and
// not for truth.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '%' is left out on purpose: parsePeerUri takes it only at the head of a two-digit escape. ':',
// '@', ';' and '?' are missing too, since they part a URI's pieces. The cast matters because
// isalnum is undefined for negative char values.
bool userChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("-_.!~*'()&=+$,/").find(c) != std::string_view::npos;
}

namespace {

// RFC 1123 host names: letters, digits and hyphens in dot-separated labels;
// a last label of digits only is an IPv4 address gone wrong, not a name.
bool hostName(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    // One closing dot, as in "pbx.example.", is allowed. A lone "." becomes empty here and then
    // fails as an empty label.
    if (s.back() == '.') s.remove_suffix(1);
    std::size_t start = 0;
    std::string_view last;
    // start may equal the size, so a name that still ends in a dot yields an empty last label and
    // is refused.
    while (start <= s.size()) {
        const auto dot = s.find('.', start);
        const std::string_view label = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        }
        last = label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return last.find_first_not_of("0123456789") != std::string_view::npos;
}

// Splits HOST[:PORT], checks both and returns an empty string on success, else a sentence that
// begins with what. out and portGiven are written only on success. names says whether a host name
// will do or only a numeric address.
std::string parseHostPort(std::string_view text, std::uint16_t defaultPort, const std::string& what, bool names,
                          HostPort& out, bool& portGiven) {
    HostPort hp;
    std::string_view host;
    std::string_view port;
    bool hasPort = false;
    // Brackets settle where the address ends, since IPv6 has colons of its own: "[::1]:5070" gives
    // host "::1" and port "5070". The host is kept without brackets; hostText puts them back.
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return what + " '" + shown(text) + "' lacks the closing ']'";
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                return what + " has '" + shown(rest) + "' after its IPv6 address, where only :PORT may be";
            }
            port = rest.substr(1);
            // Set apart from port's content so that "[::1]:" with nothing after the colon is
            // refused and does not quietly get the default.
            hasPort = true;
        }
        in6_addr a6{};
        if (host.empty() || ::inet_pton(AF_INET6, std::string(host).c_str(), &a6) != 1) {
            return what + "'s host '" + shown(host) + "' is no IPv6 address";
        }
        hp.ipv6 = true;
    } else {
        // One colon parts host from port. A second one can only be bare IPv6, where the port could
        // not be told from the address: "::1" has colons at 0 and 1 and stops here.
        const auto colon = text.find(':');
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
            return what + " '" + shown(text) + "' holds an IPv6 address without brackets: write it as [::1]:5070";
        }
        host = text.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            hasPort = true;
        }
        in_addr a4{};
        if (host.empty()) return what + " names no host";
        // The numeric form is tried first; only what fails it can be a name, and then only if the
        // caller takes names.
        if (::inet_pton(AF_INET, std::string(host).c_str(), &a4) != 1) {
            if (!names) {
                return what + "'s host '" + shown(host) +
                       "' must be an IP address of this machine, as 127.0.0.1 or [::1]";
            }
            if (!hostName(host)) {
                return what + "'s host '" + shown(host) + "' is neither an IP address nor a host name";
            }
            hp.name = true;
        }
    }
    hp.host = hp.name ? lowerText(host) : std::string(host);
    hp.port = defaultPort;
    if (hasPort) {
        unsigned value = 0;
        // At most five digits keeps the value to 99999, well inside unsigned, before the range
        // test. A longer port is already marked bad, so whatever the loop sums up for it is not
        // used.
        bool ok = !port.empty() && port.size() <= 5;
        for (const char c : port) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (!ok || value == 0 || value > 65535) {
            return what + "'s port '" + shown(port) + "' must be a number from 1 to 65535";
        }
        hp.port = static_cast<std::uint16_t>(value);
    }
    portGiven = hasPort;
    out = std::move(hp);
    return {};
}

}  // namespace

// Cuts the text from left to right: scheme, user up to the first '@', host and port up to the
// first ';', then parameters. The result is built in a local and moved to out only at the end, so
// a refused URI leaves out untouched.
std::string parsePeerUri(std::string_view text, std::uint16_t defaultPort, PeerUri& out, const std::string& what) {
    const std::string safe = shown(text);
    // "sips:" fails too, as its fourth character is 's' and not ':'; TLS is asked for with
    // transport=tls.
    if (text.size() < 4 || !equalNoCase(text.substr(0, 4), "sip:")) {
        return what + " '" + safe + "' must start with sip:, as sip:200@127.0.0.1:5062";
    }
    std::string_view rest = text.substr(4);
    PeerUri uri;
    // Looked for in the whole rest, before the user is split off, so a '?' in the user is refused
    // here as well.
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        return what + "'s '" + shown(rest.substr(q)) + "' is a header part, which it may not have";
    }
    const auto at = rest.find('@');
    if (at != std::string_view::npos) {
        const std::string_view user = rest.substr(0, at);
        if (user.empty()) return what + " '" + safe + "' has an empty user before '@'";
        if (user.find(':') != std::string_view::npos) {
            return what + "'s user may not hold a password (':'); the password goes in the password file";
        }
        for (std::size_t i = 0; i < user.size(); ++i) {
            const char c = user[i];
            // A whole escape such as "%2B" is stepped over and stays encoded in the stored user. A
            // cut-off one such as "%2" falls to userChar, which refuses the '%'.
            if (c == '%' && i + 2 < user.size() && hexValue(user[i + 1]) >= 0 && hexValue(user[i + 2]) >= 0) {
                i += 2;
            } else if (!userChar(c)) {
                return what + "'s user '" + shown(user) + "' holds '" + shown(std::string_view(&user[i], 1)) +
                       "', which a SIP user may not";
            }
        }
        uri.user = std::string(user);
        rest = rest.substr(at + 1);
    }
    const auto semi = rest.find(';');
    const std::string_view hostport = rest.substr(0, semi);
    if (std::string why = parseHostPort(hostport, defaultPort, what, true, uri.at, uri.portGiven); !why.empty()) {
        return why;
    }
    std::string_view params = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    // semi does not change in the loop: it only decides whether there are parameters at all, and
    // the break after the last item ends it. A trailing ';' leaves an empty item, which is refused
    // as unknown.
    while (semi != std::string_view::npos) {
        const auto next = params.find(';');
        const std::string_view item = params.substr(0, next);
        const auto eq = item.find('=');
        const std::string_view name = item.substr(0, eq);
        const std::string value = eq == std::string_view::npos ? std::string() : lowerText(item.substr(eq + 1));
        if (!equalNoCase(name, "transport")) {
            return what + "'s parameter '" + shown(item) + "' is not known (only transport=udp, tcp or tls is)";
        }
        // A transport already stored means the parameter came twice, which is refused even if both
        // values agree.
        if ((value != "udp" && value != "tcp" && value != "tls") || !uri.transport.empty()) {
            return what + "'s '" + shown(item) + "' must be transport=udp, transport=tcp or transport=tls, once";
        }
        uri.transport = value;
        if (next == std::string_view::npos) break;
        params = params.substr(next + 1);
    }
    // Must follow the parameters, since the transport picks the port. A defaultPort of 0 asks for
    // this choice; any other default stands, even with tls.
    if (!uri.portGiven && defaultPort == 0) uri.at.port = uri.transport == "tls" ? kSipsPort : kSipPort;
    out = std::move(uri);
    return {};
}

// No names here: the host must be a numeric address. Whether the port was given is dropped, so the
// caller sees only the resulting port, which is defaultPort if none was written.
std::string parseListenAddress(std::string_view text, std::uint16_t defaultPort, HostPort& out) {
    bool given = false;
    return parseHostPort(text, defaultPort, "the address", false, out, given);
}

std::string hostText(const HostPort& at) { return at.ipv6 ? "[" + at.host + "]" : at.host; }

// The brackets from hostText keep the port apart from an IPv6 address: "::1" and 5070 give
// "[::1]:5070", which parseHostPort can read back.
std::string hostPortText(const HostPort& at) { return hostText(at) + ":" + std::to_string(at.port); }

// Outside input in a sentence: printable ASCII only, shortened.
std::string shown(std::string_view s) {
    std::string out;
    for (const char c : s.substr(0, 64)) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
    }
    return s.size() > 64 ? out + "..." : out;
}

}  // namespace qzbox::sip
