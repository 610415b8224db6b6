// SPDX-License-Identifier: Apache-2.0
#include "SdesCrypto.h"

#include <algorithm>
#include <vector>

namespace qzbox::sip::sdes {
namespace {

// Reads and writes the value of an a=crypto attribute and decides from it whether a call's media
// runs encrypted, plain or not at all. parse() turns one value into a Crypto or a reason, and
// choose() runs it over an offer's values until one is usable. answerOffer() and takeAnswer()
// weigh that result against the line's setting and give a Decision; firstMedia() cuts from an SDP
// body the MediaOffer that answerOffer() takes. Nothing is kept between calls. Reasons are put
// together from fixed texts, so no part of a key gets into them.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A lifetime below this many packets could end within a call (at 50 packets
// a second, 2^31 is over a year), and the line does not re-key.
constexpr int kMinLifetimeLog2 = 31;
// RFC 3711's limit for SRTP with these suites.
constexpr int kMaxLifetimeLog2 = 48;

struct SuiteName {
    Suite suite;
    std::string_view name;
};
// Read in both directions, by suiteName() and by parse(). A suite added here also passes through
// parse()'s single length check, so its key and salt would have to fill kKeySaltBytes too.
constexpr SuiteName kSuites[] = {
    {Suite::AesCm128HmacSha1_80, "AES_CM_128_HMAC_SHA1_80"},
    {Suite::AesCm128HmacSha1_32, "AES_CM_128_HMAC_SHA1_32"},
};

bool isWsp(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Empty text is no number. Callers rely on that, and on a length limit of their own, before
// std::stoi and its kin, which throw on empty or overflowing text.
bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

// ABNF's quoted strings match in any case.
bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// -1 marks a byte outside the alphabet. '=' is one of them, so padding in the middle of a text, or
// a third '=' at its end, fails the decode.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 with or without its padding; nullopt on any other byte.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view in) {
    std::size_t pad = 0;
    while (pad < 2 && !in.empty() && in.back() == '=') {
        in.remove_suffix(1);
        ++pad;
    }
    // One character over a multiple of four carries 6 bits, too few for a byte. Padding, when
    // present, must complete the group of four: "QUI=" passes (3 + 1), "QQ=" does not (2 + 1).
    if (in.size() % 4 == 1 || (pad > 0 && (in.size() + pad) % 4 != 0)) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(in.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : in) {
        const int v = base64Value(c);
        if (v < 0) return std::nullopt;
        // Bits already written out stay in acc and fall off its top in time; the cast to 8 bits
        // below drops those still there. At most 12 bits are waiting at once, so 32 are enough.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

std::string base64Encode(std::span<const std::uint8_t> in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
    }
    if (i < in.size()) {
        // One or two bytes are left. The single byte 0x41 becomes 0x410000, whose first two groups
        // of six bits are both 16, giving "QQ=="; a second byte would fill the third character. A
        // 30-byte key and salt never gets here: it is exactly 40 characters.
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (i + 1 < in.size()) v |= std::uint32_t{in[i + 1]} << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// RFC 4568's lifetime: a number of packets, or "2^N". Only ones no call
// outlives are taken.
bool lifetimeTaken(std::string_view s, std::string& why) {
    int log2 = 0;
    if (s.starts_with("2^")) {
        const std::string_view n = s.substr(2);
        // Two digits at most keep std::stoi in range; the limits further down judge the number
        // itself.
        if (!allDigits(n) || n.size() > 2) {
            why = "the key's lifetime is malformed";
            return false;
        }
        log2 = std::stoi(std::string(n));
    } else {
        // More than 15 digits is past 2^48 already.
        if (!allDigits(s) || s.size() > 15) {
            why = "the key's lifetime is malformed or too long";
            return false;
        }
        std::uint64_t v = std::stoull(std::string(s));
        // Zero has no highest set bit, so the search below would run past bit 0 and shift by a
        // negative count.
        if (v == 0) {
            why = "the key's lifetime is zero";
            return false;
        }
        // Rounds down to a power of two: 3000000000 gives 31 and is taken, 2147483647 gives 30 and
        // is refused as too short.
        log2 = 63;
        while ((v >> log2) == 0) --log2;  // v >= 2^log2
    }
    if (log2 > kMaxLifetimeLog2) {
        why = "the key's lifetime is longer than SRTP allows";
        return false;
    }
    if (log2 < kMinLifetimeLog2) {
        why = "a key lifetime under 2^31 packets is not supported (no re-keying)";
        return false;
    }
    return true;
}

}  // namespace

// data() may serve as a C string because the names in kSuites are literals and end in a zero byte.
const char* suiteName(Suite suite) {
    for (const auto& s : kSuites) {
        if (s.suite == suite) return s.name.data();
    }
    return "";
}

// Splits value at blanks into views of it, then checks tag, suite, key and session parameters in
// that order. The first failure sets why and ends the parse; success leaves why as it was, so
// callers must look at the result and not at the text.
std::optional<Crypto> parse(std::string_view value, std::string& why) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && isWsp(value[at])) ++at;
        const std::size_t begin = at;
        while (at < value.size() && !isWsp(value[at])) ++at;
        if (at > begin) words.push_back(value.substr(begin, at - begin));
    }
    if (words.size() < 3) {
        why = "a=crypto needs a tag, a suite and a key";
        return std::nullopt;
    }
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up are negative; the cast makes them compare as
        // large values, so that they are refused as well.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u >= 0x7F) {
            why = "a=crypto holds bytes that are no printable ASCII";
            return std::nullopt;
        }
    }
    Crypto c;
    if (!allDigits(words[0]) || words[0].size() > 9) {
        why = "the tag must be 1 to 9 digits";
        return std::nullopt;
    }
    c.tag = static_cast<std::uint32_t>(std::stoul(std::string(words[0])));
    const auto suite = std::find_if(std::begin(kSuites), std::end(kSuites),
                                    [&](const SuiteName& s) { return sameWord(s.name, words[1]); });
    if (suite == std::end(kSuites)) {
        why = "the suite is not supported (only AES_CM_128_HMAC_SHA1_80 and AES_CM_128_HMAC_SHA1_32)";
        return std::nullopt;
    }
    c.suite = suite->suite;

    std::string_view keys = words[2];
    if (keys.find(';') != std::string_view::npos) {
        why = "more than one key (MKI) is not supported";
        return std::nullopt;
    }
    constexpr std::string_view kInline = "inline:";
    if (keys.size() < kInline.size() || !sameWord(keys.substr(0, kInline.size()), kInline)) {
        why = "the key must be given inline";
        return std::nullopt;
    }
    keys.remove_prefix(kInline.size());
    // "KEY|2^31" gives two fields. A bar with nothing after it gives an empty second field, which
    // lifetimeTaken() then refuses as malformed.
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const auto bar = keys.find('|', from);
        fields.push_back(keys.substr(from, bar == std::string_view::npos ? bar : bar - from));
        if (bar == std::string_view::npos) break;
        from = bar + 1;
    }
    if (fields.size() > 3) {
        why = "the key has more fields than a lifetime and an MKI";
        return std::nullopt;
    }
    // A colon tells an MKI from a lifetime. The third field is reached only when the second has
    // passed as a lifetime, so without a colon it must be another one.
    for (std::size_t i = 1; i < fields.size(); ++i) {
        if (fields[i].find(':') != std::string_view::npos) {
            why = "a key with an MKI is not supported";
            return std::nullopt;
        }
        if (i == 2) {
            why = "the key has two lifetimes";
            return std::nullopt;
        }
        if (!lifetimeTaken(fields[i], why)) return std::nullopt;
    }
    const auto bytes = base64Decode(fields[0]);
    if (!bytes) {
        why = "the key is not base64";
        return std::nullopt;
    }
    // Must come before the copy, as keySalt is an array of fixed size. 30 bytes are 16 of key and
    // 14 of salt.
    if (bytes->size() != kKeySaltBytes) {
        why = "the key and salt must be 30 bytes for this suite";
        return std::nullopt;
    }
    std::copy(bytes->begin(), bytes->end(), c.keySalt.begin());

    // An unknown parameter fails the whole value instead of being skipped: it might change the
    // packets, and the two ends would then no longer agree on them.
    for (std::size_t i = 3; i < words.size(); ++i) {
        const std::string_view p = words[i];
        // A window-size hint changes nothing on the wire; key derivation
        // once (KDR=0) is what is done anyway.
        if (p.size() > 4 && sameWord(p.substr(0, 4), "WSH=") && allDigits(p.substr(4)) && p.size() <= 14) continue;
        if (sameWord(p, "KDR=0")) continue;
        why = "session parameters other than WSH and KDR=0 are not supported";
        return std::nullopt;
    }
    return c;
}

