// SPDX-License-Identifier: Apache-2.0
// The box seen only through its entry points, on the virtual clock.
#include "BoxFixture.h"
#include "ChildProcess.h"

#include "CodePage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// Paths handed to the entry points, and names read back from them, are in code page 936, while the
// literals here and the commands are UTF-8. A test converts the path or the expected name, never
// the command.
std::string cp936(const std::string& utf8) { return qztext::utf8ToCp936(utf8); }

// Polls as the console does, every 100 ms, for up to ms.
std::vector<int> collectKeys(int line, int ms) {
    // Runs in whole steps of 100 ms, so 500 makes five polls and a value between steps is rounded
    // up. The line must have been armed by the caller, or the result is empty.
    std::vector<int> keys;
    for (int t = 0; t < ms; t += 100) {
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result cannot do.
        EXPECT_NE(QzBox_Advance(100), 0);
        // 255 means that no key is waiting, so each poll empties the queue. Several keys that
        // arrived within one step are all taken, in order.
        for (int k; (k = Qz_GetDtmfStr(0, line)) != 255;) keys.push_back(k);
    }
    return keys;
}

// Owned copies of the three texts, as the buffers they come from are overwritten by the next read.
struct Cid {
    std::string time, number, name;
};

// Polls for the whole of ms, even after a caller ID has come, so that one reported twice shows as
// a second element. Callers check the size for that reason.
std::vector<Cid> collectCids(int line, int ms) {
    std::vector<Cid> got;
    for (int t = 0; t < ms; t += 100) {
        EXPECT_NE(QzBox_Advance(100), 0);
        // The sizes count the terminator: 11 characters of "MM-DD HH:MM" fit the time, and a name
        // has room for 31 bytes.
        char time[16], number[32], name[32];
        while (Qz_GetCidStr(0, line, time, number, name)) got.push_back({time, number, name});
    }
    return got;
}

}  // namespace

using EntryPoints = BoxTest;

TEST_F(EntryPoints, RingFollowsTheCadenceOnItsLineOnly) {
    ASSERT_EQ(command("ring 1 2"), "OK");
    // Cadence 1 s on, 4 s off, two cycles; {time ms, ringing}
    // clang-format off
    const std::vector<std::pair<int, int>> expected = {
        {100, 1}, {900, 1}, {1100, 0}, {4900, 0}, {5100, 1}, {5900, 1}, {6100, 0}, {11000, 0}};
    // The table holds times since the start, but advance takes a step, hence the difference: 100,
    // then 800, then 200. The samples lie 100 ms to either side of the edges at 1000, 5000 and
    // 6000.
    int now = 0;
    for (const auto& [at, ringing] : expected) {
        advance(at - now);
        now = at;
        SCOPED_TRACE("at " + std::to_string(at) + " ms");
        EXPECT_EQ(Qz_PhoneIsRing(0, 0), ringing);
        EXPECT_EQ(Qz_PhoneIsRing(0, 1), 0);
    }
    // clang-format on
}

// Qz_PhoneIsPickUp answers against its name: non-zero with the handset on the hook, 0 once it is
// lifted.
TEST_F(EntryPoints, HookFollowsTheHandsetAndAnsweringStopsTheRing) {
    EXPECT_NE(Qz_PhoneIsPickUp(0, 0), 0);
    ASSERT_EQ(command("ring 1"), "OK");
    advance(200);
    // Proves the ring was sounding before the answer. The later check falls 300 ms into the first
    // 1 s burst, so its 0 comes from answering and not from a gap in the cadence.
    ASSERT_NE(Qz_PhoneIsRing(0, 0), 0);
    ASSERT_EQ(command("offhook 1"), "OK");
    advance(100);
    EXPECT_EQ(Qz_PhoneIsPickUp(0, 0), 0);
    EXPECT_NE(Qz_PhoneIsPickUp(0, 1), 0);
    EXPECT_EQ(Qz_PhoneIsRing(0, 0), 0);
    ASSERT_EQ(command("onhook 1"), "OK");
    EXPECT_NE(Qz_PhoneIsPickUp(0, 0), 0);
}

