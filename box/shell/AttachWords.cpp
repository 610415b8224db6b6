// SPDX-License-Identifier: Apache-2.0
#include "AttachWords.h"

#include <array>
#include <cctype>
#include <functional>

namespace qzbox::attach {

using protocol::ValueError;
using sip::equalNoCase;
using sip::shown;
using sip::userChar;

// ---------------------------------------------------------------- words

namespace {

// A NAME=VALUE word: its name, and what its value sets (or why not).
struct Named {
    // Includes the '=', and is matched exactly, case too.
    std::string_view prefix;
    // Throws ValueError for a value it refuses. It never gets an empty one from parseWords(),
    // which calls needValue() first.
    std::function<void(std::string_view value, Settings& s)> take;
};

void needValue(std::string_view prefix, std::string_view value) {
    if (value.empty()) throw ValueError(std::string(prefix) + " needs a value");
}

// A file's path: any text but empty (the box opens it with care; qzline
// makes it absolute).
auto file(std::string Settings::*field) {
    // Only a pointer to the member is captured, so one function serves the four path settings, on
    // whichever Settings it is given.
    return [field](std::string_view value, Settings& s) { s.*field = std::string(value); };
}

const std::array<Named, 10>& namedWords() {
    // Built on the first call and then shared. A word's position here is its index in
    // parseWords()'s seen, which has room for these ten and two more: a new word needs both sizes
    // raised.
    static const std::array<Named, 10> table{{
        {"cid=", [](std::string_view v, Settings& s) { s.callerId = protocol::standard(v); }},
        {"ring=",
         [](std::string_view v, Settings& s) {
             // Split at the first slash: 1000/4000 gives 1000 on and 4000 off, and any further
             // slash goes to cadenceOffMs().
             const auto slash = v.find('/');
             if (slash == std::string_view::npos) throw ValueError("ring= takes ON_MS/OFF_MS, as ring=1000/4000");
             s.ringOnMs = protocol::cadenceOnMs(v.substr(0, slash));
             s.ringOffMs = protocol::cadenceOffMs(v.substr(slash + 1));
         }},
        {"password-file=", file(&Settings::passwordFile)},
        {"profile=", [](std::string_view v, Settings& s) { s.profile = protocol::lineProfile(v); }},
        {"proxy=",
         [](std::string_view v, Settings& s) {
             // Parsed only to be checked: an empty string means it was accepted, and the text is
             // stored as given.
             PeerUri uri;
             if (std::string why = parsePeerUri(v, 0, uri, "the proxy"); !why.empty()) throw ValueError(why);
             if (!uri.user.empty()) throw ValueError("the proxy names a host, not a user: sip:HOST[:PORT]");
             s.proxy = std::string(v);
         }},
        {"auth-user=",
         [](std::string_view v, Settings& s) {
             for (const char c : v) {
                 // The two extra characters are let through here even where userChar() refuses
                 // them.
                 if (!userChar(c) && c != '@' && c != '%') {
                     throw ValueError("the auth-user '" + shown(v) + "' holds '" + shown(std::string_view(&c, 1)) +
                                      "', which a SIP user may not");
                 }
             }
             s.authUser = std::string(v);
         }},
        {"tls-cert=", file(&Settings::tlsCertificate)},
        {"tls-key=", file(&Settings::tlsKey)},
        {"tls-ca=", file(&Settings::tlsCa)},
        {"srtp=",
         [](std::string_view v, Settings& s) {
             if (v == "off")
                 s.srtp = Srtp::Off;
             else if (v == "offer")
                 s.srtp = Srtp::Offer;
             else if (v == "require")
                 s.srtp = Srtp::Require;
             else
                 throw ValueError("srtp= must be off, offer or require, not '" + shown(v) + "'");
         }},
    }};
    return table;
}

}  // namespace

// These four are the words that use file() in the table, and the two lists have to agree. The view
// returned points at a literal, not into word, so it may outlive it; an empty one means that no
// prefix matched.
std::string_view filePrefix(std::string_view word) {
    for (const std::string_view p : {"password-file=", "tls-cert=", "tls-key=", "tls-ca="}) {
        if (word.substr(0, p.size()) == p) return p;
    }
    return {};
}

// Words may come in any order, each kind once at most. The first one refused throws, so a caller
// gets complete Settings or none. Rules that join two words wait until all are read.
Settings parseWords(const std::vector<std::string>& words) {
    Settings s;
    const auto& table = namedWords();
    std::array<bool, 12> seen{};  // the table's words, then ADDRESS and PEER
    for (const std::string& word : words) {
        // This is the address's slot, 10, unless a branch below picks another; in the NAME=VALUE
        // branch it also means that no prefix matched.
        std::size_t which = table.size();
        // Caught here, as it would otherwise be taken for an address or, with an '=' in it, for an
        // unknown NAME=VALUE word.
        if (equalNoCase(std::string_view(word).substr(0, 5), "sips:")) {
            throw ValueError("the peer '" + shown(word) + "' is written sip:USER@HOST;transport=tls for TLS");
        }
        // Tested before the '=' search, because a peer such as sip:USER@HOST;transport=tls holds
        // one.
        if (word.substr(0, 4) == "sip:" || equalNoCase(std::string_view(word).substr(0, 4), "sip:")) {
            which = table.size() + 1;
            if (seen[which]) throw ValueError("attach takes one peer, not also '" + shown(word) + "'");
            PeerUri uri;
            if (std::string why = parsePeerUri(word, 0, uri); !why.empty()) throw ValueError(why);
            s.peer = word;
        } else if (const auto eq = word.find('='); eq != std::string::npos) {
            // Cut after the first '=', so a value may hold more of them.
            const std::string_view prefix = std::string_view(word).substr(0, eq + 1);
            for (std::size_t k = 0; k < table.size(); ++k) {
                if (table[k].prefix == prefix) which = k;
            }
            if (which == table.size()) {
                throw ValueError("attach does not know '" + shown(word) +
                                 "' (it takes ADDRESS, sip:PEER, cid=, ring=, password-file=, profile=, proxy=, "
                                 "auth-user=, tls-cert=, tls-key=, tls-ca=, srtp=)");
            }
            // Looked at before the value, so a second cid= is reported as a repeat even when
            // empty.
            if (seen[which])
                throw ValueError("attach takes " + std::string(prefix) + " once, not also '" + shown(word) + "'");
            const std::string_view value = std::string_view(word).substr(eq + 1);
            needValue(prefix, value);
            table[which].take(value, s);
        } else {
            if (seen[which]) throw ValueError("attach takes one address, not also '" + shown(word) + "'");
            HostPort at;
            if (std::string why = parseListenAddress(word, kSipPort, at); !why.empty()) throw ValueError(why);
            s.address = word;
        }
        seen[which] = true;
    }
    // True when just one of the two is set.
    if (s.tlsCertificate.empty() != s.tlsKey.empty()) {
        throw ValueError("listening on TLS takes both tls-cert= and tls-key=");
    }
    if (!s.authUser.empty() && s.passwordFile.empty()) {
        throw ValueError("auth-user= is the name a password goes with: it needs password-file=");
    }
    return s;
}

}  // namespace qzbox::attach