// parse() reads the result back as long as the tag is no greater than kMaxTag; a tenth digit would
// fail its check.
std::string format(const Crypto& crypto) {
    return std::to_string(crypto.tag) + " " + suiteName(crypto.suite) + " inline:" + base64Encode(crypto.keySalt);
}

std::optional<Crypto> choose(std::span<const std::string> offered, std::string& why) {
    std::string first;
    for (const auto& value : offered) {
        std::string reason;
        if (auto c = parse(value, reason)) return c;
        // parse() gives a reason with each failure, so first is empty only until the first one and
        // keeps the reason for the value the offerer likes best.
        if (first.empty()) first = std::move(reason);
    }
    why = offered.empty() ? "no a=crypto line" : first;
    return std::nullopt;
}

// Lines ahead of the first "m=" are passed over and the second "m=" ends the reading, so keys of
// later sections are not mixed in. Lines may end in LF or CRLF, and the last may lack either.
MediaOffer firstMedia(std::string_view sdp) {
    MediaOffer out;
    bool inside = false;
    while (!sdp.empty()) {
        const auto nl = sdp.find('\n');
        std::string_view line = sdp.substr(0, nl);
        sdp = nl == std::string_view::npos ? std::string_view() : sdp.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("m=")) {
            if (inside) break;
            inside = true;
            // m=MEDIA PORT PROFILE FORMATS...
            std::size_t at = 2;
            // Steps over the media and the port. In "m=audio 4000 RTP/AVP 0" at goes from 2 to 8
            // to 13, where the profile begins; with too few fields it ends as npos and the profile
            // stays empty.
            for (int field = 0; field < 2 && at != std::string_view::npos; ++field) {
                at = line.find(' ', at);
                if (at != std::string_view::npos) ++at;
            }
            if (at != std::string_view::npos) out.profile = std::string(line.substr(at, line.find(' ', at) - at));
        } else if (inside && line.starts_with("a=crypto:")) {
            out.crypto.emplace_back(line.substr(9));
        }
    }
    return out;
}

