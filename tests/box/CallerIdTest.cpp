// SPDX-License-Identifier: Apache-2.0
#include "BoxCore.h"
#include "CidCodec.h"
#include "CodePage.h"
#include "TestSignals.h"

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>
#undef min
#undef max

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qzbox {
namespace {

// --- An independent transmitter: spandsp's adsi_tx driven directly ---

struct Field {
    // Zero makes adsi_add_field append the body with no type or length byte, which is how the SDMF
    // case strings its time and number together. With the DTMF standards it is the leading key,
    // such as 'A' or 'D'.
    std::uint8_t type;
    std::string body;
};

// Encodes the fields with spandsp, scales the result to levelDbm0 and returns it between 300 ms
// and 500 ms of silence. Because the sender is not the core's own, a mistake shared by the core's
// encoder and decoder cannot hide here.
std::vector<std::int16_t> transmit(int standard, std::uint8_t messageType, const std::vector<Field>& fields,
                                   double levelDbm0, bool corruptChecksum = false) {
    adsi_tx_state_t* tx = adsi_tx_init(nullptr, standard);
    std::uint8_t msg[256];
    // A length of -1 starts a new message. Each later call takes the length so far and returns the
    // new one, so len has to be threaded through the loop and on to adsi_tx_put_message.
    int len = adsi_add_field(tx, msg, -1, messageType, nullptr, 0);
    for (const auto& f : fields)
        len = adsi_add_field(tx, msg, len, f.type, reinterpret_cast<const std::uint8_t*>(f.body.data()),
                             static_cast<int>(f.body.size()));
    adsi_tx_put_message(tx, msg, len);
    // The checksum is added by adsi_tx_put_message as the last byte, so it can be spoiled only
    // after that call; a byte changed earlier would simply get a matching sum. The XOR with a
    // non-zero value guarantees a different byte.
    if (corruptChecksum) tx->msg[tx->msg_len - 1] ^= 0x5A;
    std::vector<std::int16_t> signal;
    std::int16_t buf[160];
    // adsi_tx returns 0 once the message is out. The cap of 80000 samples, 10 s at 8000 a second,
    // ends the loop should that not happen.
    for (int got; (got = adsi_tx(tx, buf, 160)) > 0 && signal.size() < 8000 * 10;)
        signal.insert(signal.end(), buf, buf + got);
    adsi_tx_free(tx);

    // Scale to the asked level, measured over the signal's active part.
    double energy = 0;
    // Zero samples are left out of the mean, so the pauses between DTMF digits do not count. Were
    // half the signal silent, a mean over all of it would read 3 dB low and the gain would come
    // out 3 dB too high.
    std::size_t active = 0;
    for (auto v : signal)
        if (v != 0) {
            energy += double(v) * v;
            ++active;
        }
    const double gain = test::rmsOfDbm0(levelDbm0) / std::sqrt(energy / double(active));
    std::vector<std::int16_t> out;
    test::appendSilence(out, 300);
    for (auto v : signal) out.push_back(static_cast<std::int16_t>(std::lround(v * gain)));
    test::appendSilence(out, 500);
    return out;
}

// Runs the box in steps of 800 samples, 100 ms each, and empties the line's queue after every
// step, so a message reported twice shows up as a second element. The caller arms the line first;
// ms is in effect rounded up to a whole 100.
std::vector<CallerId> receive(BoxCore& box, int line, int ms) {
    std::vector<CallerId> got;
    for (int t = 0; t < ms; t += 100) {
        box.advance(800);
        while (auto id = box.takeCid(line)) got.push_back(*id);
    }
    return got;
}

// The literals here are UTF-8, while names travel and are compared as CP936 bytes.
std::string cp936(const char* utf8) { return qztext::utf8ToCp936(utf8); }

struct Format {
    const char* name;
    int standard;
    std::uint8_t type;
    std::vector<Field> fields;
    CallerId expected;  // an empty time: the box's clock
};

// Other tests pick the SDMF case as element 0 and the MDMF case as element 1, so new formats
// belong at the end. The expected fields are what a reader sees: "03141530" on the line becomes
// "03-14 15:30", and an absence code becomes the box's text for it.
std::vector<Format> formats() {
    const std::string name = cp936("张三丰");
    return {
        {"Bell 202 SDMF",
         ADSI_STANDARD_CLASS,
         CLASS_SDMF_CALLERID,
         {{0, "03141530"}, {0, "13800138000"}},
         {"03-14 15:30", "13800138000", ""}},
        {"Bell 202 MDMF",
         ADSI_STANDARD_CLASS,
         CLASS_MDMF_CALLERID,
         {{MCLASS_DATETIME, "12312359"}, {MCLASS_CALLER_NUMBER, "02087654321"}, {MCLASS_CALLER_NAME, name}},
         {"12-31 23:59", "02087654321", name}},
        {"Bell 202 MDMF private",
         ADSI_STANDARD_CLASS,
         CLASS_MDMF_CALLERID,
         {{MCLASS_DATETIME, "01020304"}, {MCLASS_ABSENCE1, "P"}},
         {"01-02 03:04", absencePrivateText(), ""}},
        {"V.23 MDMF",
         ADSI_STANDARD_CLIP,
         CLIP_MDMF_CALLERID,
         {{CLIP_DATETIME, "07040915"}, {CLIP_CALLER_NUMBER, "5551234"}, {CLIP_CALLER_NAME, "ALICE"}},
         {"07-04 09:15", "5551234", "ALICE"}},
        {"V.23 MDMF unavailable",
         ADSI_STANDARD_CLIP,
         CLIP_MDMF_CALLERID,
         {{CLIP_DATETIME, "07040915"}, {CLIP_ABSENCE1, "O"}},
         {"07-04 09:15", absenceUnavailableText(), ""}},
        {"DTMF A...C",
         ADSI_STANDARD_CLIP_DTMF,
         CLIP_DTMF_C_TERMINATED,
         {{'A', "13912345678"}},
         {"", "13912345678", ""}},
        {"DTMF D1# (restricted)",
         ADSI_STANDARD_CLIP_DTMF,
         CLIP_DTMF_HASH_TERMINATED,
         {{'D', "1"}},
         {"", absencePrivateText(), ""}},
        {"DTMF number#",
         ADSI_STANDARD_CLIP_DTMF,
         CLIP_DTMF_HASH_TERMINATED,
         {{CLIP_DTMF_HASH_UNSPECIFIED, "88886666"}},
         {"", "88886666", ""}},
    };
}

// Eight formats at four levels, quiet and noisy, make 64 runs, each with a fresh box so that
// nothing carries over from one to the next.
TEST(CallerId, EveryStandardAtEveryLevelQuietAndAt20dBSnr) {
    for (const auto& f : formats()) {
        for (double level : {-10.0, -20.0, -30.0, -40.0}) {
            for (bool noisy : {false, true}) {
                SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(level) + " dBm0" +
                             (noisy ? " with noise at 20 dB SNR" : " on a quiet line"));
                BoxCore box;
                // The noise follows the signal: a message at -40 dBm0 gets noise at -60. A level
                // of -200 lies far below one step of a 16-bit sample and so means no noise.
                box.setNoise(0, noisy ? level - 20 : -200);
                // Arming comes before the audio starts, since a message that passes while the line
                // is unarmed is not kept.
                box.armCid(0);
                box.setFarEnd(0, test::play(transmit(f.standard, f.type, f.fields, level)));
                const auto got = receive(box, 0, 5000);
                ASSERT_EQ(got.size(), 1U);
                // The DTMF forms carry no time, so the box stamps them from its own clock. That
                // starts at 01-01 00:00, and the whole run lasts 5 s, so the stamp for sample 0
                // still holds when the message arrives.
                const std::string time = f.expected.time.empty() ? formatStamp(clockStamp(0)) : f.expected.time;
                EXPECT_EQ(got[0].time, time);
                EXPECT_EQ(got[0].number, f.expected.number);
                EXPECT_EQ(got[0].name, f.expected.name);
            }
        }
    }
}

TEST(CallerId, FskAt10dBSnrWithTwentyNoiseSeeds) {
    // MDMF at -10 dBm0 in white noise of -20 dBm0, the line's own noise off.
    const std::string name = cp936("王小二");
    // clang-format off
    const std::vector<Format> cases = {
        {"Bell 202", ADSI_STANDARD_CLASS, CLASS_MDMF_CALLERID,
         {{MCLASS_DATETIME, "10011200"}, {MCLASS_CALLER_NUMBER, "13912345678"},
          {MCLASS_CALLER_NAME, name}},
         {"10-01 12:00", "13912345678", name}},
        {"V.23", ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID,
         {{CLIP_DATETIME, "10011200"}, {CLIP_CALLER_NUMBER, "13912345678"},
          {CLIP_CALLER_NAME, name}},
         {"10-01 12:00", "13912345678", name}},
    };
    // clang-format on
    for (const auto& f : cases) {
        // The signal is made once per standard, so the 20 runs differ in their noise alone.
        const auto clean = transmit(f.standard, f.type, f.fields, -10);
        int decoded = 0;
        for (unsigned seed = 1; seed <= 20; ++seed) {
            // A fixed seed for each run makes a failure repeatable.
            std::mt19937 gen(seed);
            // For noise with zero mean the standard deviation equals the RMS, so this is white
            // noise at -20 dBm0. It is also added to the silence around the message, so the
            // receiver has to find the carrier in noise.
            std::normal_distribution<double> noise(0.0, test::rmsOfDbm0(-20));
            std::vector<std::int16_t> noisy;
            for (auto v : clean) noisy.push_back(static_cast<std::int16_t>(std::lround(v + noise(gen))));
            BoxCore box;
            box.setNoise(0, -200);
            box.armCid(0);
            box.setFarEnd(0, test::play(std::move(noisy)));
            const auto got = receive(box, 0, 5000);
            // A miss is counted, not asserted, so that a failure reports how many of the 20 got
            // through.
            if (got.size() == 1 && got[0].time == f.expected.time && got[0].number == f.expected.number &&
                got[0].name == f.expected.name)
                ++decoded;
        }
        EXPECT_EQ(decoded, 20) << f.name << ": messages decoded of 20";
    }
}

TEST(CallerId, IdleLineNoiseDoesNotStopAQuietMessage) {
    BoxCore box;  // default idle noise stays on
    box.armCid(0);
    const auto all = formats();
    // The MDMF case at the lowest level the first test decodes, here with the noise a box has by
    // default.
    const auto& f = all[1];
    box.setFarEnd(0, test::play(transmit(f.standard, f.type, f.fields, -40)));
    const auto got = receive(box, 0, 5000);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].number, f.expected.number);
}

