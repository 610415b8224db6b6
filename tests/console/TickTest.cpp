// SPDX-License-Identifier: Apache-2.0
// One tick of each poll against the fake: library answers to status texts and
// log lines, line 1 always asked before line 2.
#include <QPlainTextEdit>
#include <array>
#include <functional>

#include "ConsoleFixture.h"

using fakeqz::Call;

namespace {

using Tick = void (TForm1::*)(TObject*);

// One row of the table: script prepares the fake, tick is called once directly, without a timer or
// event loop, and then the journal, the log and the four edits must match exactly. A Call given
// without a log count leaves the count unchecked.
struct TickCase {
    const char* name;
    // A function, because the rows are built while tests are being registered. Scripting the fake
    // at that point would pile up the answers of all rows in its one shared script.
    std::function<void()> script;
    Tick tick;
    std::vector<Call> calls;
    std::vector<std::string> log;
    // Edit1 to Edit4 after the tick; each starts as "old1" to "old4".
    std::array<const char*, 4> fields{"old1", "old2", "old3", "old4"};
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

// The last argument is the line, counted from 0, so {0, 1} asks about the line shown as 第2路. An
// answer of 1 means on hook and also marks the line as attached; 0 writes only the off-hook text.
const std::vector<Call> kHookCalls = {{"Qz_PhoneIsPickUp", {0, 0}}, {"Qz_PhoneIsPickUp", {0, 1}}};
// Here the line is the middle argument. An answer of 1 shows the line as 断线, 0 as 连线.
const std::vector<Call> kLineCalls = {{"Qz_CheckSilenceDelay", {0, 0, 25}}, {"Qz_CheckSilenceDelay", {0, 1, 25}}};
const std::vector<Call> kRingCalls = {{"Qz_PhoneIsRing", {0, 0}}, {"Qz_PhoneIsRing", {0, 1}}};
// The journal when neither line has a key: no Qz_ReadyReceiveDtmf follows. The rows below log 199,
// 11, 0 and even -5 as keys, while 200 and the default 255 are none.
const std::vector<Call> kNoKeyCalls = {{"Qz_GetDtmfStr", {0, 0}}, {"Qz_GetDtmfStr", {0, 1}}};

// Queues one answer for each line, enough for a single tick. The returned lambda outlives this
// call, so it copies its values; fn is copied as a pointer only and must be a string literal.
std::function<void()> answers(const char* fn, int32_t line1, int32_t line2) {
    return [=] { fakeqz::script(fn, {line1}, 0), fakeqz::script(fn, {line2}, 1); };
}

// Sixteen characters, 32 bytes in code page 936: a name that fills its buffer.
const std::string kLongName = "一二三四五六七八九十甲乙丙丁戊己";

std::vector<TickCase> ticks() {
    // With nothing scripted the fake gives its defaults, so 0 here stands for off hook, no ring or
    // no caller identity, depending on the poll.
    const auto none = [] {};
    return {
        {"HookBothOnHookAlsoAttaches",
         answers("Qz_PhoneIsPickUp", 1, 1),
         &TForm1::Timer4Timer,
         kHookCalls,
         {},
         {"第1路挂机", "第2路挂机", "第1路连线", "第2路连线"}},
        {"HookBothOffHookLeavesAttachment",
         none,
         &TForm1::Timer4Timer,
         kHookCalls,
         {},
         {"第1路摘机", "第2路摘机", "old3", "old4"}},
        {"HookLine1OffLine2On",
         answers("Qz_PhoneIsPickUp", 0, 1),
         &TForm1::Timer4Timer,
         kHookCalls,
         {},
         {"第1路摘机", "第2路挂机", "old3", "第2路连线"}},
        {"HookLine1OnLine2Off",
         answers("Qz_PhoneIsPickUp", 1, 0),
         &TForm1::Timer4Timer,
         kHookCalls,
         {},
         {"第1路挂机", "第2路摘机", "第1路连线", "old4"}},
        {"LineSilentOnLine1",
         answers("Qz_CheckSilenceDelay", 1, 0),
         &TForm1::Timer5Timer,
         kLineCalls,
         {},
         {"old1", "old2", "第1路断线", "第2路连线"}},
        {"LineSilentOnLine2",
         answers("Qz_CheckSilenceDelay", 0, 1),
         &TForm1::Timer5Timer,
         kLineCalls,
         {},
         {"old1", "old2", "第1路连线", "第2路断线"}},
        {"RingBothLines",
         answers("Qz_PhoneIsRing", 1, 1),
         &TForm1::Timer1Timer,
         kRingCalls,
         {"第1路振铃", "第2路振铃"}},
        {"RingLine2Only", answers("Qz_PhoneIsRing", 0, 1), &TForm1::Timer1Timer, kRingCalls, {"第2路振铃"}},
        {"RingNone", none, &TForm1::Timer1Timer, kRingCalls, {}},
        {"Key199OnLine1ArmsAgainAfterLogging",
         answers("Qz_GetDtmfStr", 199, 255),
         &TForm1::Timer2Timer,
         {{"Qz_GetDtmfStr", {0, 0}}, {"Qz_ReadyReceiveDtmf", {0, 0}, {}, 1}, {"Qz_GetDtmfStr", {0, 1}}},
         {"第1路得到用户按键199"}},
        {"Key200IsNoKey", answers("Qz_GetDtmfStr", 200, 200), &TForm1::Timer2Timer, kNoKeyCalls, {}},
        {"Key0OnLine2",
         answers("Qz_GetDtmfStr", 255, 0),
         &TForm1::Timer2Timer,
         {{"Qz_GetDtmfStr", {0, 0}}, {"Qz_GetDtmfStr", {0, 1}}, {"Qz_ReadyReceiveDtmf", {0, 1}, {}, 1}},
         {"第2路得到用户按键0"}},
        {"KeyMinus5",
         answers("Qz_GetDtmfStr", -5, 255),
         &TForm1::Timer2Timer,
         {{"Qz_GetDtmfStr", {0, 0}}, {"Qz_ReadyReceiveDtmf", {0, 0}}, {"Qz_GetDtmfStr", {0, 1}}},
         {"第1路得到用户按键-5"}},
        {"TwoKeysOneTickLine1First",
         answers("Qz_GetDtmfStr", 3, 11),
         &TForm1::Timer2Timer,
         {{"Qz_GetDtmfStr", {0, 0}},
          {"Qz_ReadyReceiveDtmf", {0, 0}, {}, 1},
          {"Qz_GetDtmfStr", {0, 1}},
          {"Qz_ReadyReceiveDtmf", {0, 1}, {}, 2}},
         {"第1路得到用户按键3", "第2路得到用户按键11"}},
        {"CallerIdLine1ArmsAfterTheFirstLine",
         [] {
             fakeqz::scriptCid(0, {"05-17 09:30", "5550100", cp("张三")});
         },
         &TForm1::Timer3Timer,
         {{"Qz_GetCidStr", {0, 0}, {}, 0}, {"Qz_ReadyReceiveCid", {0, 0}, {}, 1}, {"Qz_GetCidStr", {0, 1}, {}, 4}},
         {"第1路收来电时间", "第1路收来电时间05-17 09:30", "第1路收来电号码5550100", "第1路收来电姓名张三"}},
        {"CallerIdBothLinesLine1First",
         [] {
             fakeqz::scriptCid(0, {"01-01 00:01", "111", "A"});
             fakeqz::scriptCid(1, {"12-31 23:59", "222", "B"});
         },
         &TForm1::Timer3Timer,
         {{"Qz_GetCidStr", {0, 0}},
          {"Qz_ReadyReceiveCid", {0, 0}, {}, 1},
          {"Qz_GetCidStr", {0, 1}, {}, 4},
          {"Qz_ReadyReceiveCid", {0, 1}, {}, 5}},
         {"第1路收来电时间", "第1路收来电时间01-01 00:01", "第1路收来电号码111", "第1路收来电姓名A", "第2路收来电时间",
          "第2路收来电时间12-31 23:59", "第2路收来电号码222", "第2路收来电姓名B"}},
        {"CallerIdEmptyNumberAndName",
         [] {
             // The answer of 1 is what counts, not the texts: an empty number and name still get
             // their log lines, with nothing after the label.
             fakeqz::scriptCid(1, {"03-03 03:03", "", ""});
         },
         &TForm1::Timer3Timer,
         {{"Qz_GetCidStr", {0, 0}}, {"Qz_GetCidStr", {0, 1}}, {"Qz_ReadyReceiveCid", {0, 1}}},
         {"第2路收来电时间", "第2路收来电时间03-03 03:03", "第2路收来电号码", "第2路收来电姓名"}},
        {"CallerIdBuffersWithoutNulShowUpToTheirSize",
         [] {
             // The texts are cut to 16, 32 and 32 bytes, which leaves no room for a NUL. The poll
             // must therefore stop at the buffer's size by itself; reading on to a NUL would run
             // past the end.
             fakeqz::scriptCid(0, {"0123456789ABCDEF-cut", std::string(40, '9'), cp(kLongName) + "cut"});
         },
         &TForm1::Timer3Timer,
         {{"Qz_GetCidStr", {0, 0}}, {"Qz_ReadyReceiveCid", {0, 0}}, {"Qz_GetCidStr", {0, 1}}},
         {"第1路收来电时间", "第1路收来电时间0123456789ABCDEF", "第1路收来电号码" + std::string(32, '9'),
          "第1路收来电姓名" + kLongName}},
        {"CallerIdNone", none, &TForm1::Timer3Timer, {{"Qz_GetCidStr", {0, 0}}, {"Qz_GetCidStr", {0, 1}}}, {}},
    };
}

}  // namespace

class TickTest : public ConsoleTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TickTest, CallsLogsAndFields) {
    const TickCase& c = GetParam();
    TEdit* const edits[] = {form->Edit1, form->Edit2, form->Edit3, form->Edit4};
    // Known texts to start from, so that an edit the tick must leave alone can be told from one it
    // writes.
    for (int i = 0; i < 4; ++i) edits[i]->Text = AnsiString("old" + std::to_string(i + 1));
    c.script();
    (form.get()->*c.tick)(nullptr);
    EXPECT_EQ(fakeqz::journal(), c.calls);
    EXPECT_EQ(log(), c.log);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(utf8(edits[i]->Text), c.fields[i]) << "Edit" << i + 1;
}

