// SPDX-License-Identifier: Apache-2.0
// Line supervision: hook states and attachment in the four fields, ringing in the log.
#include "ConsoleBoxFixture.h"

namespace {

using Supervision = ConsoleBoxTest;
using Clock = std::chrono::steady_clock;

TEST_F(Supervision, FieldsFollowHookAndCableAndTheLogFollowsRinging) {
    press(form->Button3);   // 摘挂机检测
    press(form->Button20);  // 是否接电话线
    press(form->Button6);   // 振铃检测
    ASSERT_TRUE(waitFor([&] {
        return field(form->Edit1) == "第1路挂机" && field(form->Edit2) == "第2路挂机" &&
               field(form->Edit3) == "第1路连线" && field(form->Edit4) == "第2路连线";
    })) << field(form->Edit1)
        << field(form->Edit2) << field(form->Edit3) << field(form->Edit4);

    drive("offhook 1");
    ASSERT_TRUE(waitFor([&] { return field(form->Edit1) == "第1路摘机"; }));
    EXPECT_EQ(field(form->Edit2), "第2路挂机");

    // Off hook, the hook poll leaves Edit3 to the line poll alone.
    const auto unplugged = Clock::now();
    drive("unplug 1");
    ASSERT_TRUE(waitFor([&] { return field(form->Edit3) == "第1路断线"; }));
    EXPECT_GE(Clock::now() - unplugged, std::chrono::milliseconds(2400)) << "2.5 s of silence come first";
    EXPECT_EQ(field(form->Edit4), "第2路连线");
    drive("plug 1");
    ASSERT_TRUE(waitFor([&] { return field(form->Edit3) == "第1路连线"; }));

    drive("ring 2 1");
    ASSERT_TRUE(waitFor([&] { return count("第2路振铃") > 0; })) << dump();
    // One cycle: the ringing stops after its second, one line per tick meanwhile.
    ASSERT_TRUE(waitFor([&] {
        const auto before = count("第2路振铃");
        QTest::qWait(500);
        return count("第2路振铃") == before;
    }));
    EXPECT_GE(count("第2路振铃"), 3u) << dump();
    EXPECT_LE(count("第2路振铃"), 12u) << dump();
    EXPECT_EQ(count("第1路振铃"), 0u) << dump();
}

}  // namespace
