// SPDX-License-Identifier: Apache-2.0
// The control protocol, run in-process: every malformed command is refused
// with a sentence and changes nothing.
#include "BoxFixture.h"

#include <vector>

// Drives the box through text commands and checks the effect from the other side, through the Qz_
// calls, the status line and the JSON state. Time moves only where a test calls advance(), so
// tones, rings, caller ID and dialled keys can be checked at exact milliseconds. Commands number
// the lines from 1 while the Qz_ calls count from 0, so "play 2" is checked on channel 1. Tests
// that listen for silence first turn the line's noise off, and those that expect caller ID or keys
// arm the receiver before sending.
class Protocol : public BoxTest {
protected:
    // A second of 700 Hz recorded from line 1 into file, to play back.
    void recordTone(const std::string& file) {
        // An ASSERT in this helper returns from the helper only; the calling test is marked failed
        // but goes on.
        ASSERT_NE(Qz_StartRecordFile(0, 0, file.c_str()), 0);
        ASSERT_EQ(command("tone 1 700 1000 -10"), "OK");
        // The clock runs for the tone's full 1000 ms before the recording stops, which makes the
        // file one second long.
        advance(1000);
        ASSERT_NE(Qz_StopRecordFile(0, 0), 0);
    }
};

TEST_F(Protocol, MalformedCommandsAreRefusedAndChangeNothing) {
    ASSERT_EQ(command("offhook 2"), "OK");
    const std::string before = command("status");
    ASSERT_EQ(before.rfind("OK line 1 plugged on-hook not-ringing not-playing not-recording; line 2 plugged "
                           "off-hook",
                           0),
              0u)
        << before;
    // clang-format off
    const std::vector<std::string> bad = {
        "",
        "   ",
        "bogus",
        "STATUS",
        "status 1",
        "plug",
        "plug 0",
        "plug 3",
        "plug 1 2",
        "plug one",
        "plug +1",
        "plug 1.0",
        "offhook -1",
        "ring 1 -1",
        "ring 1 101",
        "ring 1 2 3",
        "ring 1 x",
        "call 1",
        "call 1 bell202",
        "call 1 bell202 1 -",
        "call 1 fsk 1 - 123",
        "call 1 bell202 1 13321230 123",      // month 13
        "call 1 bell202 1 0315123 123",       // short time
        "call 1 bell202 1 - 12a",
        "call 1 bell202 1 - 123456789012345678901",
        "call 1 dtmf 1 - 123 Name",
        "call 1 bell202 1 - 123 " + std::string(26, '\xe5') ,  // not UTF-8
        "call 1 bell202 1 - 123 张三张三张三张三张三张三张三张三张三张三张三张三张三",
        "dial 1",
        "dial 1 12E",
        "dial 1 " + std::string(65, '1'),
        "dial 1 1 40",
        "dial 1 1 5 40",
        "dial 1 1 40 40 40",
        "tone 1",
        "tone 1 1000 100",
        "tone 1 nan 100 -10",
        "tone 1 1000 100 inf",
        "tone 1 10 100 -10",
        "tone 1 1000 0 -10",
        "tone 1 1000 100 4",
        "noise 1",
        "noise 1 1",
        "noise 1 -91",
        "play 1",
        "play 1 relative/file.wav",
        "play 1 /no/such/file.wav",
        "play 3 /no/such/file.wav",
        "status\x01",
        "plug\t1\x7f",
        "\xff\xfe",
        "plug 1\xc0\xaf",  // overlong encoding
        "plug \xed\xa0\x80",  // surrogate
    };
    // clang-format on
    for (const auto& line : bad) {
        SCOPED_TRACE("command: " + line);
        const std::string reply = command(line);
        EXPECT_EQ(reply.rfind("ERR ", 0), 0u) << reply;
        // "ERR " takes four characters, so a size above 8 means at least five characters of
        // explanation.
        EXPECT_GT(reply.size(), 8u) << "a sentence, not a bare ERR";
        // Compared with the one snapshot taken before the loop, so a change made by an earlier
        // command would show here too.
        EXPECT_EQ(command("status"), before);
    }
}

