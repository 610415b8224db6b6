// SPDX-License-Identifier: Apache-2.0
// Button presses against the fake: exact calls in order, exact log lines.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "ConsoleFixture.h"

using fakeqz::Call;

namespace {

// The path the window is expected to use: Record/111.wav beside the running test program. It is
// worked out at run time because it depends on where the program was built, and /proc/self/exe
// ties it to Linux.
std::string recordPath() {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path() / "Record" / "111.wav").string();
}

// One button scenario: script prepares the fake's answers, press clicks, and calls and log are the
// complete journal and log expected afterwards, in order.
struct Command {
    const char* name;
    std::function<void()> script;
    std::function<void(TForm1&)> press;
    std::vector<Call> calls;
    std::vector<std::string> log;
};

// Makes a failing case print its name instead of the raw bytes of the struct.
void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

// clang-format off
const std::vector<Call> kCloseCalls = {
    {"Qz_StopRecordFile", {0, 0}}, {"Qz_StopPlayFile", {0, 0}}, {"Qz_StopRecordFile", {0, 1}},
    {"Qz_StopPlayFile", {0, 1}},   {"Qz_ReleaseCard", {}},
};
// clang-format on

std::vector<Command> commands() {
    const std::string path = recordPath();
    // With nothing scripted the fake answers 0 to the functions used here, and that is what leads
    // to the failure texts below.
    const auto none = [] {};
    return {
        {"OpenSucceeds",
         [] { fakeqz::script("Qz_InitialCard", {1}); },
         [](TForm1& f) { f.Button1->Click(); },
         {{"Qz_InitialCard", {0, 0, 0}}},
         {"打开硬件成功！"}},
        {"OpenFails", none, [](TForm1& f) { f.Button1->Click(); }, {{"Qz_InitialCard", {0, 0, 0}}}, {"打开硬件失败！"}},
        {"OpenPressedTwiceCallsAndLogsTwice",
         [] {
             // The answers are used up in order: the first press gets 1 and logs success, the
             // second gets 0 and logs failure.
             fakeqz::script("Qz_InitialCard", {1, 0});
         },
         [](TForm1& f) { f.Button1->Click(), f.Button1->Click(); },
         {{"Qz_InitialCard", {0, 0, 0}}, {"Qz_InitialCard", {0, 0, 0}}},
         {"打开硬件成功！", "打开硬件失败！"}},
        {"CloseSucceedsAfterFourStops",
         [] { fakeqz::script("Qz_ReleaseCard", {1}); },
         [](TForm1& f) { f.Button10->Click(); },
         kCloseCalls,
         {"关闭硬件成功！"}},
        {"CloseFailsAfterFourStops", none, [](TForm1& f) { f.Button10->Click(); }, kCloseCalls, {"关闭硬件失败！"}},
        {"ClearEmptiesTheLogAndAsksNothing",
         none,
         [](TForm1& f) { f.Button1->Click(), f.Button2->Click(); },
         {{"Qz_InitialCard", {0, 0, 0}}},
         {}},
        {"RecordSucceedsWithPath",
         [] { fakeqz::script("Qz_StartRecordFile", {1}); },
         [](TForm1& f) { f.Button11->Click(); },
         {{"Qz_StartRecordFile", {0, 0}, {path}}},
         {"第1路录音成功" + path}},
        {"RecordFailsWithPath",
         none,
         [](TForm1& f) { f.Button11->Click(); },
         {{"Qz_StartRecordFile", {0, 0}, {path}}},
         {"第1路录音失败" + path}},
        {"RecordTwiceTargetsTheSameFile",
         [] {
             // One answer for each press. With a single 1, the second press would fall back to 0
             // and log a failure.
             fakeqz::script("Qz_StartRecordFile", {1, 1});
         },
         [](TForm1& f) { f.Button11->Click(), f.Button11->Click(); },
         {{"Qz_StartRecordFile", {0, 0}, {path}}, {"Qz_StartRecordFile", {0, 0}, {path}}},
         {"第1路录音成功" + path, "第1路录音成功" + path}},
        {"StopRecording",
         [] { fakeqz::setDefault("Qz_StopRecordFile", 1); },
         [](TForm1& f) { f.Button12->Click(); },
         {{"Qz_StopRecordFile", {0, 0}}},
         {"第1路停止录音"}},
        {"PlaybackPlaysTheRecordedFile",
         [] { fakeqz::script("Qz_StartRecordFile", {1}), fakeqz::script("Qz_StartPlayFile", {1}); },
         [](TForm1& f) { f.Button11->Click(), f.Button7->Click(); },
         {{"Qz_StartRecordFile", {0, 0}, {path}}, {"Qz_StartPlayFile", {0, 0, 0}, {path}}},
         {"第1路录音成功" + path, "第1路放音成功"}},
        {"PlaybackFails",
         none,
         [](TForm1& f) { f.Button7->Click(); },
         {{"Qz_StartPlayFile", {0, 0, 0}, {path}}},
         {"第1路放音失败"}},
        {"StopPlayback", none, [](TForm1& f) { f.Button8->Click(); }, {{"Qz_StopPlayFile", {0, 0}}}, {"第1路停止放音"}},
        {"CheckPlaybackLine1EndedLine2Playing",
         [] { fakeqz::script("Qz_CheckPlayFileEnd", {1}, 0); },
         [](TForm1& f) { f.Button9->Click(); },
         {{"Qz_CheckPlayFileEnd", {0, 0}}, {"Qz_CheckPlayFileEnd", {0, 1}}},
         {"第1路放音结束", "第2路正在放音"}},
        {"CheckPlaybackLine1PlayingLine2Ended",
         [] { fakeqz::script("Qz_CheckPlayFileEnd", {1}, 1); },
         [](TForm1& f) { f.Button9->Click(); },
         {{"Qz_CheckPlayFileEnd", {0, 0}}, {"Qz_CheckPlayFileEnd", {0, 1}}},
         {"第1路正在放音", "第2路放音结束"}},
        {"MonitorStart",
         none,
         [](TForm1& f) { f.Button32->Click(); },
         {{"Qz_StartListenLine", {0, 0}}},
         {"第1路开始监听"}},
        {"MonitorStop", none, [](TForm1& f) { f.Button23->Click(); }, {{"Qz_StopListenLine", {}}}, {"通话监听停止"}},
        {"ConvertTypedPathsAsTyped",
         [] { fakeqz::script("Qz_ConvertRecordFileToWavFile", {1}); },
         [](TForm1& f) {
             // Typed as code page 936 bytes, and the journal must hold the same bytes. The
             // relative path must arrive unchanged, not expanded to a full one.
             f.Edit5->Text = cp("rec/录音 1.wav").c_str();
             f.Edit6->Text = "/tmp/out.wav";
             f.Button22->Click();
         },
         {{"Qz_ConvertRecordFileToWavFile", {}, {cp("rec/录音 1.wav"), "/tmp/out.wav"}}},
         {"转换成功！"}},
        {"ConvertEmptyFieldsAsEmptyTexts",
         none,
         [](TForm1& f) { f.Button22->Click(); },
         {{"Qz_ConvertRecordFileToWavFile", {}, {"", ""}}},
         {"转换失败！"}},
    };
}

}  // namespace