// The line is armed before it is dialled, as keys on an unarmed line are not reported.
TEST_F(EntryPoints, DialledKeysQueueInOrderUntilTaken) {
    ASSERT_NE(Qz_ReadyReceiveDtmf(0, 1), 0);
    ASSERT_EQ(command("dial 2 0123456789*#ABCD 40 40"), "OK");
    // Digits stand for themselves, 0 included; * is 10, # is 11, and A to D are 12 to 15.
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(collectKeys(1, 2000), all);
    EXPECT_EQ(Qz_GetDtmfStr(0, 0), 255);
    EXPECT_EQ(Qz_PhoneIsPickUp(0, 1), 0) << "dialling lifts the handset";
}

// Qz_ReadyReceiveDtmf is left out on purpose; otherwise this is the same dial and poll as above.
TEST_F(EntryPoints, KeysOnAnUnarmedLineAreNotReported) {
    ASSERT_EQ(command("dial 1 5"), "OK");
    EXPECT_TRUE(collectKeys(0, 500).empty());
}

TEST_F(EntryPoints, EachCallerIdStandardArrivesOnceWithItsFields) {
    struct Case {
        std::string command;
        Cid expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"call 1 bell202 2 03151230 13800138000 张三", {"03-15 12:30", "13800138000", cp936("张三")}},
        {"call 1 v23 2 12312359 02087654321 李四", {"12-31 23:59", "02087654321", cp936("李四")}},
        {"call 1 dtmf 1 - 075512345678", {"", "075512345678", ""}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
        ASSERT_EQ(command(c.command), "OK");
        // 11 s runs past the rings and the data, so a repeat would be counted and the next case
        // starts on a quiet line.
        const auto got = collectCids(0, 11000);
        // Stops here on an empty result, before got[0] is read.
        ASSERT_EQ(got.size(), 1u);
        // The dtmf case sends "-" for the time, so its text depends on the clock. Only its length
        // of 11 is checked, and the test with a set start time covers the value.
        if (!c.expected.time.empty()) {
            EXPECT_EQ(got[0].time, c.expected.time);
        }
        EXPECT_EQ(got[0].time.size(), 11u);
        EXPECT_EQ(got[0].number, c.expected.number);
        EXPECT_EQ(got[0].name, c.expected.name);
        EXPECT_TRUE(collectCids(1, 100).empty());
    }
}

// A caller ID that carries no time shows the wall time the box's clock stands
// for: on the virtual clock, the start time the driver sets.
TEST_F(ClosedBoxTest, ACallerIdWithoutATimeShowsTheClocksWallTime) {
    const char* oldTz = std::getenv("TZ");
    // Copied at once, as setenv may invalidate what getenv returned. The pointer itself serves
    // later only to tell an unset variable from an empty one.
    const std::string savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // Set before the open, so the box starts from this time. Further down it is set again with the
    // box open, which must work as well.
    ASSERT_NE(QzBox_SetStartTime(1773577800), 0);  // 2026-03-15 12:30:00 UTC
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    // One virtual minute turns 12:30:00 into 12:31:00, and the 5 s of polling below stay within
    // that minute.
    advance(60'000);
    ASSERT_EQ(command("call 1 dtmf 1 - 075512345678"), "OK");
    auto got = collectCids(0, 5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, "03-15 12:31");

    // 5 s on, the call is sent at 23:59:35 and polling ends at 23:59:41, so the year does not
    // turn. The line is not armed again: the first arming still holds for this second call.
    ASSERT_NE(QzBox_SetStartTime(1798761570), 0);  // 2026-12-31 23:59:30, from now on
    advance(5000);
    ASSERT_EQ(command("call 1 bell202 1 - 13800138000"), "OK");
    got = collectCids(0, 6000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, "12-31 23:59") << "stamped when sent, 5 s after the clock was set";

    if (oldTz) {
        ::setenv("TZ", savedTz.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST_F(EntryPoints, CallerIdTextsAreCutOnWholeCharactersAndNullBuffersSkipped) {
    // 1 + 13 x 2 + 2 x 4 bytes: the second four-byte character does not fit
    // the name's 31 bytes.
    std::string name = "A";
    // In code page bytes: 1 for the A and 26 for these make 27. One four-byte character brings it
    // to exactly 31, and a second would need 35.
    for (int i = 0; i < 13; ++i) name += "张";
    name += "\xF0\xA0\x80\x80\xF0\xA0\x80\x80";  // U+20000 twice
    const std::string fitted = cp936(name).substr(0, 31);
    // Guards the sum above. If the conversion gave other lengths, the cut at 31 might not fall
    // between two characters.
    ASSERT_EQ(cp936(name).size(), 35u);

    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    ASSERT_EQ(command("call 1 bell202 1 - 13800138000 " + name), "OK");
    char nameBuf[32];
    // Filled beforehand so that bytes the call did not write show as x.
    std::memset(nameBuf, 'x', sizeof(nameBuf));
    int got = 0;
    for (int t = 0; t < 6000 && !got; t += 100) {
        advance(100);
        // The null time and number are skipped, yet the name must still be delivered and the call
        // still answer non-zero.
        got = Qz_GetCidStr(0, 0, nullptr, nullptr, nameBuf);
    }
    ASSERT_NE(got, 0);
    EXPECT_EQ(std::string(nameBuf), fitted);

    // Ring again: every buffer may be null.
    advance(6000);
    ASSERT_EQ(command("call 1 bell202 1 - 13800138000 short"), "OK");
    got = 0;
    for (int t = 0; t < 6000 && !got; t += 100) {
        advance(100);
        // With no buffer to look at, the answer is the only sign that a caller ID was taken.
        got = Qz_GetCidStr(0, 0, nullptr, nullptr, nullptr);
    }
    EXPECT_NE(got, 0);
}

TEST_F(EntryPoints, SilenceIsCountedInTenthsOfASecond) {
    ASSERT_EQ(command("noise 1 off"), "OK");
    ASSERT_EQ(command("noise 2 off"), "OK");
    // 2450 ms holds 24 full tenths but not 25, which need 2500 ms. The next 100 ms make 2550 and
    // pass that mark.
    advance(2450);
    EXPECT_NE(Qz_CheckSilenceDelay(0, 0, 24), 0);
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 0, 25), 0);
    advance(100);
    EXPECT_NE(Qz_CheckSilenceDelay(0, 0, 25), 0);
    // A negative length is refused although the line has been silent for over two seconds.
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 0, -1), 0);
    ASSERT_EQ(command("tone 1 1000 5000 -10"), "OK");
    advance(200);
    EXPECT_EQ(Qz_CheckSilenceDelay(0, 0, 1), 0);
    // The tone ended the silence of its own line only; the other line's count ran on.
    EXPECT_NE(Qz_CheckSilenceDelay(0, 1, 1), 0);
}

