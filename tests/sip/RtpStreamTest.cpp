// SPDX-License-Identifier: Apache-2.0
// RTP media without a socket: the far end's packets judged, held and
// played; the line's audio and keys packetised.

#include "RtpStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <re_types.h>
#include <rem_g711.h>
}

namespace {

using namespace qzbox::sip::rtp;

constexpr std::uint32_t kF = kFrameSamples;
const Endpoint kPeer{"192.0.2.10", 40000};
const PayloadTypes kTypes{0, 8, 101};

// Packet k carries one u-law code throughout, so that a block tells which
// packet it was.
std::uint8_t codeOf(int k) { return static_cast<std::uint8_t>(0x20 + k); }
std::int16_t valueOf(int k) { return ulawToLinear(codeOf(k)); }

// "k" for packet k's audio, "." for silence, "~" for anything else (fill).
std::string label(const std::vector<std::int16_t>& block) {
    bool same = true;
    for (const std::int16_t s : block) same = same && s == block[0];
    if (same && block[0] == 0) return ".";
    for (int k = 0; k < 90 && same; ++k) {
        if (block[0] == valueOf(k)) return std::to_string(k);
    }
    return "~";
}

RtpReceiver::Config onePacketFirst() {
    RtpReceiver::Config c;
    c.startDepthSamples = kF;
    return c;
}

struct Far {
    RtpReceiver rx;
    std::uint32_t ssrc = 0x11223344;
    std::uint16_t seq0 = 1000;
    std::uint32_t ts0 = 90000;
    std::vector<std::int16_t> lastBlock;

    // The tables below follow packets one at a time: they start one packet
    // deep, the least; a call's own start depth is pinned on its own.
    explicit Far(const RtpReceiver::Config& c = onePacketFirst()) : rx(c) { rx.expect(kPeer, kTypes); }