TEST_F(Protocol, WellFormedCommandsActOnTheirLine) {
    struct Case {
        std::string line;
        std::string statusAfter;  // the part of status that must appear
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"unplug 2", "line 2 unplugged"},
        {"plug 2", "line 2 plugged"},
        {"offhook 1", "line 1 plugged off-hook"},
        {"onhook\t1", "line 1 plugged on-hook"},
        {"ring 2 3", "line 2 plugged on-hook ringing"},
        {"ring 2 stop", "line 2 plugged on-hook not-ringing"},
        {"  ring 2  ", "line 2 plugged on-hook ringing"},
        {"dial 2 12ab 40 40", "line 2 plugged off-hook not-ringing"},
        {"call 1 v23 1 - private", "line 1 plugged on-hook ringing"},
        {"tone 1 440.5 100 -20.5", "line 1"},
        {"noise 1 -60", "line 1"},
        {"noise 1 off", "line 1"},
        {"quiet 1", "line 1"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE("command: " + c.line);
        const std::string reply = command(c.line);
        EXPECT_EQ(reply.rfind("OK", 0), 0u) << reply;
        advance(100);
        EXPECT_NE(command("status").find(c.statusAfter), std::string::npos) << command("status");
    }
}

TEST_F(Protocol, RepliesAreCutToTheCallersBuffer) {
    char small[8];
    EXPECT_NE(QzBox_Command("status", small, sizeof(small)), 0);
    // Eight bytes hold seven characters and the terminating null, so the reply stops at "OK line".
    // The return value still tells success from refusal, even with no buffer at all.
    EXPECT_STREQ(small, "OK line");
    EXPECT_EQ(QzBox_Command("bogus", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "ERR unk");
    EXPECT_NE(QzBox_Command("status", nullptr, 0), 0);
    EXPECT_EQ(QzBox_Command(nullptr, small, sizeof(small)), 0);
}

TEST_F(Protocol, PlayFeedsAFileIntoTheLineAsTheFarEnd) {
    const std::string file = dir_ / "far end.wav";
    recordTone(file);

    ASSERT_EQ(command("noise 2 off"), "OK");
    advance(500);
    ASSERT_NE(Qz_CheckSilenceDelay(0, 1, 3), 0);
    ASSERT_EQ(command("play 2 " + file), "OK");
    // 300 ms into a one-second file its audio must be heard; 1500 ms later, at 1800 ms, it has
    // been over for about 800 ms.
    advance(300);
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 1, 1), 0) << "the file's audio is on line 2";
    // Nonzero means that no playback started through the Qz_ calls is running on this channel.
    EXPECT_NE(Qz_CheckPlayFileEnd(0, 1), 0) << "far-end audio is not the box's own playback";
    advance(1500);
    EXPECT_NE(Qz_CheckSilenceDelay(0, 1, 3), 0) << "the file has ended";
}

TEST_F(Protocol, QuotedValuesCrossExactlyAndNothingSpillsIntoAnotherField) {
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    char time[16] = {}, number[32] = {}, name[32] = {};
    const auto received = [&] {
        // Polls in steps of 100 ms for up to 8 seconds of virtual time, and stops at the first
        // caller ID.
        for (int i = 0; i < 80; ++i) {
            advance(100);
            if (Qz_GetCidStr(0, 0, time, number, name) != 0) return true;
        }
        return false;
    };

    ASSERT_EQ(command(R"(call 1 bell202 1 03151230 13800138000 "Li \"Si\" \\ x ")"), "OK");
    ASSERT_TRUE(received());
    EXPECT_STREQ(number, "13800138000");
    EXPECT_STREQ(name, R"(Li "Si" \ x )");
    advance(5000);

    // A value that would read as two fields is refused, not split.
    // clang-format off
    const std::vector<std::string> refused = {
        R"(call 1 bell202 1 "01010101 999" 123)",
        R"(call 1 bell202 1 - "123 456")",
        R"(call 1 bell202 1 - 123 "open)",
        R"(call 1 bell202 1 - 123 "a"b)",
        R"(call 1 bell202 1 - 123 "a\nb")",
        R"(call 1 bell202 1 - 1"2)",
        R"(ring 1 "" )",
        R"(play 1 "/a" "/b")",
    };
    // clang-format on
    for (const auto& line : refused) {
        SCOPED_TRACE("command: " + line);
        EXPECT_EQ(command(line).rfind("ERR ", 0), 0u) << command(line);
    }
    // An intact call's caller ID arrives within 6 seconds, as the checksum test below shows, so a
    // refused call that had been queued would be seen by now.
    advance(6000);
    EXPECT_EQ(Qz_GetCidStr(0, 0, time, number, name), 0);
    EXPECT_EQ(Qz_PhoneIsRing(0, 0), 0);
}