TEST(CallerId, ACorruptedChecksumGivesNothing) {
    for (const auto& f : formats()) {
        if (f.standard == ADSI_STANDARD_CLIP_DTMF) continue;  // the DTMF form has no checksum
        SCOPED_TRACE(f.name);
        BoxCore box;
        box.armCid(0);
        // The first test decodes the same messages at -10 and -20 dBm0, so at -15 the level is no
        // reason for an empty result; the spoilt checksum is.
        box.setFarEnd(0, test::play(transmit(f.standard, f.type, f.fields, -15, true)));
        EXPECT_TRUE(receive(box, 0, 5000).empty());
    }
}

TEST(CallerId, NothingWhenNotArmedOrBelowTheReceivers) {
    const auto all = formats();
    const auto& f = all[0];
    BoxCore notArmed;
    notArmed.setFarEnd(0, test::play(transmit(f.standard, f.type, f.fields, -15)));
    // The whole message goes by in these 5 s. Arming afterwards must not bring it back.
    notArmed.advance(8000 * 5);
    notArmed.armCid(0);
    EXPECT_FALSE(notArmed.takeCid(0).has_value());

    BoxCore tooQuiet;
    tooQuiet.setNoise(0, -200);
    tooQuiet.armCid(0);
    // This is 15 dB under the quietest level decoded above, and the line's noise is off, so the
    // level alone decides.
    tooQuiet.setFarEnd(0, test::play(transmit(f.standard, f.type, f.fields, -55)));
    EXPECT_TRUE(receive(tooQuiet, 0, 5000).empty());
}