    Verdict send(std::uint32_t src, std::uint16_t seq, std::uint32_t ts, std::uint8_t pt,
                 const std::vector<std::uint8_t>& payload, const Endpoint& from = kPeer) {
        Packet p;
        p.from = from;
        p.ssrc = src;
        p.seq = seq;
        p.timestamp = ts;
        p.payloadType = pt;
        p.payload = payload;
        return rx.receive(p);
    }
    // Packet k of the stream: its place in sequence and time.
    Verdict audio(int k, const Endpoint& from = kPeer) {
        return send(ssrc, static_cast<std::uint16_t>(seq0 + k), ts0 + static_cast<std::uint32_t>(k) * kF, 0,
                    std::vector<std::uint8_t>(kF, codeOf(k)), from);
    }
    std::string play(std::size_t n = kF) {
        lastBlock.assign(n, 12345);
        rx.pull(lastBlock.data(), n);
        return label(lastBlock);
    }
    // "a3" sends packet 3, "p" plays a block: the blocks' labels, spaced.
    std::string run(const std::string& script) {
        std::istringstream in(script);
        std::string op;
        std::string heard;
        while (in >> op) {
            if (op == "p") {
                heard += (heard.empty() ? "" : " ") + play();
            } else {
                audio(std::stoi(op.substr(1)));
            }
        }
        return heard;
    }
};

// ---------------------------------------------------------------- G.711

TEST(RtpG711, DecodingMatchesTheStandardTables) {
    for (int c = 0; c < 256; ++c) {
        const auto code = static_cast<std::uint8_t>(c);
        // u-law's two zeros are 0, where librem's table has -2 and 2.
        EXPECT_EQ(ulawToLinear(code), c == 0x7F || c == 0xFF ? 0 : g711_ulaw2pcm(code)) << c;
        EXPECT_EQ(alawToLinear(code), g711_alaw2pcm(code)) << c;
    }
    EXPECT_EQ(ulawToLinear(0xFF), 0);
    EXPECT_EQ(ulawToLinear(0x00), -32124);
    EXPECT_EQ(ulawToLinear(0x80), 32124);
    EXPECT_EQ(alawToLinear(0xD5), 8);
    EXPECT_EQ(alawToLinear(0x55), -8);
    EXPECT_EQ(alawToLinear(0xAA), 32256);
}

TEST(RtpG711, EncodingGivesTheNearestCode) {
    EXPECT_EQ(linearToUlaw(0), 0xFF);
    EXPECT_EQ(linearToAlaw(0), 0xD5);
    EXPECT_EQ(linearToUlaw(32767), 0x80);
    EXPECT_EQ(linearToUlaw(-32768), 0x00);
    EXPECT_EQ(linearToAlaw(32767), 0xAA);
    EXPECT_EQ(linearToAlaw(-32768), 0x2A);
    EXPECT_EQ(linearToUlaw(10000), g711_pcm2ulaw(10000));
    EXPECT_EQ(linearToAlaw(10000), g711_pcm2alaw(10000));
    for (int c = 0; c < 256; ++c) {
        const auto code = static_cast<std::uint8_t>(c);
        EXPECT_EQ(linearToUlaw(ulawToLinear(code)), c == 0x7F ? 0xFF : c) << c;
        EXPECT_EQ(linearToAlaw(alawToLinear(code)), c) << c;
    }
    for (int x = -32768; x <= 32767; ++x) {
        const auto s = static_cast<std::int16_t>(x);
        const int bound = std::abs(x) / 16 + 16;
        ASSERT_LE(std::abs(ulawToLinear(linearToUlaw(s)) - x), bound + (std::abs(x) > 32000 ? 700 : 0)) << x;
        ASSERT_LE(std::abs(alawToLinear(linearToAlaw(s)) - x), bound) << x;
    }
}

// ---------------------------------------------------------------- receiving

TEST(RtpReceiving, StartsOnePacketDeep) {
    Far far;
    // 20 ms held: the first packet plays at the next block.
    EXPECT_EQ(far.run("p a0 p a1 p a2 p a3 p"), ". 0 1 2 3");
    far.audio(4);
    EXPECT_EQ(far.rx.held(), kF);
    EXPECT_EQ(far.rx.depth(), kF);
    RtpReceiver::Config config;
    config.startDepthSamples = kF;
    config.depthSamples = 3 * kF;
    Far deep(config);
    EXPECT_EQ(deep.run("a0 p a1 p a2 p a3 p a4 p"), ". . 0 1 2");
    deep.audio(5);
    EXPECT_EQ(deep.rx.held(), 3 * kF);
    EXPECT_EQ(deep.rx.depth(), 3 * kF);
}

TEST(RtpReceiving, SituationsOfTheNetwork) {
    const struct {
        const char* what;
        const char* script;
        const char* heard;
        std::uint32_t depthPackets;  // after
    } cases[] = {
        {"steady", "a0 p a1 p a2 p a3 p a4 p", "0 1 2 3 4", 1},
        {"one lost: filled, time kept", "a0 p a1 p a2 p a3 p p a5 p a6 p", "0 1 2 3 ~ 5 6", 1},
        // Dry: time stood still a block, and the three missing are skipped.
        {"three lost", "a0 p a1 p a2 p p a6 p a7 p a8 p a9 p", "0 1 2 ~ 6 7 8 9", 1},
        {"reordered within a block", "a0 p a2 a1 p p a3 p a4 p", "0 1 2 3 4", 1},
        // The time stood still waiting for it is the depth from then on.
        {"20 ms late still plays, and deepens", "a0 p a1 p p a2 a3 p a4 p", "0 1 ~ 2 3", 2},
        {"a gap of 100 ms, then a burst: nothing lost", "a0 p a1 p p p p p p a2 a3 a4 a5 a6 a7 p p p p",
         "0 1 ~ ~ ~ ~ ~ 2 3 4 5", 2},
        // Too late (its stretch filled): dropped, and time stands still a
        // block more for those after it.
        {"60 ms late is too late", "a0 p a1 p p a3 p a4 p a2 a5 p a6 p a7 p", "0 1 ~ 3 4 ~ 5 6", 2},
        {"a late one played on past", "a0 p a1 p a3 p a2 a4 p a5 p a6 p", "0 1 ~ ~ 3 4", 2},
        {"duplicates change nothing", "a0 p a1 a1 p a0 a2 a2 p a3 p", "0 1 2 3", 1},
        // 240 ms without packets (silence suppressed): 200 ms of fill, then
        // silence; the talkspurt after it is heard as soon as a start is,
        // and the pause deepens nothing.
        {"a pause in sending", "a0 p a1 p p p p p p p p p p p p p a12 p a13 p a14 p",
         "0 1 ~ ~ ~ ~ ~ ~ ~ ~ ~ ~ . . 12 13 14", 1},
    };
    for (const auto& c : cases) {
        Far far;
        EXPECT_EQ(far.run(c.script), c.heard) << c.what;
        EXPECT_EQ(far.rx.depth(), c.depthPackets * kF) << c.what;
    }
}

TEST(RtpReceiving, PacketsOf10And30ms) {
    for (const std::uint32_t size : {kF / 2, kF * 3 / 2}) {
        Far far;
        std::vector<std::int16_t> heard;
        std::vector<std::int16_t> sent;
        // In steps of 10 ms: a packet every size, a block of 20 ms every 20 ms.
        for (std::uint32_t t = 0, k = 0; t < 8000; t += 80) {
            if (t % size == 0) {
                const std::vector<std::uint8_t> payload(size, codeOf(static_cast<int>(k)));
                far.send(far.ssrc, static_cast<std::uint16_t>(k), far.ts0 + k * size, 0, payload);
                sent.insert(sent.end(), size, valueOf(static_cast<int>(k)));
                ++k;
            }
            if (t % kF == 0) {
                far.play();
                heard.insert(heard.end(), far.lastBlock.begin(), far.lastBlock.end());
            }
        }
        ASSERT_EQ(heard.size(), 8000u) << size;
        const auto at = [](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
        if (size < kF) {
            // Silence while the first 20 ms gather, then every sample in order.
            const std::size_t lead = kF - size;
            EXPECT_EQ(std::vector<std::int16_t>(heard.begin(), heard.begin() + at(lead)),
                      std::vector<std::int16_t>(lead, 0));
            EXPECT_EQ(std::vector<std::int16_t>(heard.begin() + at(lead), heard.end()),
                      std::vector<std::int16_t>(sent.begin(), sent.begin() + at(8000 - lead)));
            EXPECT_EQ(far.rx.stats().filledSamples, 0u);
            EXPECT_EQ(far.rx.depth(), kF);
        } else {
            // The first packet at once; a block later only half a block is
            // held: 10 ms filled while time stands still, and 30 ms deep from
            // then on, every sample in order.
            EXPECT_EQ(std::vector<std::int16_t>(heard.begin(), heard.begin() + at(size)),
                      std::vector<std::int16_t>(sent.begin(), sent.begin() + at(size)));
            EXPECT_EQ(std::vector<std::int16_t>(heard.begin() + at(size + kF / 2), heard.end()),
                      std::vector<std::int16_t>(sent.begin() + at(size), sent.begin() + at(8000 - kF / 2)));
            EXPECT_EQ(far.rx.stats().filledSamples, kF / 2);
            EXPECT_EQ(far.rx.depth(), size);
        }
    }
}

TEST(RtpReceiving, LossIsTheLastPacketHalvingEach20ms) {
    RtpReceiver::Config config;
    config.startDepthSamples = kF;
    config.maxFillSamples = 3 * kF;
    Far far(config);
    far.run("a0 p a1 p");
    far.audio(2);
    ASSERT_EQ(far.play(), "2");
    far.audio(7);  // 3, 4, 5 and 6 lost
    const std::int16_t v = valueOf(2);
    for (const int divisor : {2, 4, 8}) {
        far.play();
        EXPECT_EQ(far.lastBlock.front(), v / divisor);
        EXPECT_EQ(far.lastBlock.back(), v / divisor);
    }
    EXPECT_EQ(far.play(), ".");  // beyond the fill's length: silence
    EXPECT_EQ(far.play(), "7");
    EXPECT_EQ(far.rx.stats().filledSamples, 3 * kF);
}

TEST(RtpReceiving, VerdictsAndTheirCounts) {
    Far far;
    EXPECT_EQ(far.audio(0), Verdict::Audio);
    EXPECT_EQ(far.audio(0), Verdict::Duplicate);
    far.run("p p p");  // 0 played; then dry
    EXPECT_EQ(far.audio(0), Verdict::Late);
    EXPECT_EQ(far.send(far.ssrc, 1001, far.ts0 + kF, 9, std::vector<std::uint8_t>(kF, 1)), Verdict::UnknownType);
    EXPECT_EQ(far.send(far.ssrc, 1001, far.ts0 + kF, 0, {}), Verdict::UnknownType);
    EXPECT_EQ(far.send(far.ssrc, 1001, far.ts0 + kF, 0, std::vector<std::uint8_t>(4000, 1)), Verdict::UnknownType);
    const ReceiverStats& s = far.rx.stats();
    EXPECT_EQ(s.packets, 1u);
    EXPECT_EQ(s.duplicates, 1u);
    EXPECT_EQ(s.late, 1u);
    EXPECT_EQ(s.unknown, 3u);
}

TEST(RtpReceiving, PayloadTypesAsNegotiated) {
    const std::vector<std::uint8_t> payload(kF, 0x2A);
    const struct {
        PayloadTypes types;
        std::uint8_t pt;
        Verdict verdict;
        std::int16_t heard;
    } cases[] = {
        {{0, 8, 101}, 0, Verdict::Audio, -5372},   // u-law 0x2A
        {{0, 8, 101}, 8, Verdict::Audio, -32256},  // a-law 0x2A
        {{-1, 8, 101}, 0, Verdict::UnknownType, 0},  {{0, -1, 101}, 8, Verdict::UnknownType, 0},
        {{96, 97, 101}, 97, Verdict::Audio, -32256},  // dynamic numbers, by rtpmap
        {{96, 97, 101}, 0, Verdict::UnknownType, 0},
    };
    for (const auto& c : cases) {
        RtpReceiver rx(onePacketFirst());
        rx.expect(kPeer, c.types);
        Packet p;
        p.from = kPeer;
        p.payloadType = c.pt;
        p.payload = payload;
        EXPECT_EQ(rx.receive(p), c.verdict) << int(c.pt);
        std::vector<std::int16_t> block(kF);
        rx.pull(block.data(), block.size());
        EXPECT_EQ(block.back(), c.heard) << int(c.pt);
    }
}

TEST(RtpReceiving, ANewSourceRestartsTheStreamEvenWithTimestampsBehind) {
    Far far;
    EXPECT_EQ(far.run("a0 p a1 p a2 p"), "0 1 2");
    // A transfer: a new SSRC, sequence and time far behind the old.
    const std::uint32_t other = 0xCAFE;
    const auto send = [&](int i, int k) {
        return far.send(other, static_cast<std::uint16_t>(7 + i), 480 + static_cast<std::uint32_t>(i) * kF, 0,
                        std::vector<std::uint8_t>(kF, codeOf(k)));
    };
    EXPECT_EQ(send(0, 50), Verdict::Held);
    EXPECT_EQ(far.play(), "~");
    // Both of the new source's first packets are heard.
    EXPECT_EQ(send(1, 51), Verdict::Restarted);
    EXPECT_EQ(far.play(), "50");
    EXPECT_EQ(send(2, 52), Verdict::Audio);
    EXPECT_EQ(far.play(), "51");
    EXPECT_EQ(send(3, 53), Verdict::Audio);
    EXPECT_EQ(far.play(), "52");
    // The old source's late packet is a stray now.
    EXPECT_EQ(far.audio(4), Verdict::Held);
    EXPECT_EQ(send(4, 54), Verdict::Audio);
    EXPECT_EQ(far.play(), "53");
    EXPECT_EQ(far.rx.stats().restarts, 1u);
}

TEST(RtpReceiving, OneStrayPacketOfAnotherSourceIsNotHeard) {
    Far far;
    far.run("a0 p a1 p");
    EXPECT_EQ(far.send(0xBAD, 1, far.ts0 + 2 * kF, 0, std::vector<std::uint8_t>(kF, codeOf(60))), Verdict::Held);
    EXPECT_EQ(far.run("a2 p a3 p a4 p"), "2 3 4");
    EXPECT_EQ(far.rx.stats().restarts, 0u);
}

TEST(RtpReceiving, JumpsOfTheSameSource) {
    const struct {
        const char* what;
        std::int32_t seqStep;  // from packet 1 to the jumped ones
        std::int64_t tsStep;
        bool confirmBySecond;  // the jump counts only when its successor follows
    } cases[] = {
        {"time back 10 s, sequence on", 1, -80000, false},
        {"time ahead 10 s, sequence on (silence suppressed)", 1, 80000, false},
        {"time ahead by all but 32 of half the clock", 1, 0x7FFFFFE0, false},
        {"sequence ahead 10000", 10000, kF, true},
        {"sequence back 5000", -5000, kF, true},
        {"both jump", 20000, -3000000, true},
    };
    for (const auto& c : cases) {
        Far far;
        EXPECT_EQ(far.run("a0 p a1 p"), "0 1") << c.what;
        const auto send = [&](int i, int k) {
            return far.send(far.ssrc, static_cast<std::uint16_t>(1001 + c.seqStep + i),
                            static_cast<std::uint32_t>(far.ts0 + kF + c.tsStep + i * std::int64_t{kF}), 0,
                            std::vector<std::uint8_t>(kF, codeOf(k)));
        };
        if (c.confirmBySecond) {
            EXPECT_EQ(send(0, 40), Verdict::Held) << c.what;
            EXPECT_EQ(far.play(), "~") << c.what;  // dry meanwhile
            EXPECT_EQ(send(1, 41), Verdict::Restarted) << c.what;
            EXPECT_EQ(far.play(), "40") << c.what;
        } else {
            EXPECT_EQ(send(0, 40), Verdict::Restarted) << c.what;
            EXPECT_EQ(far.play(), "40") << c.what;
            EXPECT_EQ(send(1, 41), Verdict::Audio) << c.what;
        }
        EXPECT_EQ(far.play(), "41") << c.what;
        EXPECT_EQ(send(2, 42), Verdict::Audio) << c.what;
        EXPECT_EQ(far.play(), "42") << c.what;
    }
}

TEST(RtpReceiving, TimestampAndSequenceWrap) {
    const struct {
        std::uint16_t seq0;
        std::uint32_t ts0;
    } cases[] = {
        {65533, 0xFFFFFFFFu - 2 * kF + 1},  // both wrap between packets 2 and 3
        {100, 0xFFFFFF00u},                 // time wraps inside packet 1
        {65535, 1000},                      // sequence wraps after the first
    };
    for (const auto& c : cases) {
        Far far;
        far.seq0 = c.seq0;
        far.ts0 = c.ts0;
        EXPECT_EQ(far.run("a0 p a1 p a3 a2 p a4 p a5 p p a7 p a8 p a9 p"), "0 1 2 3 4 5 ~ 7 8") << c.seq0;
        EXPECT_EQ(far.rx.stats().restarts, 0u) << c.seq0;
    }
}

TEST(RtpReceiving, StrangersAreNeverHeard) {
    const Endpoint otherPort{"192.0.2.10", 40002};
    const Endpoint otherHost{"192.0.2.99", 40000};
    Far far;
    far.run("a0 p a1 p");
    // Same SSRC, time ahead, from another port and another host.
    for (const Endpoint& from : {otherPort, otherHost}) {
        EXPECT_EQ(far.send(far.ssrc, 1002, far.ts0 + 2 * kF, 0, std::vector<std::uint8_t>(kF, codeOf(70)), from),
                  Verdict::Stranger);
        EXPECT_EQ(far.send(0x666, 1, far.ts0 + 500 * kF, 0, std::vector<std::uint8_t>(kF, codeOf(71)), from),
                  Verdict::Stranger);
        EXPECT_EQ(far.send(0x666, 2, far.ts0 + 500 * kF, 0, std::vector<std::uint8_t>(kF, codeOf(72)), from),
                  Verdict::Stranger);
        EXPECT_EQ(far.send(far.ssrc, 1003, far.ts0, 101, {5, 0x8A, 0x03, 0x20}, from), Verdict::Stranger);
    }
    EXPECT_EQ(far.run("a2 p a3 p a4 p"), "2 3 4");
    EXPECT_TRUE(far.rx.takeKeys().empty());
    EXPECT_EQ(far.rx.stats().strangers, 8u);
    // Nothing is taken before the far end's address is known.
    RtpReceiver blind;
    Packet p;
    p.from = kPeer;
    const std::vector<std::uint8_t> payload(kF, 1);
    p.payload = payload;
    EXPECT_EQ(blind.receive(p), Verdict::Stranger);
}

TEST(RtpReceiving, LatchingTakesTheFirstPortOfTheSignalledHost) {
    RtpReceiver::Config config;
    config.startDepthSamples = kF;
    config.latchPort = true;
    Far far(config);
    const Endpoint natted{"192.0.2.10", 51000};
    EXPECT_EQ(far.audio(0, natted), Verdict::Audio);
    EXPECT_EQ(far.audio(1, kPeer), Verdict::Stranger);
    EXPECT_EQ(far.audio(1, Endpoint{"192.0.2.11", 51000}), Verdict::Stranger);
    EXPECT_EQ(far.audio(1, natted), Verdict::Audio);
    // A re-INVITE's new address: latched anew.
    far.rx.expect(Endpoint{"198.51.100.1", 40000}, kTypes);
    EXPECT_EQ(far.audio(2, natted), Verdict::Stranger);
    EXPECT_EQ(far.audio(2, Endpoint{"198.51.100.1", 40100}), Verdict::Audio);
}

TEST(RtpReceiving, ABurstBeyondTheCatchUpPlaysTheNewest) {
    Far far;
    far.run("a0 p");
    // 800 ms at once: past 600 ms held (packet 31) playing skips to the
    // depth, that packet alone; the nine after it stay.
    for (int k = 1; k <= 40; ++k) far.audio(k);
    EXPECT_EQ(far.rx.held(), 10 * kF);
    EXPECT_EQ(far.run("p p a41 p"), "31 32 33");
}

// ---------------------------------------------------------------- depth

constexpr std::uint8_t kSilence = 0xFF;  // u-law's zero

// Packet k carrying code throughout, and the next block played.
std::vector<std::int16_t> sendAndPlay(Far& far, int k, std::uint8_t code) {
    far.send(far.ssrc, static_cast<std::uint16_t>(far.seq0 + k), far.ts0 + static_cast<std::uint32_t>(k) * kF, 0,
             std::vector<std::uint8_t>(kF, code));
    far.play();
    return far.lastBlock;
}

TEST(RtpDepth, ACallStartsTwoPacketsDeepAndComesDownToOneWhenSteady) {
    Far far(RtpReceiver::Config{});
    EXPECT_EQ(far.rx.depth(), 2 * kF);
    // The first packet waits for the second.
    EXPECT_EQ(far.run("a0 p a1 p a2 p"), ". 0 1");
    EXPECT_EQ(far.rx.held(), kF);  // after a block: 40 ms when the next packet comes
    // Steady, with quiet stretches: 20 ms within a few seconds.
    for (int k = 3; k < 3 + 250; ++k) sendAndPlay(far, k, kSilence);
    EXPECT_EQ(far.rx.depth(), kF);
    EXPECT_EQ(far.rx.stats().deepened, 0u);
}

TEST(RtpDepth, GrowsAPacketAtATimeAndNoFurtherThanTheMost) {
    for (const std::uint32_t most : {10 * kF, 3 * kF / 2}) {
        RtpReceiver::Config config;
        config.startDepthSamples = kF;
        config.maxDepthSamples = most;
        Far far(config);
        // 100 ms without packets, then all five at once: all heard, and the
        // depth a packet deeper (or the most).
        EXPECT_EQ(far.run("a0 p a1 p p p p p a2 a3 a4 a5 a6 p p"), "0 1 ~ ~ ~ ~ 2 3");
        EXPECT_EQ(far.rx.depth(), std::min(2 * kF, most));
        EXPECT_EQ(far.rx.stats().deepened, 1u);
    }
}

TEST(RtpDepth, ABlockLongerThanTheDepthDeepensNothing) {
    Far far;
    far.run("a0 p a1");
    // 60 ms asked at once, 20 ms held: time stands still 40 ms, as for late
    // packets, but the network showed no jitter.
    EXPECT_EQ(far.play(3 * kF), "~");
    EXPECT_EQ(far.lastBlock.front(), valueOf(1));
    EXPECT_EQ(far.run("a2 a3 a4 p p"), "2 3");
    EXPECT_EQ(far.rx.depth(), kF);
    EXPECT_EQ(far.rx.stats().deepened, 0u);
}

TEST(RtpDepth, ShrinksWhenSteady) {
    for (const bool quiet : {true, false}) {
        Far far;
        ASSERT_EQ(far.run("a0 p a1 p p a2 a3 p"), "0 1 ~ 2");
        ASSERT_EQ(far.rx.depth(), 2 * kF);
        // Held a block more than each block needs: 10 ms less after each 2
        // s of it (100 blocks, counted from the one that deepened), down to
        // the start's depth. What is held beyond goes in quiet only.
        int k = 4;
        const auto steadyFor = [&](int blocks) {
            for (int i = 0; i < blocks; ++i, ++k) {
                const auto block = sendAndPlay(far, k, quiet ? kSilence : codeOf(k % 80));
                if (!quiet) {
                    ASSERT_EQ(block, std::vector<std::int16_t>(kF, valueOf((k - 1) % 80))) << k;
                }
            }
        };
        steadyFor(98);
        EXPECT_EQ(far.rx.depth(), 2 * kF) << quiet;
        steadyFor(1);
        EXPECT_EQ(far.rx.depth(), 3 * kF / 2) << quiet;
        steadyFor(100);
        EXPECT_EQ(far.rx.depth(), kF) << quiet;
        steadyFor(300);
        EXPECT_EQ(far.rx.depth(), kF) << quiet;
        EXPECT_EQ(far.rx.held(), quiet ? 0 : kF) << quiet;  // a block played since the last packet
        EXPECT_EQ(far.rx.stats().trimmedSamples, quiet ? kF : 0u) << quiet;
    }
}

TEST(RtpDepth, AStallsBurstGoesInTheQuietAfterIt) {
    Far far;
    // A 100 ms stall, then its packets at once: 40 ms deep, 120 ms held.
    ASSERT_EQ(far.run("a0 p a1 p p p p p p a2 a3 a4 a5 a6 a7 p"), "0 1 ~ ~ ~ ~ ~ 2");
    ASSERT_EQ(far.rx.depth(), 2 * kF);
    // Quiet from now on: once the burst's talk has played, what is beyond
    // the depth goes at once; then the depth by halves of the room to
    // spare, or 10 ms when that is less.
    std::vector<std::uint32_t> trimmed;
    std::vector<std::uint32_t> depths;
    for (int k = 8; k < 8 + 400; ++k) {
        const auto block = sendAndPlay(far, k, kSilence);
        if (k <= 13) {
            EXPECT_EQ(label(block), k < 13 ? std::to_string(k - 5) : ".") << k;
        }
        if (k <= 14) trimmed.push_back(static_cast<std::uint32_t>(far.rx.stats().trimmedSamples));
        if ((k - 8) % 100 == 98) depths.push_back(far.rx.depth());
    }
    EXPECT_EQ(trimmed, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 4 * kF}));
    EXPECT_EQ(depths, (std::vector<std::uint32_t>{3 * kF / 2, kF, kF, kF}));
    EXPECT_EQ(far.rx.stats().trimmedSamples, 5 * kF);
}

