// SPDX-License-Identifier: Apache-2.0
// a=crypto values (RFC 4568) as offers and answers bring them: the forms
// taken, the forms refused with their reasons, and the choice among many;
// the offer's first media section; and what each SRTP setting does with an
// offer and with the answer to its own.

#include "SdesCrypto.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace qzbox::sip::sdes;
using namespace std::string_literals;

// RFC 4568's own example key: 30 bytes of key and salt.
constexpr const char* kRfcKey = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
// What kRfcKey decodes to, so that parse is checked against a result worked out apart from it. The
// 40 base64 characters make 30 bytes with no padding; the first group, WVNf, gives "YS_".
constexpr const char* kRfcKeyBytes = "YS___semctl () {\t220;}\n}\nunles";
// The bytes 0..29.
constexpr const char* kCountingKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

// Copies exactly kKeySaltBytes characters and never looks for the end of the text. The literal
// passed in must hold at least that many, as kRfcKeyBytes does with 30; a shorter one would be
// read past its end.
std::array<std::uint8_t, kKeySaltBytes> bytesOf(const char* text) {
    std::array<std::uint8_t, kKeySaltBytes> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(text[i]);
    return out;
}

// The decoded form of kCountingKey: iota fills 0, 1, 2 and so on up to 29. Each byte differs from
// its neighbours, so a shifted, swapped or cut key cannot compare equal.
std::array<std::uint8_t, kKeySaltBytes> counting() {
    std::array<std::uint8_t, kKeySaltBytes> out{};
    std::iota(out.begin(), out.end(), std::uint8_t{0});
    return out;
}

// One a=crypto value that parse must take, with the fields it must yield. The rows below fill it
// by position, so the order of the members matters.
struct Taken {
    std::string value;
    std::uint32_t tag;
    Suite suite;
    std::array<std::uint8_t, kKeySaltBytes> key;
};

// The rows sit on the edges of what is taken. 999999999 is the largest tag of nine digits, and
// "0001" reads as the number 1, so leading zeros do not survive. 2147483648 is 2^31 written out,
// the smallest lifetime accepted in either spelling. Lifetimes, WSH and KDR=0 leave no trace in
// the expected result: such a row expects the same tag, suite and key as the bare line.
TEST(SdesCrypto, FormsTakenGiveTagSuiteAndKey) {
    const std::string rfc = kRfcKey;
    const std::string counted = kCountingKey;
    // clang-format off
    const std::vector<Taken> cases{
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + rfc, 1, Suite::AesCm128HmacSha1_80, bytesOf(kRfcKeyBytes)},
        {"2 AES_CM_128_HMAC_SHA1_32 inline:" + counted, 2, Suite::AesCm128HmacSha1_32, counting()},
        // Words of ABNF match in any case; any run of spaces and tabs.
        {"7 aes_cm_128_hmac_sha1_80\t INLINE:" + counted, 7, Suite::AesCm128HmacSha1_80, counting()},
        {"999999999 AES_CM_128_HMAC_SHA1_80 inline:" + counted, 999999999, Suite::AesCm128HmacSha1_80, counting()},
        {"0001 AES_CM_128_HMAC_SHA1_80 inline:" + counted, 1, Suite::AesCm128HmacSha1_80, counting()},
        // Lifetimes no call outlives, and session parameters that change
        // nothing on the wire.
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + counted + "|2^31", 1, Suite::AesCm128HmacSha1_80, counting()},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + counted + "|2^48", 1, Suite::AesCm128HmacSha1_80, counting()},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + counted + "|2147483648", 1, Suite::AesCm128HmacSha1_80, counting()},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + counted + " WSH=64 KDR=0", 1, Suite::AesCm128HmacSha1_80, counting()},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + counted + "  ", 1, Suite::AesCm128HmacSha1_80, counting()},
    };
    // clang-format on
    for (const auto& c : cases) {
        // All rows share the same expectations, so the trace is what tells which value failed.
        SCOPED_TRACE(c.value);
        std::string why;
        const auto got = parse(c.value, why);
        // ASSERT and not EXPECT, because the lines below dereference got. A refusal here ends the
        // whole test, and later rows do not run.
        ASSERT_TRUE(got) << why;
        EXPECT_EQ(got->tag, c.tag);
        EXPECT_EQ(got->suite, c.suite);
        EXPECT_EQ(got->keySalt, c.key);
    }
}