TEST(CallerId, WaitsUntilTakenButArmingAfterAPauseStartsEmpty) {
    BoxCore box;
    box.armCid(0);
    box.call(0, {"", "10010", ""}, CidStandard::V23, 1);
    // Three seconds cover the single ring and the message after it. Arming on every step stands
    // for a program that arms each time it polls.
    for (int t = 0; t < 30; ++t) {
        box.advance(800);
        box.armCid(0);  // arming again while polled keeps what arrived
    }
    ASSERT_TRUE(box.takeCid(0).has_value());
    EXPECT_FALSE(box.takeCid(0).has_value()) << "one answer per message";

    box.advance(8000 * 2);
    box.call(0, {"", "10086", ""}, CidStandard::V23, 1);
    // The first half showed such a call delivering its message within 3 s, so this one has gone by
    // too when the line is armed again. It must not surface then as if it were new.
    box.advance(8000 * 3);  // no poll for longer than the pause
    box.armCid(0);
    EXPECT_FALSE(box.takeCid(0).has_value());
}

// --- call(): the core's own transmitter, timed against the rings ---

struct CallCase {
    const char* name;
    CidStandard standard;
    CallerId sent;
    CallerId expected;
    // True for DTMF, which is sent ahead of the ringing; the FSK standards send between the first
    // ring and the second.
    bool beforeFirstRing;
};