TEST(RtpDepth, NoAudioLostOrRepeatedAcrossDepthChanges) {
    // 8 s: 0.8 s of talk, 5.2 s quiet, 1.2 s of talk, quiet; packets 10 and
    // 320 come a block late, with the one after them.
    const auto loud = [](int k) { return k < 40 || (k >= 300 && k < 360); };
    // Talk in u-law's loudest segments, whose halves (fill is the last
    // heard halved) are none of them.
    const auto talk = [](int k) {
        const int j = k % 32;
        return static_cast<std::uint8_t>(j < 16 ? j : 0x80 + j - 16);
    };
    const auto code = [&](int k) { return loud(k) ? talk(k) : kSilence; };
    std::vector<std::int16_t> loudValues;
    for (int j = 0; j < 32; ++j) loudValues.push_back(ulawToLinear(talk(j)));
    for (const std::int16_t v : loudValues) {
        for (int h = 1; h < 16; ++h) {
            ASSERT_EQ(std::count(loudValues.begin(), loudValues.end(), static_cast<std::int16_t>(v / (1 << h))), 0);
        }
    }
    Far far;
    std::vector<std::int16_t> sent;
    std::vector<std::int16_t> heard;
    for (int t = 0; t < 400; ++t) {
        for (int k = t - 1; k <= t; ++k) {
            const bool delayed = k == 10 || k == 320;
            if (k < 0 || (delayed && k == t) || (!delayed && k != t)) continue;
            far.send(far.ssrc, static_cast<std::uint16_t>(far.seq0 + k), far.ts0 + static_cast<std::uint32_t>(k) * kF,
                     0, std::vector<std::uint8_t>(kF, code(k)));
            if (loud(k)) sent.insert(sent.end(), kF, ulawToLinear(talk(k)));
        }
        far.play();
        for (const std::int16_t s : far.lastBlock) {
            if (std::count(loudValues.begin(), loudValues.end(), s) > 0) heard.push_back(s);
        }
    }
    EXPECT_EQ(heard, sent);
    const ReceiverStats& s = far.rx.stats();
    EXPECT_EQ(s.deepened, 2u);           // 40 ms each time
    EXPECT_EQ(s.trimmedSamples, kF);     // back to 20 ms in the quiet
    EXPECT_EQ(s.filledSamples, 2 * kF);  // the two waits, nothing else
    EXPECT_EQ(far.rx.depth(), 2 * kF);
}

