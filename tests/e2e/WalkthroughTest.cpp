// SPDX-License-Identifier: Apache-2.0
// The walkthrough: `qzline demo` drives the lines while the buttons are
// pressed when its narration asks; the window must show every feature the
// narration promises. With QZ_WALKTHROUGH_PNG naming a file, the window is
// also saved there in the middle of the demo, once the caller's identity and
// the dialled keys are in the log.
#include "ConsoleBoxFixture.h"

#include <QProcess>
#include <QRegularExpression>

#include <map>
#include <regex>
#include <set>

#include <sndfile.h>

#include "CodePage.h"

namespace {

using Walkthrough = ConsoleBoxTest;

// "press <caption>" in a line that asks for presses (">> ..."), in order.
std::vector<QString> pressesAskedFor(const QString& line) {
    // Captions keep the order they have in the line, so the caller clicks them in that order; a
    // line without the ">>" mark gives none.
    std::vector<QString> captions;
    if (!line.startsWith(">>")) return captions;
    static const QRegularExpression press(R"([Pp]ress (\S+))");
    for (auto it = press.globalMatch(line); it.hasNext();) {
        // \S+ runs to the next blank and so takes punctuation along: "press X, then press Y."
        // captures "X," and "Y.", which the loop below trims to X and Y. Its isEmpty() test comes
        // first because back() needs a character.
        QString caption = it.next().captured(1);
        while (!caption.isEmpty() && QString(",.:;").contains(caption.back())) caption.chop(1);
        captions.push_back(caption);
    }
    return captions;
}

TEST_F(Walkthrough, TheDemoShowsEveryFeature) {
    TempFolder files;
    const std::string wav = files / "111-pcm.wav";
    ::setenv("REVAVADUDO_MONITOR_FILE", (files / "monitor.wav").c_str(), 1);
    // Answers for the user: a save dialog gets the WAV to write, any other the test's recording.
    // The paths go through code page 936, the encoding in which the dialog's FileName is filled
    // here.
    TOpenDialog::ExecuteHook = [&](TOpenDialog& dialog) {
        dialog.FileName = AnsiString(qztext::utf8ToCp936(dialog.IsSaveDialog() ? wav : record.file()));
        return true;
    };

    // Collects every text a field takes on, so that a state shown only briefly still counts at the
    // end. It is connected before the first press, or the fields' first texts would be missed.
    std::map<TEdit*, std::set<std::string>> shown;
    for (TEdit* edit : {form->Edit1, form->Edit2, form->Edit3, form->Edit4}) {
        QObject::connect(static_cast<QLineEdit*>(edit->Widget()), &QLineEdit::textChanged,
                         [&shown, edit](const QString& text) { shown[edit].insert(text.toStdString()); });
    }
    // Keyed by the text on the button, since the narration knows buttons only by their captions.
    std::map<QString, QPushButton*> buttons;
    for (QPushButton* b : form->Widget()->findChildren<QPushButton*>()) buttons[b->text()] = b;

    // As the demo asks before it starts.
    for (TButton* b : {form->Button3, form->Button20, form->Button6, form->Button14, form->Button16}) press(b);

    QProcess demo;
    std::string narration;
    QObject::connect(&demo, &QProcess::readyReadStandardOutput, [&] {
        // One signal may bring several lines or part of one. A part stays buffered until its line
        // end arrives, so a caption is never cut in two.
        while (demo.canReadLine()) {
            const QString line = QString::fromUtf8(demo.readLine()).trimmed();
            narration += line.toStdString() + "\n";
            for (const QString& caption : pressesAskedFor(line)) {
                const auto b = buttons.find(caption);
                if (b == buttons.end()) {
                    // Records the failure and goes on, so the other presses of the line still
                    // happen and the demo can be followed further.
                    ADD_FAILURE() << "the demo asks for a button the window lacks: " << caption.toStdString();
                    continue;
                }
                QTest::mouseClick(b->second, Qt::LeftButton);
            }
        }
    });
    // Started only now, with the output handler connected and the supervision buttons pressed, so
    // that no request goes unheard.
    demo.start(QZLINE_PATH, {"demo"});
    ASSERT_TRUE(demo.waitForStarted());

    const auto showsCallerAndKeys = [&] {
        return count("第1路收来电姓名张三") == 1 && count("第2路得到用户按键9") == 1;
    };
    ASSERT_TRUE(waitFor(showsCallerAndKeys, 30000)) << dump() << narration;
    EXPECT_EQ(field(form->Edit1), "第1路摘机");
    EXPECT_EQ(field(form->Edit2), "第2路摘机");
    EXPECT_EQ(field(form->Edit3), "第1路连线");
    EXPECT_EQ(field(form->Edit4), "第2路连线");
    // An unset variable and an empty one both mean that no picture is wanted.
    if (const char* png = std::getenv("QZ_WALKTHROUGH_PNG"); png && *png) {
        form->Widget()->repaint();
        EXPECT_TRUE(form->Widget()->grab().save(QString::fromLocal8Bit(png))) << png;
    }

    // A crash ends the process too, hence the check of exitStatus() before the exit code is given
    // any meaning.
    ASSERT_TRUE(waitFor([&] { return demo.state() == QProcess::NotRunning; }, 150000)) << narration;
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
    // The hook refers to locals of this test, so it must not outlive them.
    TOpenDialog::ExecuteHook = nullptr;
    ::unsetenv("REVAVADUDO_MONITOR_FILE");

    EXPECT_GE(count("第1路振铃"), 1u);
    EXPECT_GE(count("第2路振铃"), 1u);
    EXPECT_EQ(linesFrom(0, "第2路得到用户按键"),
              (std::vector<std::string>{"第2路得到用户按键8", "第2路得到用户按键6", "第2路得到用户按键7",
                                        "第2路得到用户按键5", "第2路得到用户按键3", "第2路得到用户按键0",
                                        "第2路得到用户按键9"}));
    // Key reception hears the DTMF caller ID's tones too, from A (12) to C (14).
    const auto heardOnLine1 = linesFrom(0, "第1路得到用户按键");
    // front() and back() need at least one element, so an empty list has to end the test here.
    ASSERT_FALSE(heardOnLine1.empty()) << dump();
    EXPECT_EQ(heardOnLine1.front(), "第1路得到用户按键12");
    EXPECT_EQ(heardOnLine1.back(), "第1路得到用户按键14");
    const auto callerLines = linesFrom(0, "第1路收来电时间");
    ASSERT_EQ(callerLines.size(), 4u) << dump();
    // regex_match takes the whole line: a text such as "05-17 09:30" fits, but anything after the
    // minutes would fail.
    EXPECT_TRUE(std::regex_match(callerLines[1], std::regex(R"(第1路收来电时间\d\d-\d\d \d\d:\d\d)")));
    // Each in order of appearance, each at most once where that matters.
    // clang-format off
    const std::vector<std::string> story = {
        "第1路收来电号码13800138000", "第1路收来电姓名张三",     "第1路录音成功" + record.file(),
        "第1路停止录音",             "第1路放音成功",           "第1路正在放音",
        "第1路开始监听",             "通话监听停止",            "第1路放音结束",
        "第2路收来电号码02087654321", "第2路收来电姓名李四",     "第1路收来电号码075512345678",
        "第2路收来电号码私人号码",    "转换成功！",
    };
    // clang-format on
    const auto lines = log();
    // Other lines may stand between those of the story. The search resumes just after each hit;
    // after a miss it stays where it was, so one missing line does not make the later ones fail as
    // well.
    auto at = lines.begin();
    for (const auto& line : story) {
        const auto found = std::find(at, lines.end(), line);
        EXPECT_NE(found, lines.end()) << "missing, or out of order: " << line << dump();
        if (found != lines.end()) at = found + 1;
    }
    EXPECT_EQ(count("转换失败！") + count("第1路录音失败" + record.file()) + count("第1路放音失败"), 0u);

    // Comparing whole sets asks for both hook states and forbids any other text.
    const std::set<std::string> hook1 = {"第1路挂机", "第1路摘机"}, hook2 = {"第2路挂机", "第2路摘机"};
    EXPECT_EQ(shown[form->Edit1], hook1);
    EXPECT_EQ(shown[form->Edit2], hook2);
    EXPECT_EQ(shown[form->Edit3], std::set<std::string>{"第1路连线"});
    EXPECT_EQ(shown[form->Edit4], (std::set<std::string>{"第2路连线", "第2路断线"}));
    EXPECT_EQ(field(form->Edit4), "第2路连线");

    // libsndfile wants format to be 0 when it opens a file for reading, unless the data is raw.
    SF_INFO info{};
    SNDFILE* converted = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(converted, nullptr) << wav;
    sf_close(converted);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 8000);
    // At 8000 frames a second this asks for more than four seconds of audio, so a WAV with a
    // header and little else fails.
    EXPECT_GT(info.frames, 4 * 8000);
}

}  // namespace