// Besides the timing, the cases pin down what call() does with its fields: "P" as the number is
// sent as private, an empty number as unavailable, and DTMF drops the name, having no place for
// one.
TEST(CallerId, CallSendsBetweenTheRingsOrBeforeTheFirst) {
    const std::string name = cp936("李四");
    // clang-format off
    const std::vector<CallCase> cases = {
        {"Bell 202, number only (SDMF)", CidStandard::Bell202, {"05201314", "13800138000", ""},
         {"05-20 13:14", "13800138000", ""}, false},
        {"Bell 202 with a name (MDMF)", CidStandard::Bell202, {"11111111", "10086", name},
         {"11-11 11:11", "10086", name}, false},
        {"V.23, private", CidStandard::V23, {"02280800", "P", ""},
         {"02-28 08:00", absencePrivateText(), ""}, false},
        {"V.23, no time: the box's clock", CidStandard::V23, {"", "2468", "BOB"},
         {"01-01 00:00", "2468", "BOB"}, false},
        {"DTMF", CidStandard::Dtmf, {"", "13700001111", name}, {"01-01 00:00", "13700001111", ""},
         true},
        {"DTMF unavailable", CidStandard::Dtmf, {"", "", ""},
         {"01-01 00:00", absenceUnavailableText(), ""}, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxCore box;
        box.armCid(1);
        box.call(1, c.sent, c.standard, 2);
        int rings = 0;
        bool wasRinging = false;
        // Stays -1 when nothing arrives, which matches neither expected value.
        int ringsBefore = -1;
        std::vector<CallerId> got;
        for (int t = 0; t < 12000; t += 100) {
            box.advance(800);
            const bool r = box.ringing(1);
            // Counts a ring at its start. The state is sampled every 100 ms, so rings and gaps
            // have to be longer than that to be told apart.
            if (r && !wasRinging) ++rings;
            wasRinging = r;
            // Read after the ring count is updated, so a message arriving in the same step as a
            // new ring is counted as coming after that ring's start.
            while (auto id = box.takeCid(1)) {
                got.push_back(*id);
                ringsBefore = rings;
                EXPECT_FALSE(r) << "caller identity arrived during a ring";
            }
        }
        EXPECT_EQ(rings, 2);
        ASSERT_EQ(got.size(), 1U);
        // One ring before an FSK message and none before DTMF. With the total of two checked
        // above, one means that the message fell between the rings.
        EXPECT_EQ(ringsBefore, c.beforeFirstRing ? 0 : 1);
        EXPECT_EQ(got[0].time, c.expected.time);
        EXPECT_EQ(got[0].number, c.expected.number);
        EXPECT_EQ(got[0].name, c.expected.name);
    }
}

TEST(CallerId, LongFskNumbersArriveWhole) {
    // clang-format off
    const std::vector<std::pair<CidStandard, std::string>> cases = {
        {CidStandard::Bell202, "12345678901234567"},
        {CidStandard::V23, "98765432109876543210"},
        {CidStandard::Bell202, "00861391234567890"},
        {CidStandard::V23, "1234567890123456789"},
    };
    // clang-format on
    for (const auto& [standard, number] : cases) {
        // The numbers run from 17 to 20 digits and are compared in full, so a field cut short
        // anywhere between sender and reader fails here.
        SCOPED_TRACE(number);
        BoxCore box;
        box.armCid(0);
        box.call(0, {"", number, "NAME"}, standard, 2);
        const auto got = receive(box, 0, 8000);
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0].number, number);
    }
}