// ---------------------------------------------------------------- keys in

std::vector<std::uint8_t> eventBody(int event, bool end, std::uint16_t duration) {
    return {static_cast<std::uint8_t>(event), static_cast<std::uint8_t>((end ? 0x80 : 0) | 10),
            static_cast<std::uint8_t>(duration >> 8), static_cast<std::uint8_t>(duration & 0xFF)};
}

std::string keysText(const std::vector<KeyEvent>& keys) {
    std::string out;
    for (const KeyEvent& k : keys) {
        if (!out.empty()) out += " ";
        out += std::string(k.phase == KeyEvent::Phase::Start ? "start " : "end ") + k.key + "@" +
               std::to_string(k.timestamp) + "/" + std::to_string(k.duration);
    }
    return out;
}

TEST(RtpKeysIn, EventsBecomeKeysOnce) {
    Far far;
    const std::uint32_t ts = 3000;
    const auto ev = [&](std::uint16_t seq, std::uint32_t t, int e, bool end, std::uint16_t d) {
        return far.send(far.ssrc, seq, t, 101, eventBody(e, end, d));
    };
    EXPECT_EQ(ev(1, ts, 5, false, 160), Verdict::Event);
    EXPECT_EQ(ev(2, ts, 5, false, 320), Verdict::Event);
    EXPECT_EQ(ev(3, ts, 5, false, 320), Verdict::Event);  // an update repeated
    EXPECT_EQ(ev(4, ts, 5, true, 800), Verdict::Event);
    EXPECT_EQ(ev(5, ts, 5, true, 800), Verdict::Duplicate);
    EXPECT_EQ(ev(6, ts, 5, true, 800), Verdict::Duplicate);
    EXPECT_EQ(keysText(far.rx.takeKeys()), "start 5@3000/160 end 5@3000/800");
    EXPECT_EQ(far.rx.takeKeys().size(), 0u);
    // Only its end packets came: start and end together.
    EXPECT_EQ(ev(7, ts + 2000, 11, true, 400), Verdict::Event);
    EXPECT_EQ(ev(8, ts + 2000, 11, true, 400), Verdict::Duplicate);
    // Its end lost: it ends where the next begins.
    EXPECT_EQ(ev(9, ts + 4000, 12, false, 160), Verdict::Event);
    EXPECT_EQ(ev(10, ts + 6000, 0, false, 160), Verdict::Event);
    // An older event's packet, late.
    EXPECT_EQ(ev(11, ts + 4000, 12, true, 480), Verdict::Duplicate);
    EXPECT_EQ(ev(12, ts + 6000, 0, true, 480), Verdict::Event);
    EXPECT_EQ(keysText(far.rx.takeKeys()),
              "start #@5000/400 end #@5000/400 start A@7000/160 end A@7000/160 start 0@9000/160 end 0@9000/480");
    // Not a key (flash), too short, not negotiated.
    EXPECT_EQ(ev(13, ts + 8000, 16, false, 160), Verdict::UnknownType);
    EXPECT_EQ(far.send(far.ssrc, 14, ts + 8000, 101, {5, 0, 0}), Verdict::UnknownType);
    RtpReceiver plain;
    plain.expect(kPeer, PayloadTypes{0, 8, -1});
    Packet p;
    p.from = kPeer;
    p.payloadType = 101;
    const auto body = eventBody(5, true, 800);
    p.payload = body;
    EXPECT_EQ(plain.receive(p), Verdict::UnknownType);
    EXPECT_TRUE(plain.takeKeys().empty());
    const KeyEvent long100{KeyEvent::Phase::End, '5', 5, 0, 800};
    EXPECT_EQ(long100.ms(), 100);
}