Decision answerOffer(LineSettings::Srtp mode, const MediaOffer& offer) {
    using Srtp = LineSettings::Srtp;
    Decision d;
    const bool savp = offer.profile == "RTP/SAVP";
    if (mode == Srtp::Off) {
        if (savp) {
            d.refused = true;
            d.why = "the offer requires SRTP and the line's srtp is off";
        }
        return d;
    }
    if (mode == Srtp::Require && !savp) {
        d.refused = true;
        d.why = "the offer is not RTP/SAVP and the line requires SRTP";
        return d;
    }
    // Goes on in plain RTP: an RTP/AVP offer without keys, or a profile that is neither of the
    // two. Keys are looked at only past this point.
    if (!savp && (offer.profile != "RTP/AVP" || offer.crypto.empty())) return d;
    d.crypto = choose(offer.crypto, d.why);
    // An RTP/AVP offer whose keys are all unusable is not refused: the call goes on plain, with
    // why telling what was wrong with the first key.
    if (!d.crypto && savp) {
        d.refused = true;
        d.why = "no SRTP key the line can use: " + d.why;
    }
    return d;
}

Decision takeAnswer(LineSettings::Srtp mode, const Crypto& key, std::span<const std::string> answered) {
    Decision d;
    if (mode == LineSettings::Srtp::Off) return d;
    for (const auto& value : answered) {
        std::string reason;
        auto c = parse(value, reason);
        // The tag ties the answer to the key that was offered. A value that parses well but has
        // another tag or suite is passed over, and the search goes on.
        if (c && c->tag == key.tag && c->suite == key.suite) {
            d.crypto = c;
            return d;
        }
        if (d.why.empty()) d.why = c ? "the answer's key is not for the offered tag and suite" : reason;
    }
    // Keys that fit nothing offered are an answer gone wrong; none at all
    // is plain RTP, which only require refuses.
    if (!answered.empty() || mode == LineSettings::Srtp::Require) {
        d.refused = true;
        d.why = "no SRTP key the line can use in the answer" + (d.why.empty() ? std::string() : ": " + d.why);
    }
    return d;
}

}  // namespace qzbox::sip::sdes