TEST_F(EntryPoints, OpeningAgainKeepsTheBoxAndClosingAnswersOnce) {
    // The lifted handset is the mark to look for: a second open that built a new box would put it
    // back on the hook.
    ASSERT_EQ(command("offhook 1"), "OK");
    EXPECT_NE(Qz_InitialCard(0, 0, 0), 0);
    EXPECT_EQ(Qz_PhoneIsPickUp(0, 0), 0) << "the second open reset the box";
    EXPECT_NE(Qz_ReleaseCard(), 0);
    EXPECT_EQ(Qz_ReleaseCard(), 0);
    // The handset was still up at closing, but a closed box answers as if on the hook.
    EXPECT_NE(Qz_PhoneIsPickUp(0, 0), 0);
}

TEST_F(EntryPoints, RecordsAndPlaysBackUnderACodePagePath) {
    const std::string utf8Path = dir_ / "录音.wav";
    const std::string wavPath = dir_ / "转换.wav";
    ASSERT_NE(Qz_StartRecordFile(0, 0, cp936(utf8Path).c_str()), 0);
    ASSERT_EQ(command("tone 1 1000 1000 -10"), "OK");
    advance(1000);
    EXPECT_NE(Qz_StopRecordFile(0, 0), 0);
    // Looks for the UTF-8 name on disk, so a path stored without conversion fails here even though
    // recording answered success.
    ASSERT_TRUE(std::filesystem::exists(utf8Path));

    // Non-zero means nothing is playing, which also holds before a first play.
    EXPECT_NE(Qz_CheckPlayFileEnd(0, 0), 0);
    // The last argument is 0 to play once and 1 to loop. The recording lasts 1 s, so it is still
    // running at 500 ms and over at 1500 ms.
    ASSERT_NE(Qz_StartPlayFile(0, 0, cp936(utf8Path).c_str(), 0), 0);
    advance(500);
    EXPECT_EQ(Qz_CheckPlayFileEnd(0, 0), 0);
    advance(1000);
    EXPECT_NE(Qz_CheckPlayFileEnd(0, 0), 0);

    ASSERT_NE(Qz_StartPlayFile(0, 0, cp936(utf8Path).c_str(), 1), 0);
    advance(3000);
    EXPECT_EQ(Qz_CheckPlayFileEnd(0, 0), 0) << "a looping file never ends";
    EXPECT_NE(Qz_StopPlayFile(0, 0), 0);
    EXPECT_NE(Qz_CheckPlayFileEnd(0, 0), 0);

    EXPECT_NE(Qz_ConvertRecordFileToWavFile(cp936(utf8Path).c_str(), cp936(wavPath).c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(wavPath));
}

TEST_F(EntryPoints, RefusesPathsAndModesItCannotHonour) {
    const std::string bad = dir_.path().string() + "/\x81\xFF.wav";  // not code page 936
    const std::string missingFolder = dir_ / "no/such/folder.wav";
    EXPECT_EQ(Qz_StartRecordFile(0, 0, bad.c_str()), 0);
    EXPECT_EQ(Qz_StartRecordFile(0, 0, missingFolder.c_str()), 0);
    EXPECT_EQ(Qz_StartRecordFile(0, 0, ""), 0);
    EXPECT_EQ(Qz_StartRecordFile(0, 0, nullptr), 0);
    // A sound recording, so that the modes 2 and -1 are the only reason left for the refusals
    // below.
    const std::string rec = dir_ / "r.wav";
    ASSERT_NE(Qz_StartRecordFile(0, 0, rec.c_str()), 0);
    advance(200);
    ASSERT_NE(Qz_StopRecordFile(0, 0), 0);
    EXPECT_EQ(Qz_StartPlayFile(0, 0, rec.c_str(), 2), 0);
    EXPECT_EQ(Qz_StartPlayFile(0, 0, rec.c_str(), -1), 0);
    EXPECT_EQ(Qz_StartPlayFile(0, 0, bad.c_str(), 0), 0);
    EXPECT_EQ(Qz_StartPlayFile(0, 0, missingFolder.c_str(), 0), 0);
    EXPECT_EQ(Qz_ConvertRecordFileToWavFile(bad.c_str(), (dir_ / "o.wav").c_str()), 0);
    EXPECT_EQ(Qz_ConvertRecordFileToWavFile(nullptr, nullptr), 0);
    // None of the refused starts may leave the line playing.
    EXPECT_NE(Qz_CheckPlayFileEnd(0, 0), 0);
}

TEST_F(EntryPoints, MonitorFollowsTheLastLineAndStops) {
    ::setenv("REVAVADUDO_MONITOR_FILE", (dir_ / "monitor.wav").c_str(), 1);
    EXPECT_NE(Qz_StartListenLine(0, 0), 0);
    // Started with no stop in between: the second line takes over, and the single stop, which
    // names no line, ends it.
    EXPECT_NE(Qz_StartListenLine(0, 1), 0);
    advance(300);
    EXPECT_NE(Qz_StopListenLine(), 0);
    ::unsetenv("REVAVADUDO_MONITOR_FILE");
}

// Every per-line entry point with a card or line out of range: 0 (255 for a
// key), and nothing happens on the real lines.
TEST_F(EntryPoints, OutOfRangeCardOrLineAnswersZeroAndDoesNothing) {
    const std::string rec = dir_ / "never.wav";
    // clang-format off
    const std::vector<std::pair<int32_t, int32_t>> bad = {
        {1, 0}, {-1, 0}, {INT32_MAX, 1}, {0, 2}, {0, -1}, {0, INT32_MIN}};
    for (const auto& [card, line] : bad) {
        SCOPED_TRACE("card " + std::to_string(card) + " line " + std::to_string(line));
        char t[16] = "t", n[32] = "n", m[32] = "m";
        // Here 0 reads the same as a lifted handset, so a caller cannot tell a wrong line from an
        // answered one by this value.
        EXPECT_EQ(Qz_PhoneIsPickUp(card, line), 0);
        EXPECT_EQ(Qz_PhoneIsRing(card, line), 0);
        EXPECT_EQ(Qz_ReadyReceiveDtmf(card, line), 0);
        EXPECT_EQ(Qz_GetDtmfStr(card, line), 255);
        EXPECT_EQ(Qz_ReadyReceiveCid(card, line), 0);
        EXPECT_EQ(Qz_GetCidStr(card, line, t, n, m), 0);
        EXPECT_STREQ(t, "t");
        EXPECT_EQ(Qz_StartPlayFile(card, line, rec.c_str(), 0), 0);
        EXPECT_EQ(Qz_StopPlayFile(card, line), 0);
        // 0 again, unlike an idle line or a closed box, which answer non-zero here.
        EXPECT_EQ(Qz_CheckPlayFileEnd(card, line), 0);
        EXPECT_EQ(Qz_StartRecordFile(card, line, rec.c_str()), 0);
        EXPECT_EQ(Qz_StopRecordFile(card, line), 0);
        EXPECT_EQ(Qz_StartListenLine(card, line), 0);
        EXPECT_EQ(Qz_CheckSilenceDelay(card, line, 1), 0);
    }
    // clang-format on
    EXPECT_FALSE(std::filesystem::exists(rec));
    // Nothing was armed on the real lines by the calls above.
    ASSERT_EQ(command("dial 1 5"), "OK");
    ASSERT_EQ(command("dial 2 5"), "OK");
    // These 500 ms pass on both lines. A key wrongly queued on the other line would wait there and
    // be found by the next call.
    EXPECT_TRUE(collectKeys(0, 500).empty());
    EXPECT_TRUE(collectKeys(1, 500).empty());
}

// Before the first open and after a close, as an idle box: not ringing, on
// hook, no key, no caller ID, playing nothing, no silence measured; every
// start and stop answers 0.
TEST_F(ClosedBoxTest, AClosedBoxAnswersAsAnIdleOne) {
    const std::string rec = dir_ / "closed.wav";
    // Run twice, before the first open and after a close, so that both states are held to the same
    // answers.
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        char t[16] = "t", n[32] = "n", m[32] = "m";
        for (int line = 0; line < 2; ++line) {
            EXPECT_NE(Qz_PhoneIsPickUp(0, line), 0);
            EXPECT_EQ(Qz_PhoneIsRing(0, line), 0);
            EXPECT_EQ(Qz_GetDtmfStr(0, line), 255);
            EXPECT_EQ(Qz_GetCidStr(0, line, t, n, m), 0);
            EXPECT_NE(Qz_CheckPlayFileEnd(0, line), 0);
            EXPECT_EQ(Qz_CheckSilenceDelay(0, line, 1), 0);
            EXPECT_EQ(Qz_ReadyReceiveDtmf(0, line), 0);
            EXPECT_EQ(Qz_ReadyReceiveCid(0, line), 0);
            EXPECT_EQ(Qz_StartRecordFile(0, line, rec.c_str()), 0);
            EXPECT_EQ(Qz_StartPlayFile(0, line, rec.c_str(), 0), 0);
            EXPECT_EQ(Qz_StartListenLine(0, line), 0);
            EXPECT_EQ(Qz_StopRecordFile(0, line), 0);
            EXPECT_EQ(Qz_StopPlayFile(0, line), 0);
        }
        EXPECT_STREQ(t, "t");
        EXPECT_EQ(Qz_StopListenLine(), 0);
        EXPECT_EQ(Qz_ReleaseCard(), 0);
        EXPECT_EQ(QzBox_Advance(100), 0);
        EXPECT_EQ(command("status"), "ERR no box is open");
        EXPECT_FALSE(std::filesystem::exists(rec));
        EXPECT_FALSE(std::filesystem::exists(socketPath())) << "the socket outlives the box";
    };
    check("before the first open");
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    // A lifted handset and a ring are left behind on purpose: neither may show through once the
    // box is closed.
    ASSERT_EQ(command("offhook 1"), "OK");
    ASSERT_EQ(command("ring 2"), "OK");
    ASSERT_NE(Qz_ReleaseCard(), 0);
    check("after closing");
}