// Some rows also fix which fault is named when a line has several: with "|2^20|1:4" the short
// lifetime is reported, not the MKI. The keys of the wrong size decode to 29 and 46 bytes, and an
// empty key counts as a wrong size, not as bad base64. The row with a NUL gives std::string an
// explicit length, since a plain literal would end at that byte.
TEST(SdesCrypto, FormsRefusedSayWhyWithoutTheKey) {
    const std::string key = kCountingKey;
    // Stops right after "inline:", so a row can append a whole key, a damaged one or nothing at
    // all.
    const std::string line = "1 AES_CM_128_HMAC_SHA1_80 inline:";
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "a=crypto needs a tag, a suite and a key"},
        {"1 AES_CM_128_HMAC_SHA1_80", "a=crypto needs a tag, a suite and a key"},
        {"x AES_CM_128_HMAC_SHA1_80 inline:" + key, "the tag must be 1 to 9 digits"},
        {"-1 AES_CM_128_HMAC_SHA1_80 inline:" + key, "the tag must be 1 to 9 digits"},
        {"1000000000 AES_CM_128_HMAC_SHA1_80 inline:" + key, "the tag must be 1 to 9 digits"},
        {std::string(100000, '9') + " AES_CM_128_HMAC_SHA1_80 inline:" + key, "the tag must be 1 to 9 digits"},
        {"1 AES_256_CM_HMAC_SHA1_80 inline:" + key,
         "the suite is not supported (only AES_CM_128_HMAC_SHA1_80 and AES_CM_128_HMAC_SHA1_32)"},
        {"1 F8_128_HMAC_SHA1_80 inline:" + key,
         "the suite is not supported (only AES_CM_128_HMAC_SHA1_80 and AES_CM_128_HMAC_SHA1_32)"},
        {"1 AES_CM_128_HMAC_SHA1_8 inline:" + key,
         "the suite is not supported (only AES_CM_128_HMAC_SHA1_80 and AES_CM_128_HMAC_SHA1_32)"},
        {"1 AES_CM_128_HMAC_SHA1_80 " + key, "the key must be given inline"},
        {"1 AES_CM_128_HMAC_SHA1_80 uri:" + key, "the key must be given inline"},
        {line + key + ";inline:" + key, "more than one key (MKI) is not supported"},
        {line + key + "|2^20|1:4", "a key lifetime under 2^31 packets is not supported (no re-keying)"},
        {line + key + "|1:4", "a key with an MKI is not supported"},
        {line + key + "|2^31|1:4", "a key with an MKI is not supported"},
        {line + key + "|2^31|2^31", "the key has two lifetimes"},
        {line + key + "|2^31|1:4|x", "the key has more fields than a lifetime and an MKI"},
        {line + key + "|2^49", "the key's lifetime is longer than SRTP allows"},
        {line + key + "|2^x", "the key's lifetime is malformed"},
        {line + key + "|2^100", "the key's lifetime is malformed"},
        {line + key + "|0", "the key's lifetime is zero"},
        {line + key + "|1000", "a key lifetime under 2^31 packets is not supported (no re-keying)"},
        {line + key + "|" + std::string(40, '9'), "the key's lifetime is malformed or too long"},
        {line + key + "|", "the key's lifetime is malformed or too long"},
        // Keys of the wrong size, or no base64.
        {line + "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxw=", "the key and salt must be 30 bytes for this suite"},
        {line + "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLQ==",
         "the key and salt must be 30 bytes for this suite"},
        {line, "the key and salt must be 30 bytes for this suite"},
        {line + "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGx*d", "the key is not base64"},
        {line + key + "A", "the key is not base64"},
        {line + key + "=", "the key is not base64"},
        {line + "====" + key, "the key is not base64"},
        // What follows the key.
        {line + key + " UNENCRYPTED_SRTP", "session parameters other than WSH and KDR=0 are not supported"},
        {line + key + " UNAUTHENTICATED_SRTP", "session parameters other than WSH and KDR=0 are not supported"},
        {line + key + " KDR=24", "session parameters other than WSH and KDR=0 are not supported"},
        {line + key + " WSH=", "session parameters other than WSH and KDR=0 are not supported"},
        {line + key + " garbage", "session parameters other than WSH and KDR=0 are not supported"},
        {line + key + std::string("\0", 1), "a=crypto holds bytes that are no printable ASCII"},
        {line + key + "\r\nm=audio 1 RTP/AVP 0", "a=crypto holds bytes that are no printable ASCII"},
        {line + key + " \xc3\xa9", "a=crypto holds bytes that are no printable ASCII"},
    };
    // clang-format on
    for (const auto& [value, reason] : cases) {
        // Cut to 120 characters because one row has a tag of 100000 digits, which would flood the
        // output of a failure.
        SCOPED_TRACE(value.substr(0, 120));
        std::string why;
        EXPECT_FALSE(parse(value, why));
        // The reasons are compared word for word, so rewording one in the parser means changing it
        // here too.
        EXPECT_EQ(why, reason);
        // A reason must not quote the key it refuses, as it may end up where keys must not be. The
        // first eight characters, "AAECAwQF", also begin the damaged and wrongly sized keys in the
        // table, so those rows are covered as well.
        EXPECT_EQ(why.find(key.substr(0, 8)), std::string::npos);
    }
}