// The fixture's SetUp runs for each parameter, so every case starts with a fresh window and an
// empty journal.
class CommandTest : public ConsoleTest, public ::testing::WithParamInterface<Command> {};

TEST_P(CommandTest, CallsAndLogs) {
    const Command& c = GetParam();
    // The answers have to be queued before the click that uses them, but after SetUp, whose reset
    // would discard them.
    c.script();
    c.press(*form);
    // The fake is reset before the window is built, so an exact match also proves that building
    // the window makes no library call.
    EXPECT_EQ(fakeqz::journal(), c.calls);
    EXPECT_EQ(log(), c.log);
}

// The names become part of the test names, where gtest accepts only letters, digits and
// underscores, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Buttons, CommandTest, ::testing::ValuesIn(commands()),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the helper itself, as the record and playback cases are only as good as the path it
// returns.
TEST(RecordPath, UsesThePlatformSeparatorInsideRecord) {
    const std::string path = recordPath();
    EXPECT_EQ(path.find('\\'), std::string::npos);
    EXPECT_TRUE(path.ends_with("/Record/111.wav")) << path;
}

TEST_F(ConsoleTest, CloseClosesTheWindowWhateverReleaseReturns) {
    for (const int32_t released : {0, 1}) {
        SCOPED_TRACE(released);
        // Called again by hand, because the first pass closes its window. Each pass thus gets a
        // new window and a fake without leftover answers.
        SetUp();
        fakeqz::script("Qz_ReleaseCard", {released});
        form->Show();
        // Without a window known to be visible, the check after the click would pass even if the
        // button closed nothing.
        ASSERT_TRUE(form->Widget()->isVisible());
        form->Button10->Click();
        EXPECT_FALSE(form->Widget()->isVisible());
        // Release must be the last call, whether it answers 0 or 1.
        EXPECT_EQ(fakeqz::journal().back(), (Call{"Qz_ReleaseCard", {}}));
    }
}