TEST(RtpKeysIn, TheKeysStretchOfAudioIsMuted) {
    Far far;
    EXPECT_EQ(far.run("a0 p a1 p"), "0 1");
    // The key covers packets 2 and 3; its audio is not heard beside it.
    const std::uint32_t at = far.ts0 + 2 * kF;
    far.send(far.ssrc, 1, at, 101, eventBody(9, false, kF));
    EXPECT_EQ(far.run("a2 p a3 p"), ". .");
    far.send(far.ssrc, 2, at, 101, eventBody(9, true, 2 * kF));
    EXPECT_EQ(far.run("a4 p a5 p a6 p"), "4 5 6");
    // A key whose end never comes mutes only a little past its last update.
    far.send(far.ssrc, 3, far.ts0 + 7 * kF, 101, eventBody(1, false, kF));
    EXPECT_EQ(far.run("a7 p a8 p a9 p a10 p a11 p a12 p"), ". . . . 11 12");
}

// ---------------------------------------------------------------- sending

std::vector<OutPacket> sendSamples(RtpSender& tx, std::size_t n, std::int16_t value = 0) {
    std::vector<OutPacket> out;
    const std::vector<std::int16_t> samples(n, value);
    tx.push(samples, out);
    return out;
}

TEST(RtpSending, TwentyMillisecondFramesInSequence) {
    RtpSender tx({0xABCD, 65534, 0xFFFFFF00u, RtpSender::Codec::Pcmu, 0, 101});
    std::vector<OutPacket> out = sendSamples(tx, 1000);  // 6 frames and 40 samples
    ASSERT_EQ(out.size(), 6u);
    const std::uint16_t seqs[] = {65534, 65535, 0, 1, 2, 3};
    const std::uint32_t stamps[] = {0xFFFFFF00u, 0xFFFFFFA0u, 0x40, 0xE0, 0x180, 0x220};
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].ssrc, 0xABCDu);
        EXPECT_EQ(out[i].seq, seqs[i]);
        EXPECT_EQ(out[i].timestamp, stamps[i]);
        EXPECT_EQ(out[i].marker, i == 0);
        EXPECT_EQ(out[i].payloadType, 0);
        EXPECT_EQ(out[i].payload.size(), kF);
    }
    out = sendSamples(tx, 120);  // completes the seventh
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].timestamp, 0x2C0u);
    EXPECT_FALSE(out[0].marker);
}