TEST(CallerId, AnsweringBeforeTheMessageCancelsIt) {
    BoxCore box;
    box.armCid(0);
    box.call(0, {"", "123456", ""}, CidStandard::Bell202);
    // Half a second in, the Bell 202 message has not been sent, as it follows the first ring.
    // Going off hook now must end the ringing and also drop the message still to come.
    box.advance(8000 / 2);
    box.setOffHook(0, true);
    EXPECT_TRUE(receive(box, 0, 5000).empty());
    EXPECT_FALSE(box.ringing(0));
}

TEST(CallerId, DiallingOffHookIsNeverACallerId) {
    // Digits ending in '#' have the shape of a DTMF caller ID; dialled on
    // the handset they are keys and nothing else.
    BoxCore box;
    box.armCid(0);
    box.armDtmf(0);
    box.dial(0, "8675309#");
    std::vector<int> keys;
    std::vector<CallerId> ids;
    for (int t = 0; t < 3000; t += 100) {
        box.advance(800);
        while (auto id = box.takeCid(0)) ids.push_back(*id);
        // Both queues are emptied in every step. The keys prove that the digits were heard, so the
        // empty caller ID list is not merely the result of a silent line.
        for (int k = box.takeKey(0); k != BoxCore::kNoKey; k = box.takeKey(0)) keys.push_back(k);
    }
    EXPECT_TRUE(ids.empty());
    // Keys are numbered in the order 0 to 9, '*', '#', A to D, which makes the closing '#' an 11.
    EXPECT_EQ(keys, (std::vector<int>{8, 6, 7, 5, 3, 0, 9, 11}));
}

TEST(CallerId, KeysOnAnOnHookLineAreNoCallerIdUnlessWellFormed) {
    // Both strings hold a '*', which no caller number may contain. The second also has a '#' and a
    // 'C' inside, so it can end a message twice; "0123456789*#" and "ABC" are both refused by
    // parseDtmfMessage.
    for (const std::string keys : {"123456789*0#", "0123456789*#ABCD"}) {
        SCOPED_TRACE(keys);
        std::vector<std::int16_t> audio;
        test::appendSilence(audio, 100);
        for (char k : keys) {
            double low = 0;
            double high = 0;
            test::dtmfFrequencies(k, low, high);
            // Tones and pauses of 60 ms at -10 dBm0 are long and loud enough to be detected, so it
            // is the shape of the message that gets it refused. Sixteen keys take about 2 s of the
            // 4 s run.
            test::appendTones(audio, low, -10, high, -10, 60);
            test::appendSilence(audio, 60);
        }
        BoxCore box;
        box.armCid(0);
        box.setFarEnd(0, test::play(std::move(audio)));
        EXPECT_TRUE(receive(box, 0, 4000).empty());
    }
}

TEST(CallerId, LineLossBringsTheCallDownToItsLevel) {
    // The FSK leaves at -14 dBm0; a loss of 26 dB puts it at -40 dBm0.
    for (double loss : {0.0, 16.0, 26.0}) {
        SCOPED_TRACE(loss);
        BoxCore box;
        // With 16 dB the message arrives at -30 dBm0. That and -40 are levels at which the first
        // test decodes V.23, so a failure here points to how the loss is applied.
        box.setLoss(0, loss);
        box.armCid(0);
        box.call(0, {"", "13800138000", ""}, CidStandard::V23, 2);
        const auto got = receive(box, 0, 8000);
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0].number, "13800138000");
    }
}

}  // namespace
}  // namespace qzbox
