// SPDX-License-Identifier: Apache-2.0
// A real call in the console: a SIP call into line 1 shows its ring, its
// caller ID and its key in the console's log, and the user records it, as a
// simulated call does.
#include "ConsoleBoxFixture.h"
#include "SippProcess.h"

namespace {

using ConsoleSip = ConsoleBoxTest;

TEST_F(ConsoleSip, ASipCallShowsRingCallerIdKeysAndARecordingInTheLog) {
    if (!haveSipp()) GTEST_SKIP() << "SIPp is not installed";
    const std::filesystem::path capture = QZ_SIPP_DTMF_PCAP;
    if (!std::filesystem::exists(capture)) GTEST_SKIP() << "SIPp's capture of a key is not installed";
    const TempFolder folder;
    std::filesystem::copy_file(capture, folder / "keys.pcap");
    const int port = freePort();
    drive("attach 1 127.0.0.1:" + std::to_string(port));
    press(form->Button6);   // 振铃检测
    press(form->Button16);  // 来电显示收号
    press(form->Button14);  // 拨出号码显示
    const std::size_t from = log().size();

    Sipp sipp("keys.xml", folder.path().string(), port);
    ASSERT_TRUE(waitFor([&] { return !linesFrom(from, "第1路振铃").empty(); })) << dump();
    ASSERT_TRUE(waitFor([&] { return linesFrom(from, "第1路收来电").size() >= 4; })) << dump();
    const auto caller = linesFrom(from, "第1路收来电");
    EXPECT_EQ(caller[2], "第1路收来电号码13800138000");
    EXPECT_EQ(caller[3], "第1路收来电姓名张三");

    // The user lifts the handset and records; the caller sends the key 0.
    drive("offhook 1");
    press(form->Button11);  // 开始录音
    EXPECT_EQ(linesFrom(from, "第1路录音成功").size(), 1u) << dump();
    ASSERT_TRUE(waitFor([&] { return !linesFrom(from, "第1路得到用户按键").empty(); })) << dump();
    EXPECT_EQ(linesFrom(from, "第1路得到用户按键"), std::vector<std::string>{"第1路得到用户按键0"});
    EXPECT_EQ(sipp.wait(20), 0) << sipp.output();
    press(form->Button12);  // 停止录音
    EXPECT_EQ(lastLine(), "第1路停止录音") << dump();
    EXPECT_GT(std::filesystem::file_size(record.file()), 1000u);
    drive("onhook 1");
    drive("detach 1");
}

}  // namespace