TEST(RtpSending, TheCodecsPayloadTypeAndBytes) {
    const struct {
        RtpSender::Codec codec;
        int pt;
        std::uint8_t silence;
        std::uint8_t loud;  // 10000
    } cases[] = {
        {RtpSender::Codec::Pcmu, 0, 0xFF, 0x9C},
        {RtpSender::Codec::Pcma, 8, 0xD5, 0xB6},
        {RtpSender::Codec::Pcmu, 97, 0xFF, 0x9C},
    };
    for (const auto& c : cases) {
        RtpSender tx({1, 0, 0, c.codec, c.pt, -1});
        auto out = sendSamples(tx, kF, 0);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].payloadType, c.pt);
        EXPECT_EQ(out[0].payload, std::vector<std::uint8_t>(kF, c.silence));
        out = sendSamples(tx, kF, 10000);
        EXPECT_EQ(out[0].payload, std::vector<std::uint8_t>(kF, c.loud));
    }
    // A re-INVITE switches the codec; the stream goes on.
    RtpSender tx({1, 0, 0, RtpSender::Codec::Pcmu, 0, -1});
    sendSamples(tx, kF);
    tx.renegotiate(RtpSender::Codec::Pcma, 8, 101);
    const auto out = sendSamples(tx, kF);
    EXPECT_EQ(out[0].payloadType, 8);
    EXPECT_EQ(out[0].payload[0], 0xD5);
    EXPECT_EQ(out[0].seq, 1);
    EXPECT_EQ(out[0].timestamp, kF);
    EXPECT_TRUE(tx.keyDown('1'));
}

