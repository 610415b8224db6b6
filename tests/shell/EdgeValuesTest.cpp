// SPDX-License-Identifier: Apache-2.0
// Values at their edges as they cross the box: a caller-ID time at the
// last minute of a day and past it, a backslash in the JSON the box writes,
// and a silence of no length asked for through the entry point.
#include "BoxFixture.h"
#include "JsonText.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

class EdgeValues : public BoxTest {
protected:
    static std::string decodedTime(const std::string& time);
};

// The time of the caller ID a call with this time brings back through Qz_GetCidStr.
std::string EdgeValues::decodedTime(const std::string& time) {
    if (Qz_ReadyReceiveCid(0, 0) == 0) return "(not armed)";
    if (command("call 1 bell202 1 " + time + " 13800138000") != "OK") return "(refused)";
    char got[16] = {};
    for (int t = 0; t < 8000; t += 100) {
        if (QzBox_Advance(100) == 0) return "(no clock)";
        if (Qz_GetCidStr(0, 0, got, nullptr, nullptr) != 0) return got;
    }
    return "(nothing received)";
}

TEST_F(EdgeValues, ACallTimeRunsFromHour00To23) {
    struct Case {
        const char* time;
        const char* shown;
    };
    // clang-format off
    const Case accepted[] = {
        {"03152359", "03-15 23:59"},
        {"12310000", "12-31 00:00"},
        {"02292300", "02-29 23:00"},
    };
    // clang-format on
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(decodedTime(c.time), c.shown);
        advance(6000);  // the ring's end
        ASSERT_EQ(command("state").find("\"ring_active\":true"), std::string::npos);
    }
    for (const char* refused : {"03152400", "12312400", "03159900", "03151260", "00151230", "13151230", "03001230"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(command(std::string("call 1 bell202 1 ") + refused + " 13800138000"),
                  "ERR the time must be MMDDHHMM or -");
        EXPECT_EQ(command("state").find("\"ring_active\":true"), std::string::npos) << "nothing rings";
    }
}

TEST(JsonText, EveryCharacterThatNeedsItIsEscaped) {
    struct Case {
        std::string text;
        std::string json;
    };
    // clang-format off
    const Case cases[] = {
        {"", R"("")"},
        {"a\\b", R"("a\\b")"},
        {"\\", R"("\\")"},
        {"\\\\", R"("\\\\")"},
        {"C:\\rec\\1.wav", R"("C:\\rec\\1.wav")"},
        {"\"", R"("\"")"},
        {"\\\"", R"("\\\"")"},
        {"a\tb", R"("a\tb")"},
        {std::string("\x01\x1f\n", 3), R"("\u0001\u001f\u000a")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"张三 /", R"("张三 /")"},
        {"\x7f", "\"\x7f\""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(qzbox::jsonQuote(c.text), c.json);
        // And it reads back as the text it came from.
        const auto back = nlohmann::json::parse(c.json, nullptr, false);
        ASSERT_TRUE(back.is_string()) << c.json;
        EXPECT_EQ(back.get<std::string>(), c.text);
    }
}

// The state names a recording's path exactly, backslashes and quotes included.
TEST_F(EdgeValues, TheStateCarriesAPathWithBackslashesExactly) {
    const std::string path = dir_ / "a\\b \"c\"\\.wav";
    ASSERT_NE(Qz_StartRecordFile(0, 1, path.c_str()), 0);
    const auto state = nlohmann::json::parse(command("state").substr(3), nullptr, false);
    ASSERT_FALSE(state.is_discarded());
    EXPECT_EQ(state["lines"][1]["recording"]["path"], path);
    EXPECT_NE(command("state").find(R"(a\\b \"c\"\\.wav")"), std::string::npos) << command("state");
    EXPECT_NE(Qz_StopRecordFile(0, 1), 0);
}

// 0 tenths asks whether the line is silent now, however briefly.
TEST_F(EdgeValues, SilenceOfZeroTenthsIsTheLinesStateNow) {
    ASSERT_EQ(command("unplug 2"), "OK");
    advance(20);
    EXPECT_NE(Qz_CheckSilenceDelay(0, 1, 0), 0) << "unplugged 20 ms ago: silent";
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 1, 1), 0) << "not yet for 100 ms";
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 0, 0), 0) << "line noise at -55 dBm0";
    ASSERT_EQ(command("noise 1 off"), "OK");
    advance(1000);
    EXPECT_NE(Qz_CheckSilenceDelay(0, 0, 0), 0);
    ASSERT_EQ(command("tone 1 1000 5000 -10"), "OK");
    advance(100);
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 0, 0), 0) << "a tone";
    EXPECT_EQ(Qz_CheckSilenceDelay(1, 1, 0), 0) << "no card 1";
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 2, 0), 0) << "no line 2";
    ASSERT_NE(Qz_ReleaseCard(), 0);
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 1, 0), 0) << "a closed box measures nothing";
}

}  // namespace