TEST_F(ClosedBoxTest, ConversionWorksWithTheBoxClosed) {
    const std::string rec = dir_ / "r.wav";
    const std::string out = dir_ / "o.wav";
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    ASSERT_NE(Qz_StartRecordFile(0, 0, rec.c_str()), 0);
    advance(500);
    ASSERT_NE(Qz_ReleaseCard(), 0);
    EXPECT_NE(Qz_ConvertRecordFileToWavFile(rec.c_str(), out.c_str()), 0);
    // 500 ms at 8 kHz is 4000 samples; asking for more than 3000 leaves room for a last ADPCM
    // block. Nobody stopped the recording, so its length comes from the closing.
    EXPECT_GT(std::filesystem::file_size(out), 44u + 2 * 3000u) << "closing finalised the recording";
}

// A program that returns from main with a recording running leaves it finalised.
TEST_F(ClosedBoxTest, NormalExitFinalisesARunningRecording) {
    const std::string rec = dir_ / "exit.wav";
    const std::string out = dir_ / "exit-pcm.wav";
    // Forked while no box is open, so the child opens one of its own and the parent has none
    // throughout.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!Qz_InitialCard(0, 0, 0) || !Qz_StartRecordFile(0, 0, rec.c_str())) ::_exit(3);
        QzBox_Command("tone 1 1000 2500 -10", nullptr, 0);
        QzBox_Advance(2500);
        // std::exit runs the exit handlers and static destructors, as a return from main does.
        // _exit would skip them and leave the recording as it was.
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_NE(Qz_ConvertRecordFileToWavFile(rec.c_str(), out.c_str()), 0);
    // 2.5 s at 8 kHz, 16 bit, give or take one ADPCM block; a header last
    // brought up to date at 2 s would fall short.
    const auto bytes = std::filesystem::file_size(out);
    // That is 39034 bytes at least, while 2 s of sound would give only 32044.
    EXPECT_GE(bytes, 44u + 2u * (20000u - 505u));
    EXPECT_LE(bytes, 44u + 2u * (20000u + 505u));
}