std::string packetsText(const std::vector<OutPacket>& out) {
    std::string s;
    for (const OutPacket& p : out) {
        if (!s.empty()) s += " | ";
        s += std::to_string(p.seq) + " " + std::to_string(p.timestamp) + " pt" + std::to_string(p.payloadType) +
             (p.marker ? " M" : "");
        if (p.payloadType == 101) {
            s += " ev" + std::to_string(p.payload[0]) + ((p.payload[1] & 0x80) != 0 ? " E" : "") + " vol" +
                 std::to_string(p.payload[1] & 0x3F) + " dur" + std::to_string(p.payload[2] << 8 | p.payload[3]);
        }
    }
    return s;
}

TEST(RtpSending, AKeyAsTelephoneEvents) {
    RtpSender tx({7, 100, 8000, RtpSender::Codec::Pcma, 8, 101});
    EXPECT_EQ(packetsText(sendSamples(tx, kF)), "100 8000 pt8 M");
    EXPECT_TRUE(tx.keyDown('#'));
    EXPECT_FALSE(tx.keyDown('1'));  // one key at a time
    EXPECT_TRUE(tx.keySounding());
    std::vector<std::string> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(packetsText(sendSamples(tx, kF)));
    tx.keyUp();
    for (int i = 0; i < 4; ++i) frames.push_back(packetsText(sendSamples(tx, kF)));
    // clang-format off
    const std::vector<std::string> expected = {
        "101 8160 pt101 M ev11 vol10 dur160",
        "102 8160 pt101 ev11 vol10 dur320",
        "103 8160 pt101 ev11 vol10 dur480",
        "104 8160 pt101 ev11 E vol10 dur480 | 105 8640 pt8",
        "106 8160 pt101 ev11 E vol10 dur480 | 107 8800 pt8",
        "108 8160 pt101 ev11 E vol10 dur480 | 109 8960 pt8",
        "110 9120 pt8",
    };
    // clang-format on
    EXPECT_EQ(frames, expected);
    EXPECT_FALSE(tx.keySounding());
}

