// SPDX-License-Identifier: Apache-2.0
#pragma once
// SDP security descriptions for SRTP (RFC 4568): one a=crypto attribute's
// value read and written, and the choice among an offer's. Only what the
// line's SRTP does is taken: AES_CM_128_HMAC_SHA1_80 and _32, one inline
// key with its salt, no MKI, no key lifetime a call could run out, no
// session parameter that changes the packets. Pure: no network, no clock,
// no random source (the caller makes its keys).

#include "LineSettings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox::sip::sdes {

enum class Suite : std::uint8_t { AesCm128HmacSha1_80, AesCm128HmacSha1_32 };

// A 128-bit master key followed by its 112-bit salt.
inline constexpr std::size_t kKeySaltBytes = 30;
// RFC 4568's tag is at most 9 digits.
inline constexpr std::uint32_t kMaxTag = 999'999'999;

struct Crypto {
    std::uint32_t tag = 1;
    Suite suite = Suite::AesCm128HmacSha1_80;
    std::array<std::uint8_t, kKeySaltBytes> keySalt{};
};

// The suite's name as RFC 4568 writes it.
const char* suiteName(Suite suite);

// The value of one a=crypto attribute (what follows "a=crypto:"), as
// "TAG SUITE inline:KEYSALT[|LIFETIME][|MKI:LENGTH] [SESSION-PARAMS]".
// nullopt with why when it is malformed or asks for what the line does not
// do. why never holds any of the key.
std::optional<Crypto> parse(std::string_view value, std::string& why);

// "TAG SUITE inline:KEYSALT", for a=crypto.
std::string format(const Crypto& crypto);

// Answering: of the offer's a=crypto values, the first the line can use
// (the offerer lists them in its order of preference); nullopt with why
// the first was not taken (or that there were none).
std::optional<Crypto> choose(std::span<const std::string> offered, std::string& why);

// An SDP body's first media section (the one the line's audio takes): its
// profile ("RTP/AVP", "RTP/SAVP", ...; empty when there is none) and its
// a=crypto values.
struct MediaOffer {
    std::string profile;
    std::vector<std::string> crypto;
};
MediaOffer firstMedia(std::string_view sdp);

// What the line does with an offer or an answer: refuse it (why says
// what), or take it, encrypted with crypto (the far end's key) or plain.
struct Decision {
    bool refused = false;
    std::optional<Crypto> crypto;
    std::string why;
};
// Answering an offer, by the line's setting: off refuses RTP/SAVP and
// ignores keys; offer takes RTP/SAVP with a usable key, and RTP/AVP with one
// (encrypted) or without (plain); require takes RTP/SAVP with a usable key
// only. Other profiles are left to the media (plain, as before SRTP).
Decision answerOffer(LineSettings::Srtp mode, const MediaOffer& offer);
// The answer to the line's own offer of key: with offer or require, the
// answer's key must be for key's tag and suite; require needs one.
Decision takeAnswer(LineSettings::Srtp mode, const Crypto& key, std::span<const std::string> answered);

}  // namespace qzbox::sip::sdes