// The recording's folder removed while it records: stopping answers 0, as
// the file is gone, and the state says why.
TEST_F(EntryPoints, ARecordingWhoseFolderIsRemovedIsNotReportedWhole) {
    const std::filesystem::path folder = dir_ / "calls";
    std::filesystem::create_directory(folder);
    ASSERT_NE(Qz_StartRecordFile(0, 0, (folder / "r.wav").c_str()), 0);
    ASSERT_EQ(command("tone 1 1000 3000 -10"), "OK");
    advance(500);
    // The box still holds the file open, and on a POSIX system writing to a removed file goes on
    // succeeding. Failed writes alone would not reveal the loss.
    std::filesystem::remove_all(folder);
    advance(1500);
    EXPECT_NE(command("state").find("\"error\":\"the file was removed while it was being written\""), std::string::npos)
        << command("state");
    EXPECT_EQ(Qz_StopRecordFile(0, 0), 0);
    // Removed at once after starting, before anything told: stopping still sees it.
    ASSERT_NE(Qz_StartRecordFile(0, 1, (dir_ / "gone.wav").c_str()), 0);
    // No time passes between start and stop, so the stop itself has to look for the file.
    std::filesystem::remove(dir_ / "gone.wav");
    EXPECT_EQ(Qz_StopRecordFile(0, 1), 0);
}

