// SPDX-License-Identifier: Apache-2.0
// The polls on the real event loop: started by their buttons, stopped all
// together by "清除并停止检测".
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <thread>

#include "ConsoleFixture.h"

using fakeqz::Call;

namespace {

struct Arming {
    const char* name;
    TButton* TForm1::*button;
    TTimer* TForm1::*timer;
    const char* askedOnTick;
    std::vector<Call> calls;
    std::vector<std::string> log;
};

void PrintTo(const Arming& a, std::ostream* os) { *os << a.name; }

std::size_t callsTo(const std::string& fn) {
    const auto& j = fakeqz::journal();
    return static_cast<std::size_t>(std::count_if(j.begin(), j.end(), [&](const Call& c) { return c.fn == fn; }));
}

// clang-format off
const std::vector<Arming> kArmings = {
    {"HookDetection", &TForm1::Button3, &TForm1::Timer4, "Qz_PhoneIsPickUp", {}, {}},
    {"LineAttached", &TForm1::Button20, &TForm1::Timer5, "Qz_CheckSilenceDelay", {}, {}},
    {"RingDetection", &TForm1::Button6, &TForm1::Timer1, "Qz_PhoneIsRing", {}, {}},
    {"DialledNumbers", &TForm1::Button14, &TForm1::Timer2, "Qz_GetDtmfStr",
     {{"Qz_ReadyReceiveDtmf", {0, 0}, {}, 0}, {"Qz_ReadyReceiveDtmf", {0, 1}, {}, 1}},
     {"第1路准备收拨出号码", "第2路准备收拨出号码"}},
    {"CallerIdentity", &TForm1::Button16, &TForm1::Timer3, "Qz_GetCidStr",
     {{"Qz_ReadyReceiveCid", {0, 0}, {}, 0}, {"Qz_ReadyReceiveCid", {0, 1}, {}, 1}},
     {"第1路准备收来电号码", "第2路准备收来电号码"}},
};
// clang-format on

}  // namespace

class ArmingTest : public ConsoleTest, public ::testing::WithParamInterface<Arming> {};

TEST_P(ArmingTest, StartsOnlyItsPollWhichThenTicks) {
    const Arming& a = GetParam();
    (form.get()->*a.button)->Click();
    EXPECT_EQ(fakeqz::journal(), a.calls);
    EXPECT_EQ(log(), a.log);
    for (TTimer* t : {form->Timer1, form->Timer2, form->Timer3, form->Timer4, form->Timer5})
        EXPECT_EQ(bool(t->Enabled), t == form.get()->*a.timer) << t->Name.c_str();
    EXPECT_TRUE(QTest::qWaitFor([&] { return callsTo(a.askedOnTick) >= 2; }, 5000));
}

// Pressed again while its poll runs: arms and logs again, and the poll keeps
// its period (a restart would put the first tick a whole interval after the
// second press). The interval is long enough that a loaded machine's late
// tick still falls well short of that.
TEST_P(ArmingTest, PressedAgainLogsAgainAndKeepsThePeriod) {
    const Arming& a = GetParam();
    TTimer* timer = form.get()->*a.timer;
    constexpr int kInterval = 1000;
    timer->Interval = kInterval;
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    (form.get()->*a.button)->Click();
    std::this_thread::sleep_for(std::chrono::milliseconds(kInterval * 3 / 4));  // the thread is busy
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    (form.get()->*a.button)->Click();
    std::vector<Call> twice = a.calls;
    std::vector<std::string> logTwice = a.log;
    for (std::size_t i = 0; i < a.calls.size(); ++i) twice.push_back({a.calls[i].fn, a.calls[i].args, {}, int(i + 2)});
    logTwice.insert(logTwice.end(), a.log.begin(), a.log.end());
    EXPECT_EQ(fakeqz::journal(), twice);
    EXPECT_EQ(log(), logTwice);

    ASSERT_TRUE(QTest::qWaitFor([&] { return callsTo(a.askedOnTick) > 0; }, 5000));
    EXPECT_GE(sinceFirst.elapsed(), kInterval - 1);
    EXPECT_LT(sinceSecond.elapsed(), kInterval);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ArmingTest, ::testing::ValuesIn(kArmings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, ClearStopsEveryPollAndKeepsTheFields) {
    fakeqz::setDefault("Qz_PhoneIsPickUp", 1);
    fakeqz::setDefault("Qz_PhoneIsRing", 1);
    for (TButton* b : {form->Button3, form->Button20, form->Button6, form->Button14, form->Button16}) b->Click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(kArmings.begin(), kArmings.end(),
                               [](const Arming& a) { return callsTo(a.askedOnTick) > 0; });
        },
        5000));
    const std::string edit1 = utf8(form->Edit1->Text);
    form->Button2->Click();
    EXPECT_TRUE(log().empty());
    for (TTimer* t : {form->Timer1, form->Timer2, form->Timer3, form->Timer4, form->Timer5})
        EXPECT_FALSE(t->Enabled) << t->Name.c_str();
    EXPECT_EQ(utf8(form->Edit1->Text), edit1);
    EXPECT_EQ(edit1, "第1路挂机");

    const std::size_t calls = fakeqz::journal().size();
    QTest::qWait(300);  // three intervals of the slowest poll: none ticks
    EXPECT_EQ(fakeqz::journal().size(), calls);
    EXPECT_TRUE(log().empty());
}