TEST_F(Protocol, APathEndingInASpaceIsPlayedAsNamed) {
    for (const std::string name : {"tone.wav ", " tone\"s \\ .wav"}) {
        SCOPED_TRACE("file: [" + name + "]");
        const std::string file = dir_ / name;
        recordTone(file);
        ASSERT_EQ(command("noise 2 off"), "OK");
        advance(500);
        std::string quoted = "\"";
        for (char c : file) {
            // Only the quote and the backslash need escaping inside quotes; spaces, also at either
            // end of the name, pass as they are.
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        ASSERT_EQ(command("play 2 " + quoted + "\""), "OK");
        advance(300);
        EXPECT_EQ(Qz_CheckSilenceDelay(0, 1, 1), 0) << "the file's audio is on line 2";
        // Lets the one-second file run out, so that the next name starts on a silent line.
        advance(1500);
    }
    // The unquoted rest of the line is taken as it stands, trailing space included.
    EXPECT_EQ(command("play 2 " + (dir_ / "tone.wav ")), "OK");
    // No file has the name without the space, so this refusal shows that the command before it
    // kept the space instead of trimming it.
    EXPECT_EQ(command("play 2 " + (dir_ / "tone.wav")).rfind("ERR ", 0), 0u);
}

TEST_F(Protocol, CommandsThatWouldDoNothingAreRefused) {
    ASSERT_EQ(command("offhook 1"), "OK");
    for (const std::string line : {"ring 1", "ring 1 2", "call 1 bell202 1 - 123", "call 1 dtmf 1 - 123"}) {
        SCOPED_TRACE("command: " + line);
        EXPECT_EQ(command(line), "ERR line 1 is off hook: hang it up first");
    }
    // Six seconds pass to show that a refused ring or call was not kept to start later.
    advance(6000);
    // Position 3 is right after "OK ", so the text must open the status.
    EXPECT_EQ(command("status").find("line 1 plugged off-hook not-ringing"), 3u);
}

TEST_F(Protocol, DiallingIsBoundedAndHangingUpDropsWhatIsLeft) {
    ASSERT_NE(Qz_ReadyReceiveDtmf(0, 1), 0);
    const std::string keys(64, '5');
    // Four commands of 64 keys, the longest a single dial takes, fill the queue to 256; a single
    // key more is refused.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(command("dial 2 " + keys + " 40 40"), "OK") << i;
    const std::string refused = command("dial 2 1 40 40");
    EXPECT_EQ(refused.rfind("ERR line 2 has 256 keys still to dial", 0), 0u) << refused;

    // 40 ms tone + 40 ms pause: ten keys in 800 ms; then the handset is hung up.
    std::vector<int> heard;
    const auto collect = [&](int ms) {
        for (int t = 0; t < ms; t += 100) {
            advance(100);
            // 255 means that no key is waiting. The inner loop empties the queue each time, since
            // a step of 100 ms is longer than the 80 ms a key takes and can bring two.
            for (int k; (k = Qz_GetDtmfStr(0, 1)) != 255;) heard.push_back(k);
        }
    };
    collect(800);
    ASSERT_GE(heard.size(), 8u);
    ASSERT_EQ(command("onhook 2"), "OK");
    const std::size_t atHangUp = heard.size();
    // Three seconds would be time for 37 more keys at 80 ms each if hanging up had left them
    // queued.
    collect(3000);
    EXPECT_LE(heard.size(), atHangUp + 1) << "at most the key sounding at the hang-up";
    // With the old keys still queued, 64 more would pass the limit of 256 and be refused.
    EXPECT_EQ(command("dial 2 " + keys), "OK") << "the queue was emptied";
}

TEST_F(Protocol, QuietSilencesEverythingTheFarEndSends) {
    ASSERT_EQ(command("noise 1 off"), "OK");
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    ASSERT_EQ(command("call 1 bell202 1 - 13800138000"), "OK");
    ASSERT_EQ(command("tone 1 1000 60000 -10"), "OK");
    advance(200);
    // Shows that the line is sounding first; without this, the silence checked after quiet would
    // prove nothing.
    ASSERT_EQ(Qz_CheckSilenceDelay(0, 0, 1), 0);
    ASSERT_EQ(command("quiet 1"), "OK");
    // The tone was asked for 60 seconds, so it would still be sounding after these six.
    advance(6000);
    EXPECT_NE(Qz_CheckSilenceDelay(0, 0, 50), 0) << "no tone and no caller ID after quiet";
    char time[16] = {}, number[32] = {}, name[32] = {};
    EXPECT_EQ(Qz_GetCidStr(0, 0, time, number, name), 0);
}

TEST_F(Protocol, StateTellsEverythingATestMayAssertOn) {
    EXPECT_EQ(command("version"), "OK 2");
    const nlohmann::json idle = state();
    ASSERT_TRUE(idle.is_object()) << command("state");
    // The fields are named by JSON pointer. The clock reads 0 because nothing has advanced it yet.
    expectFields(idle, {{"/protocol", 2}, {"/now_ms", 0}});
    ASSERT_EQ(idle["lines"].size(), 2u);
    const Fields idleLine = idleLineFields();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(idle["lines"][i]["line"], i + 1);
        expectFields(idle["lines"][i], idleLine);
    }

    // The quotes in the name must be escaped in the JSON for the path to come back unchanged
    // below.
    const std::string rec = dir_ / "a \"quoted\" name.wav";
    ASSERT_NE(Qz_StartRecordFile(0, 0, rec.c_str()), 0);
    ASSERT_NE(Qz_ReadyReceiveDtmf(0, 1), 0);
    ASSERT_EQ(command("tone 1 440 2000 -20"), "OK");
    ASSERT_EQ(command("dial 2 123 80 80"), "OK");
    ASSERT_EQ(command("noise 2 off"), "OK");
    // At 250 ms the 2000 ms tone has 1750 left and the recording holds 0.25 s. Key 2 sounded from
    // 160 to 240 ms, so it is already heard, yet it still counts as one to dial until its pause
    // ends at 320.
    advance(250);
    const nlohmann::json s = state();
    SCOPED_TRACE(s.dump());
    // 80 ms on, 80 off: key 1 is done, key 2 in its pause, key 3 to come.
    expectFields(s, {{"/now_ms", 250},
                     {"/lines/0/far_end/tone/hz", 440},
                     {"/lines/0/far_end/tone/dbm0", -20},
                     {"/lines/0/far_end/tone/ms_left", 1750},
                     {"/lines/0/recording/path", rec},
                     {"/lines/0/recording/seconds", 0.25},
                     {"/lines/0/recording/error", nullptr},
                     {"/lines/1/hook", "off"},
                     {"/lines/1/far_end/noise_dbm0", nullptr},
                     {"/lines/1/keys_to_dial", 2},
                     {"/lines/1/keys/armed", true},
                     {"/lines/1/keys/queued", 2}});
    ASSERT_NE(Qz_StopRecordFile(0, 0), 0);
}

