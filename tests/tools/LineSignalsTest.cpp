// SPDX-License-Identifier: Apache-2.0
// A line's profile, its loss and its network's tones through the protocol
// and through qzline.
#include "BoxFixture.h"
#include "QzlineProcess.h"

#include <string>
#include <vector>

namespace {

class LineSignals : public BoxTest {};

class LineSignalsQzline : public ClosedBoxTest {
protected:
    void SetUp() override {
        ClosedBoxTest::SetUp();
        QzBox_SetVirtualClock(0);
    }
    TempFolder io_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(LineSignals, AProfileRingsAndSendsCallerIdAsItsCountryDoes) {
    // uk: V.23 before the first ring, then the double ring.
    ASSERT_EQ(command("profile 1 uk"), "OK");
    ASSERT_EQ(command("profile 1"), "OK uk");
    EXPECT_EQ(command("profile 2"), "OK cn") << "each line its own";
    EXPECT_TRUE(has(command("state"), "\"profile\":\"uk\""));
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    ASSERT_EQ(command("call 1 profile 1 - 5551234"), "OK");
    char time[16] = {}, number[32] = {}, name[32] = {};
    bool ringFirst = false;
    bool got = false;
    for (int t = 0; t < 3000 && !got; t += 10) {
        advance(10);
        ringFirst = ringFirst || Qz_PhoneIsRing(0, 0) != 0;
        got = Qz_GetCidStr(0, 0, time, number, name) != 0;
    }
    ASSERT_TRUE(got);
    EXPECT_STREQ(number, "5551234");
    EXPECT_FALSE(ringFirst) << "the data comes before the first ring";
    // Then 0.4 s on, 0.2 s off, 0.4 s on.
    int edges = 0;
    bool was = false;
    for (int t = 0; t < 2000; t += 10) {
        advance(10);
        const bool r = Qz_PhoneIsRing(0, 0) != 0;
        edges += r != was;
        was = r;
    }
    EXPECT_EQ(edges, 4) << "two rings in the first 2 s";
}

TEST_F(LineSignals, TheNetworksTonesAndTheLossReachTheLine) {
    ASSERT_EQ(command("profile 2 us"), "OK");
    ASSERT_EQ(command("offhook 2"), "OK");
    EXPECT_TRUE(has(command("state"), "\"network_tone\":\"dial\"")) << "dial tone once lifted";
    ASSERT_EQ(command("dial 2 1"), "OK");
    EXPECT_FALSE(has(command("state"), "\"network_tone\":\"dial\"")) << "until the first key";
    ASSERT_EQ(command("tone 2 ringback"), "OK");
    EXPECT_TRUE(has(command("state"), "\"network_tone\":\"ringback\""));
    ASSERT_EQ(command("tone 2 off"), "OK");
    EXPECT_FALSE(has(command("state"), "\"network_tone\":\"ringback\""));
    ASSERT_EQ(command("onhook 2"), "OK");
    ASSERT_EQ(command("offhook 1"), "OK");
    EXPECT_FALSE(has(command("state"), "\"network_tone\":\"dial\"")) << "line 1 chose no profile";
    ASSERT_EQ(command("onhook 1"), "OK");

    // FSK leaves at -14 dBm0 and is heard down to -48: 30 dB of loss keeps
    // it, 40 dB loses it.
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    for (const auto& [loss, heard] : std::vector<std::pair<const char*, bool>>{{"30", true}, {"40", false}}) {
        SCOPED_TRACE(loss);
        ASSERT_EQ(command(std::string("loss 1 ") + loss), "OK");
        EXPECT_TRUE(has(command("state"), std::string("\"loss_db\":") + loss));
        ASSERT_EQ(command("call 1 v23 1 - 5551234"), "OK");
        advance(6000);
        char time[16] = {}, number[32] = {}, name[32] = {};
        EXPECT_EQ(Qz_GetCidStr(0, 0, time, number, name) != 0, heard);
    }
    for (const char* bad : {"loss 1", "loss 1 x", "loss 1 121", "loss 3 1", "profile 1 fr", "profile 1 uk x",
                            "tone 1 howler", "tone 1 busy 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(command(bad).rfind("ERR ", 0), 0u);
    }
}

TEST_F(LineSignalsQzline, ChoosesTheProfileSetsTheLossAndPlaysTheNetworksTones) {
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    Outcome r = runQzline(io_, {"profile", "1", "de"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runQzline(io_, {"profile", "1"});
    EXPECT_EQ(r.out, "de\n");
    r = runQzline(io_, {"loss", "1", "12.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runQzline(io_, {"offhook", "1"});
    r = runQzline(io_, {"network", "1", "congestion"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runQzline(io_, {"status", "--json"});
    EXPECT_TRUE(has(r.out, "\"profile\":\"de\"")) << r.out;
    EXPECT_TRUE(has(r.out, "\"network_tone\":\"congestion\"")) << r.out;
    EXPECT_TRUE(has(r.out, "\"loss_db\":12.5")) << r.out;
    // Wrong values are refused before anything is sent.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"profile", "1", "fr"}, {"loss", "1", "-30"}, {"loss", "1", "nan"}, {"network", "1", "howler"},
             {"profile", "3", "us"}}) {
        r = runQzline(io_, bad);
        EXPECT_EQ(r.status, 2) << bad[0] << " " << bad[2];
    }
}