// The program's handler runs on the log's own thread with no lock of the
// box held: it may call any entry point, even one that opens or closes.
TEST_F(ClosedBoxTest, ALogHandlerMayCallAnyEntryPoint) {
    // In a child process, so that a deadlock ends as status -1 and does not hang the whole run.
    const int status = exitStatusOfChild([] {
        ::setenv("REVAVADUDO_LOG", "debug", 1);
        struct Seen {
            std::mutex mutex;
            std::condition_variable changed;
            std::vector<std::string> answers;
        };
        // Static, so the handler, a plain function pointer without captures, can reach it and it
        // outlives this function if a late message comes.
        static Seen seen;
        QzBox_SetLogHandler(
            [](int, const char* message, void*) {
                char reply[4096];
                // The entry points are called before seen.mutex is taken, so the handler never
                // waits on the box while holding the lock the main thread needs.
                const int ok = QzBox_Command("status", reply, sizeof reply);
                const int ring = Qz_PhoneIsRing(0, 0);
                std::lock_guard lock(seen.mutex);
                seen.answers.push_back(std::string(message) + " | " + std::to_string(ok) + " " + std::to_string(ring));
                seen.changed.notify_all();
            },
            nullptr);
        if (Qz_InitialCard(0, 0, 0) == 0) return 3;
        {
            std::unique_lock lock(seen.mutex);
            if (!seen.changed.wait_for(lock, std::chrono::seconds(30), [] { return !seen.answers.empty(); })) return 4;
            const std::string& first = seen.answers.front();
            // The suffix is the handler's two answers: 1, the command succeeded, and 0, the line
            // is not ringing.
            if (first.rfind("the box is open on the virtual clock", 0) != 0 || !first.ends_with(" | 1 0")) return 5;
        }
        // The block above has released the mutex by now. Closing with it held could block a
        // handler that is busy with another message.
        if (Qz_ReleaseCard() == 0) return 6;
        return 0;
    });
    EXPECT_EQ(status, 0) << "3: did not open, 4: no message, 5: wrong answers, 6: did not close; -1: hung";
}