TEST_F(Protocol, TheFarEndHangsUpRingsItsOwnCadenceAndCanSendABadChecksum) {
    // Busy tone while the handset is off hook; silence once it is hung up.
    ASSERT_EQ(command("noise 1 off"), "OK");
    ASSERT_EQ(command("offhook 1"), "OK");
    ASSERT_EQ(command("tone 1 1000 60000 -10"), "OK");
    // The far end's hang-up replaces the tone with the busy signal; both are checked 200 ms later.
    ASSERT_EQ(command("hangup 1"), "OK");
    advance(200);
    expectFields(state(), {{"/lines/0/far_end/tone", nullptr}, {"/lines/0/far_end/busy", true}});
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 0, 1), 0) << "350 ms of 450 Hz";
    // Now 600 ms in: the busy tone stopped at 350, so the line has been silent for 250 ms. The
    // next check, at 900, falls in the burst that began at 700.
    advance(400);
    EXPECT_NE(Qz_CheckSilenceDelay(0, 0, 2), 0) << "then 350 ms off";
    advance(300);
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 0, 1), 0) << "and on again";
    ASSERT_EQ(command("onhook 1"), "OK");
    advance(1000);
    EXPECT_NE(Qz_CheckSilenceDelay(0, 0, 9), 0);
    expectFields(state(), {{"/lines/0/far_end/busy", false}});

    // Half a second on, half off.
    ASSERT_EQ(command("ring 2 2 500 500"), "OK");
    std::string rings;
    for (int t = 0; t < 2400; t += 100) {
        advance(100);
        rings += Qz_PhoneIsRing(0, 1) ? '1' : '0';
    }
    // One digit per 100 ms, the first taken at 100. The ring from 0 to 500 shows four ones, as the
    // sample at 500 is already off, and the ring from 1000 to 1500 shows five.
    EXPECT_EQ(rings, "111100000111110000000000");
    EXPECT_EQ(command("ring 2 1 50 500").rfind("ERR the ring's on time must be", 0), 0u);

    // A corrupted caller ID gives nothing; the same one intact arrives.
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    char time[16] = {}, number[32] = {}, name[32] = {};
    for (const bool corrupt : {true, false}) {
        SCOPED_TRACE(corrupt ? "bad checksum" : "intact");
        ASSERT_EQ(
            command(std::string("call ") + (corrupt ? "bad-checksum " : "") + "1 bell202 1 03151230 13800138000 Li"),
            "OK");
        int got = 0;
        for (int t = 0; t < 6000; t += 100) {
            advance(100);
            // Adding up the results over the whole six seconds also catches a caller ID delivered
            // twice, which stopping at the first would miss.
            got += Qz_GetCidStr(0, 0, time, number, name);
        }
        EXPECT_EQ(got, corrupt ? 0 : 1);
    }
    EXPECT_EQ(command("call bad-checksum 1 dtmf 1 - 123"), "ERR DTMF caller ID has no checksum");
}