// The row names become part of the test names, so each must be unique and made of letters, digits
// or underscores only.
INSTANTIATE_TEST_SUITE_P(Polls, TickTest, ::testing::ValuesIn(ticks()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, TenRingingTicksLogTenLines) {
    // A default, not a script: it answers every call on both lines, where a scripted result would
    // be used up by the first one.
    fakeqz::setDefault("Qz_PhoneIsRing", 1);
    for (int i = 0; i < 10; ++i) form->Timer1Timer(form->Timer1);
    std::vector<std::string> expected;
    std::vector<Call> calls;
    for (int i = 0; i < 10; ++i) {
        // Each tick logs both lines anew, so a ring that goes on is logged at every tick, not just
        // when it begins: ten lines for each phone line, 20 in all.
        expected.insert(expected.end(), {"第1路振铃", "第2路振铃"});
        calls.insert(calls.end(), kRingCalls.begin(), kRingCalls.end());
    }
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(fakeqz::journal(), calls);
}

// Edit3 and Edit4 belong to neither poll alone: whichever ticked last decides the text. With both
// answers at 1 the hook poll writes 连线 and the line poll 断线, so the text flips with each tick
// below.
TEST_F(ConsoleTest, HookAndLinePollsBothWriteTheAttachmentFields) {
    fakeqz::setDefault("Qz_PhoneIsPickUp", 1);
    fakeqz::setDefault("Qz_CheckSilenceDelay", 1);
    // Reads both edits anew at every call, so each check sees the state after the latest tick.
    const auto attachment = [&] { return std::vector{utf8(form->Edit3->Text), utf8(form->Edit4->Text)}; };
    form->Timer4Timer(form->Timer4);
    EXPECT_EQ(attachment(), (std::vector<std::string>{"第1路连线", "第2路连线"}));
    form->Timer5Timer(form->Timer5);
    EXPECT_EQ(attachment(), (std::vector<std::string>{"第1路断线", "第2路断线"}));
    form->Timer4Timer(form->Timer4);
    EXPECT_EQ(attachment(), (std::vector<std::string>{"第1路连线", "第2路连线"}));
}

TEST_F(ConsoleTest, CallerNameInCodePage936ShowsInTheWindow) {
    fakeqz::scriptCid(0, {"05-17 09:30", "5550100", cp("王小明")});
    form->Timer3Timer(form->Timer3);
    // Read from the Qt widget itself and not through log(), so the check covers the whole way from
    // code page 936 bytes to the text on screen.
    const QString shown = qobject_cast<QPlainTextEdit*>(form->Memo1->Widget())->toPlainText();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("第1路收来电姓名王小明"))) << shown.toStdString();
}