// Checks the written text itself first, then that parse undoes format. The literal comparisons are
// needed too: a round trip alone would still pass if both sides changed in the same way.
TEST(SdesCrypto, FormattedLinesReadBackAsWritten) {
    Crypto c;
    c.tag = 1;
    c.suite = Suite::AesCm128HmacSha1_80;
    c.keySalt = counting();
    // The whole line is compared, so format must add no lifetime, session parameter or trailing
    // space.
    EXPECT_EQ(format(c), std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + kCountingKey);
    c.tag = 999999999;
    c.suite = Suite::AesCm128HmacSha1_32;
    c.keySalt = bytesOf(kRfcKeyBytes);
    EXPECT_EQ(format(c), std::string("999999999 AES_CM_128_HMAC_SHA1_32 inline:") + kRfcKey);
    // Every byte value in every position survives the round trip.
    for (int start = 0; start < 256; start += 7) {
        // The cast keeps the low eight bits: start 7 and i 10 give 7 + 370 = 377, stored as 121.
        // As 37 is odd, the 30 positions of one round all get different values, and bytes above
        // 127 and zeros occur among them.
        for (std::size_t i = 0; i < c.keySalt.size(); ++i) c.keySalt[i] = static_cast<std::uint8_t>(start + i * 37);
        std::string why;
        const auto back = parse(format(c), why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(back->keySalt, c.keySalt);
        EXPECT_EQ(back->tag, c.tag);
        EXPECT_EQ(back->suite, c.suite);
    }
}

// The order of the offer decides, not the strength of the suite: a _32 line placed first wins over
// a _80 line after it. Lines that cannot be used are passed over, as in the third row, where tag 3
// is taken. If none is left, the reason expected is that of the first line: the short lifetime,
// not the unsupported suite of the second. An empty list has a reason of its own.
TEST(SdesCrypto, TheFirstUsableOfferedLineIsChosen) {
    const std::string key = kCountingKey;
    struct Case {
        std::vector<std::string> offered;
        std::uint32_t tag;  // 0: none chosen
        // Not compared when tag is 0; those rows only fill the place.
        Suite suite;
        std::string why;
    };
    // clang-format off
    const std::vector<Case> cases{
        {{"1 AES_CM_128_HMAC_SHA1_80 inline:" + key, "2 AES_CM_128_HMAC_SHA1_32 inline:" + key}, 1,
         Suite::AesCm128HmacSha1_80, ""},
        {{"1 AES_CM_128_HMAC_SHA1_32 inline:" + key, "2 AES_CM_128_HMAC_SHA1_80 inline:" + key}, 1,
         Suite::AesCm128HmacSha1_32, ""},
        {{"1 AES_256_CM_HMAC_SHA1_80 inline:" + key + key, "2 AEAD_AES_128_GCM inline:" + key,
          "3 AES_CM_128_HMAC_SHA1_32 inline:" + key},
         3, Suite::AesCm128HmacSha1_32, ""},
        {{"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:4", "2 AES_256_CM_HMAC_SHA1_80 inline:" + key}, 0,
         Suite::AesCm128HmacSha1_80, "a key lifetime under 2^31 packets is not supported (no re-keying)"},
        {{}, 0, Suite::AesCm128HmacSha1_80, "no a=crypto line"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // front() on an empty vector is undefined, and one row offers no lines at all.
        SCOPED_TRACE(c.offered.empty() ? std::string("none") : c.offered.front());
        std::string why;
        const auto got = choose(c.offered, why);
        // The reason is compared only when nothing was chosen. What why holds after a success is
        // left open, as lines may have been refused before the one taken.
        if (c.tag == 0) {
            EXPECT_FALSE(got);
            EXPECT_EQ(why, c.why);
        } else {
            ASSERT_TRUE(got) << why;
            EXPECT_EQ(got->tag, c.tag);
            EXPECT_EQ(got->suite, c.suite);
            // The usable lines all carry the same key, so this shows that it was decoded; the tag
            // shows which line it came from.
            EXPECT_EQ(got->keySalt, counting());
        }
    }
}

// Lines end in CRLF or in LF alone, and the last may have no ending. The profile is the third word
// of the m= line, and stays empty if that word or the m= line is absent. The crypto values are
// gathered in order up to the next m= line, without being judged: "a=crypto:" yields one empty
// string, and NUL bytes are kept for parse to refuse. The s suffix on the last row keeps those
// NULs in the expected strings.
TEST(SdesCrypto, TheFirstMediaSectionsProfileAndKeys) {
    struct Case {
        std::string sdp;
        std::string profile;
        std::vector<std::string> crypto;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"v=0\r\nc=IN IP4 h\r\nm=audio 4000 RTP/SAVP 0 8\r\na=crypto:1 A inline:x\r\na=rtpmap:0 PCMU/8000\r\n"
         "a=crypto:2 B inline:y\r\n",
         "RTP/SAVP", {"1 A inline:x", "2 B inline:y"}},
        // A session-level a=crypto is none of the media's; the second
        // section's are not the first's.
        {"v=0\na=crypto:9 S inline:s\nm=audio 4000 RTP/AVP 0\na=crypto:1 A inline:x\nm=video 4002 RTP/SAVP 96\n"
         "a=crypto:3 V inline:v\n",
         "RTP/AVP", {"1 A inline:x"}},
        {"m=audio 4000 UDP/TLS/RTP/SAVPF 111", "UDP/TLS/RTP/SAVPF", {}},
        {"v=0\r\ns=-\r\n", "", {}},
        {"m=audio 4000", "", {}},
        {"m=audio", "", {}},
        {"", "", {}},
        {"a=crypto:1 A inline:x\r\n", "", {}},
        {"m=audio 4000 RTP/AVP\r\na=crypto:\r\n", "RTP/AVP", {""}},
        {"m=audio 1 RTP/SAVP 0\0\na=crypto:1 X\0Y\n"s, "RTP/SAVP", {"1 X\0Y"s}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sdp.substr(0, 60));
        const MediaOffer m = firstMedia(c.sdp);
        EXPECT_EQ(m.profile, c.profile);
        EXPECT_EQ(m.crypto, c.crypto);
    }
}

// With RTP/SAVP, a refusal follows whenever no key can be used, and under Off even when one can.
// With RTP/AVP, Offer takes a usable key and otherwise goes on in plain, while Require refuses
// even with a good key. Require also refuses an empty profile.
TEST(SdesCrypto, EachSettingAnswersOffersAsItShould) {
    using Srtp = qzbox::sip::LineSettings::Srtp;
    // The three lines share one key but have tags 4, 5 and 6, so the tag in the decision tells
    // which line was taken.
    const std::string good80 = std::string("4 AES_CM_128_HMAC_SHA1_80 inline:") + kCountingKey;
    const std::string good32 = std::string("5 AES_CM_128_HMAC_SHA1_32 inline:") + kCountingKey;
    const std::string bad = "6 AES_256_CM_HMAC_SHA1_80 inline:" + std::string(kCountingKey);
    struct Case {
        Srtp mode;
        // Filled by position in the rows: the profile first, then the crypto values.
        MediaOffer offer;
        bool refused;
        std::uint32_t tag;  // of the key taken; 0: plain
    };
    // clang-format off
    const std::vector<Case> cases{
        {Srtp::Off, {"RTP/AVP", {}}, false, 0},
        {Srtp::Off, {"RTP/AVP", {good80}}, false, 0},
        {Srtp::Off, {"RTP/SAVP", {good80}}, true, 0},
        {Srtp::Off, {"RTP/SAVPF", {good80}}, false, 0},
        {Srtp::Offer, {"RTP/AVP", {}}, false, 0},
        {Srtp::Offer, {"RTP/AVP", {good80}}, false, 4},
        {Srtp::Offer, {"RTP/AVP", {bad}}, false, 0},
        {Srtp::Offer, {"RTP/SAVP", {bad, good32}}, false, 5},
        {Srtp::Offer, {"RTP/SAVP", {bad}}, true, 0},
        {Srtp::Offer, {"RTP/SAVP", {}}, true, 0},
        {Srtp::Offer, {"UDP/TLS/RTP/SAVPF", {good80}}, false, 0},
        {Srtp::Require, {"RTP/SAVP", {good80}}, false, 4},
        {Srtp::Require, {"RTP/SAVP", {good32, good80}}, false, 5},
        {Srtp::Require, {"RTP/SAVP", {}}, true, 0},
        {Srtp::Require, {"RTP/SAVP", {bad}}, true, 0},
        {Srtp::Require, {"RTP/AVP", {good80}}, true, 0},
        {Srtp::Require, {"RTP/AVP", {}}, true, 0},
        {Srtp::Require, {"", {good80}}, true, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The mode appears as its underlying number, and only the count of keys is printed, not
        // the lines.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " " + c.offer.profile + " with " +
                     std::to_string(c.offer.crypto.size()) + " keys");
        const Decision d = answerOffer(c.mode, c.offer);
        EXPECT_EQ(d.refused, c.refused) << d.why;
        // Any text will do as the reason here; the exact wording is tested with parse and choose.
        if (c.refused) {
            EXPECT_FALSE(d.why.empty());
        }
        // No key reads as 0, which works because none of the lines offered has tag 0. One
        // comparison thus catches a missing key, an unwanted key and the wrong line.
        EXPECT_EQ(d.crypto ? d.crypto->tag : 0u, c.tag);
        if (d.crypto) {
            EXPECT_EQ(d.crypto->keySalt, counting());
        }
    }
}

// An empty answer means plain media under Offer but a refusal under Require. Under Offer, a key
// line with another tag, another suite or a key of only three bytes ("AAEC") is refused and does
// not fall back to plain. Under Off a key in the answer is ignored. In the last row the unreadable
// "x" is passed over and the good line after it is taken.
TEST(SdesCrypto, AnAnswerMustBringBackTheOfferedTagAndSuite) {
    using Srtp = qzbox::sip::LineSettings::Srtp;
    // Our own offered line. Its key is not set, since the rows turn on tag and suite, and the key
    // expected back is the one in the answer.
    Crypto mine;
    mine.tag = 1;
    mine.suite = Suite::AesCm128HmacSha1_80;
    const std::string key = kCountingKey;
    struct Case {
        Srtp mode;
        std::vector<std::string> answered;
        bool refused;
        // Whether a key must come back. With refused this gives three outcomes: plain, encrypted,
        // or refused without a key.
        bool encrypted;
    };
    // clang-format off
    const std::vector<Case> cases{
        {Srtp::Off, {}, false, false},
        {Srtp::Off, {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key}, false, false},
        {Srtp::Offer, {}, false, false},
        {Srtp::Offer, {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key}, false, true},
        {Srtp::Offer, {"2 AES_CM_128_HMAC_SHA1_80 inline:" + key}, true, false},
        {Srtp::Offer, {"1 AES_CM_128_HMAC_SHA1_32 inline:" + key}, true, false},
        {Srtp::Offer, {"1 AES_CM_128_HMAC_SHA1_80 inline:AAEC"}, true, false},
        {Srtp::Require, {}, true, false},
        {Srtp::Require, {"x", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key}, false, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The last line is shown because in the row with two it is the telling one; the check for
        // empty guards back().
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " " +
                     (c.answered.empty() ? std::string("none") : c.answered.back()));
        const Decision d = takeAnswer(c.mode, mine, c.answered);
        EXPECT_EQ(d.refused, c.refused) << d.why;
        EXPECT_EQ(d.crypto.has_value(), c.encrypted);
        if (d.crypto) {
            // The key handed back must be the answerer's, decoded from its line, and not the one
            // in mine.
            EXPECT_EQ(d.crypto->keySalt, counting());
        }
    }
}

}  // namespace