// A stderr that nobody reads, full to the brim: every entry point still
// returns, the sentences that did not fit are dropped and counted, and the
// count is said once stderr is read again.
TEST_F(ClosedBoxTest, AStderrNobodyReadsStopsNothing) {
    // Three pipes: err is the child's stderr, said tells the parent that the calls have returned,
    // and leave keeps the child alive until the parent has read enough.
    int err[2];
    int said[2];
    int leave[2];
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::pipe(said), 0);
    ASSERT_EQ(::pipe(leave), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        ::close(err[0]);
        ::close(said[0]);
        ::close(leave[1]);
        ::setenv("REVAVADUDO_LOG", "debug", 1);
        // Filled without waiting, then left as the program had it.
        const int flags = ::fcntl(err[1], F_GETFL);
        ::fcntl(err[1], F_SETFL, flags | O_NONBLOCK);
        const std::string fill(4096, 'x');
        // With O_NONBLOCK a full pipe makes write fail, which ends the loop. The flags are then
        // restored, so a later write straight to stderr would block.
        while (::write(err[1], fill.data(), fill.size()) > 0) {
        }
        ::fcntl(err[1], F_SETFL, flags);
        ::dup2(err[1], 2);
        // 300 rounds of opening and closing, each with its messages, and no room in the pipe for
        // them.
        for (int i = 0; i < 300; ++i) {
            if (Qz_InitialCard(0, 0, 0) == 0 || Qz_ReleaseCard() == 0) ::_exit(3);
        }
        const char done = 'y';
        if (::write(said[1], &done, 1) != 1) ::_exit(4);
        // The log's thread says the rest while the parent reads.
        char go = 0;
        ::_exit(::read(leave[0], &go, 1) == 1 ? 0 : 5);
    }
    ::close(err[1]);
    ::close(said[1]);
    ::close(leave[0]);
    char done = 0;
    // The parent has closed its own writing end, so if the child dies or its alarm fires, read
    // returns 0 and the test fails without hanging.
    EXPECT_EQ(::read(said[0], &done, 1), 1) << "600 messages into a full stderr held the box";
    const std::string dropped = " messages were dropped: the log fell behind.";
    std::string text;
    char buffer[4096];
    // The whole text is searched each time, so a sentence split over two reads is still found.
    // Reading also makes the room the log's thread needs to go on.
    for (int waited = 0; waited < 300 && text.find(dropped) == std::string::npos; ++waited) {
        pollfd p{err[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;  // a deadline of 30 s in all
        const ssize_t n = ::read(err[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const char go = 'g';
    // Only now may the child exit; had it left sooner, its log thread would have died before
    // saying the count.
    EXPECT_EQ(::write(leave[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {err[0], said[0], leave[1]}) ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(text.find("ReVavadUdo: the box is closed.\n"), std::string::npos);
    EXPECT_NE(text.find(dropped), std::string::npos) << text.substr(text.find_first_not_of('x'), 300);
}

// Started again into the file it records: the file then holds the new
// recording alone, under a header of its own.
TEST_F(EntryPoints, RecordingAgainIntoTheSameFileStartsItAfresh) {
    const std::string rec = dir_ / "again.wav";
    const std::string out = dir_ / "again-pcm.wav";
    ASSERT_EQ(command("tone 1 1000 5000 -10"), "OK");
    ASSERT_NE(Qz_StartRecordFile(0, 0, rec.c_str()), 0);
    advance(2000);
    // No stop comes first: starting again must end the running recording and empty its file.
    ASSERT_NE(Qz_StartRecordFile(0, 0, rec.c_str()), 0);
    advance(500);
    ASSERT_NE(Qz_StopRecordFile(0, 0), 0);
    ASSERT_NE(Qz_ConvertRecordFileToWavFile(rec.c_str(), out.c_str()), 0);
    // 500 ms at 8 kHz is 4000 samples of 2 bytes, so 8044 bytes with the header. Had the first 2 s
    // been kept, there would be 20000 samples.
    EXPECT_EQ(std::filesystem::file_size(out), 44u + 2u * 4000u);
}