TEST_F(ConsoleTest, ClosingFromTheTitleBarMakesNoLibraryCall) {
    form->Show();
    // Closes the widget directly, so the stops and the release that Button10 makes must not
    // appear.
    form->Widget()->close();
    EXPECT_FALSE(form->Widget()->isVisible());
    EXPECT_TRUE(fakeqz::journal().empty());
}

struct DialogCase {
    const char* name;
    bool save;
};

// Runs the same tests on two pairs: Button13 fills Edit5, the source of the conversion, and
// Button15 fills Edit6, its target.
class DialogTest : public ConsoleTest, public ::testing::WithParamInterface<DialogCase> {
protected:
    TButton* button() const { return GetParam().save ? form->Button15 : form->Button13; }
    TEdit* field() const { return GetParam().save ? form->Edit6 : form->Edit5; }
};

TEST_P(DialogTest, ConfirmedSetsTheFieldToTheFullPath) {
    const std::string chosen = cp("/tmp/录音目录/呼叫 1");  // no extension is added
    int asked = 0;
    // The hook stands in for the dialog, and returning true means confirmed. It refers to local
    // variables, so it must not outlive the test; TearDown removes it.
    TOpenDialog::ExecuteHook = [&](TOpenDialog& d) {
        ++asked;
        EXPECT_EQ(d.IsSaveDialog(), GetParam().save);
        EXPECT_EQ(d.Filter, AnsiString("wav|*.wav|all|*.*"));
        d.FileName = chosen;
        return true;
    };
    field()->Text = "old";
    button()->Click();
    // Proves that the hook ran, and exactly once. Otherwise the checks inside it could be skipped
    // unnoticed.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(AnsiString(field()->Text), AnsiString(chosen));
    // The field holds code page 936 bytes while Qt shows Unicode, so this checks the conversion on
    // the way to the screen.
    EXPECT_EQ(qobject_cast<QLineEdit*>(field()->Widget())->text().toStdString(), "/tmp/录音目录/呼叫 1");
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fakeqz::journal().empty());
}

TEST_P(DialogTest, CancelledChangesNothing) {
    TOpenDialog::ExecuteHook = [](TOpenDialog& d) {
        // A name is set although the dialog is cancelled, to show that the window heeds the result
        // and not just the name.
        d.FileName = "/tmp/ignored.wav";
        return false;
    };
    field()->Text = "keep.wav";
    button()->Click();
    EXPECT_EQ(AnsiString(field()->Text), AnsiString("keep.wav"));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fakeqz::journal().empty());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogTest,
                         ::testing::Values(DialogCase{"OpenRecording", false}, DialogCase{"SaveWav", true}),
                         [](const auto& info) { return std::string(info.param.name); });