TEST(RtpSending, KeysThatCannotGoAsEvents) {
    RtpSender inband({7, 0, 0, RtpSender::Codec::Pcmu, 0, -1});
    EXPECT_FALSE(inband.keyDown('5'));
    EXPECT_EQ(packetsText(sendSamples(inband, kF)), "0 0 pt0 M");
    RtpSender tx({7, 0, 0, RtpSender::Codec::Pcmu, 0, 101});
    EXPECT_FALSE(tx.keyDown('E'));
    EXPECT_FALSE(tx.keyDown('\0'));
    EXPECT_TRUE(tx.keyDown('d'));
    // Up before its first frame: it still lasts one.
    tx.keyUp();
    EXPECT_EQ(packetsText(sendSamples(tx, kF)), "0 0 pt101 M ev15 vol10 dur160");
    EXPECT_EQ(packetsText(sendSamples(tx, kF)), "1 0 pt101 ev15 E vol10 dur160 | 2 160 pt0 M");
}

TEST(RtpSending, AKeyLongerThanADurationFieldGoesOnInSegments) {
    RtpSender tx({7, 0, 0, RtpSender::Codec::Pcmu, 0, 101});
    ASSERT_TRUE(tx.keyDown('0'));
    std::vector<OutPacket> out;
    const std::vector<std::int16_t> samples(410 * kF, 0);  // 8.2 s
    tx.push(samples, out);
    ASSERT_EQ(out.size(), 410u);
    EXPECT_EQ(packetsText({out[408]}), "408 0 pt101 ev0 vol10 dur65440");
    EXPECT_EQ(packetsText({out[409]}), "409 65440 pt101 ev0 vol10 dur160");
}

}  // namespace
