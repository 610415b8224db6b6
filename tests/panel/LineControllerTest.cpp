// SPDX-License-Identifier: Apache-2.0
// Each intent of a line as the words the box receives, with no box: outside
// text (a name, a path) comes back whole through the protocol's own reader,
// and a value that would break the line is never sent.
#include "LineController.h"
#include "ProtocolValues.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// One row of the table below. The intent is a callable, so every row, whatever arguments its
// method takes, runs through the same loop against a fresh controller; wire is the whole command
// expected back, compared byte for byte as UTF-8.
struct IntentCase {
    const char* what;
    std::function<void(LineController&)> intent;
    const char* wire;
};

// The year is fixed because the command has no place for one: at(3, 15, 12, 30) goes out as
// 03151230, month, day, hour and minute in two digits each.
QDateTime at(int month, int day, int hour, int minute) {
    return QDateTime(QDate(2024, month, day), QTime(hour, minute));
}

// Builds a request with each field set, so a case can combine values the wire form has to
// reconcile, such as a name on a DTMF call.
CallRequest call(CallRequest::Standard standard, int rings, std::optional<QDateTime> time, const char* number,
                 CallRequest::Withheld withheld, const char* name) {
    CallRequest r;
    r.standard = standard;
    r.rings = rings;
    r.time = time;
    r.number = QString::fromUtf8(number);
    r.withheld = withheld;
    r.name = QString::fromUtf8(name);
    return r;
}

using S = CallRequest::Standard;
using W = CallRequest::Withheld;

// The words of a call are line, standard, rings, time, number and name. A missing time goes as
// "-", which keeps the later words in position, and a withheld call puts its reason where the
// number would be and ends there. In the DTMF case " 0755 " is trimmed to 0755 and the name is
// dropped. The controller is built with 2, and that number appears unchanged in each command.
TEST(LineController, EachIntentIsOneCommandOnItsOwnLine) {
    // clang-format off
    const IntentCase cases[] = {
        {"plug", [](LineController& c) { c.plug(); }, "plug 2"},
        {"unplug", [](LineController& c) { c.unplug(); }, "unplug 2"},
        {"offhook", [](LineController& c) { c.offHook(); }, "offhook 2"},
        {"onhook", [](LineController& c) { c.onHook(); }, "onhook 2"},
        {"ring: count, then on, then off", [](LineController& c) { c.ring(3, 300, 700); }, "ring 2 3 300 700"},
        {"ring until answered", [](LineController& c) { c.ring(0, 1000, 4000); }, "ring 2 0 1000 4000"},
        {"ring stop", [](LineController& c) { c.stopRing(); }, "ring 2 stop"},
        {"dial: keys, tone, pause", [](LineController& c) { c.dial("1#", 120, 270); }, "dial 2 1# 120 270"},
        {"tone: hz, ms, dbm0", [](LineController& c) { c.tone(1500, 2500, -7.5); }, "tone 2 1500 2500 -7.5"},
        {"noise", [](LineController& c) { c.noise(-40); }, "noise 2 -40"},
        {"noise off", [](LineController& c) { c.noiseOff(); }, "noise 2 off"},
        {"quiet", [](LineController& c) { c.quiet(); }, "quiet 2"},
        {"hangup", [](LineController& c) { c.hangUp(); }, "hangup 2"},
        {"profile", [](LineController& c) { c.profile("uk"); }, "profile 2 uk"},
        {"call with a time and a name",
         [](LineController& c) { c.call(call(S::Bell202, 2, at(3, 15, 12, 30), "13800138000", W::No, "张三")); },
         "call 2 bell202 2 03151230 13800138000 张三"},
        {"call now, withheld",
         [](LineController& c) { c.call(call(S::V23, 1, std::nullopt, "", W::Private, "")); },
         "call 2 v23 1 - private"},
        {"call unavailable",
         [](LineController& c) { c.call(call(S::Bell202, 0, std::nullopt, "", W::Unavailable, "")); },
         "call 2 bell202 0 - unavailable"},
        {"a DTMF call carries no name",
         [](LineController& c) { c.call(call(S::Dtmf, 1, std::nullopt, " 0755 ", W::No, "张三")); },
         "call 2 dtmf 1 - 0755"},
    };
    // clang-format on
    for (const IntentCase& c : cases) {
        SCOPED_TRACE(c.what);
        LineController line(2);
        // The spy must exist before the intent runs, since it records only signals emitted after
        // it is connected.
        QSignalSpy sent(&line, &LineController::command);
        c.intent(line);
        // An ASSERT, because the next line indexes the first signal and would read past the end if
        // none had come.
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent.at(0).at(0).toString().toStdString(), c.wire);
    }
}

// The last word of the command, read back as the box reads it.
std::string lastWord(const QString& command, int wordsBefore) {
    const std::string line = command.toStdString();
    qzbox::protocol::Words w(line);
    // Skips the words ahead of the one wanted. The caller counts them: "call 1 bell202 1 - 1" is 6
    // words before the name, "play 1" is 2 before the path.
    for (int i = 0; i < wordsBefore; ++i) w.next();
    std::string last = w.last();
    w.end();
    return last;
}

TEST(LineController, NamesAndPathsArriveWhole) {
    // Each text strains the quoting in its own way: inner spaces, quotes, backslashes including
    // one at the very end, a tab, a trailing space, and a lone "-", which is also what a call
    // sends for a missing time.
    const char* const texts[] = {
        "欧阳 李四", R"(a "quoted" name)", R"(back\slash\)", "tab\there", "-", "ends with a space ",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        LineController line(1);
        QSignalSpy sent(&line, &LineController::command);
        line.call(call(S::Bell202, 1, std::nullopt, "1", W::No, text));
        // The path already starts at the root, so making it absolute leaves it as it is and the
        // text can be compared whole.
        line.play(QStringLiteral("/tmp/folder with space/") + QString::fromUtf8(text) + ".wav");
        ASSERT_EQ(sent.size(), 2);
        EXPECT_EQ(lastWord(sent.at(0).at(0).toString(), 6), text);
        EXPECT_EQ(lastWord(sent.at(1).at(0).toString(), 2), std::string("/tmp/folder with space/") + text + ".wav");
    }
}

TEST(LineController, APathIsSentAbsolute) {
    LineController line(1);
    QSignalSpy sent(&line, &LineController::command);
    line.play(QStringLiteral("far.wav"));
    ASSERT_EQ(sent.size(), 1);
    // The expected path is worked out from the test's own current folder, so the result doesn't
    // depend on where the tests are started.
    EXPECT_EQ(lastWord(sent.at(0).at(0).toString(), 2), QDir::current().absoluteFilePath("far.wav").toStdString());
}

// A line break in a file's name or a pasted name would end the command and
// start one of the text's choosing.
TEST(LineController, AValueThatWouldBreakTheLineIsNeverSent) {
    // Line feed, carriage return and two other control characters, 0x01 and 0x7f. A real zero byte
    // can't be listed here, as it would end the C string.
    const char* const texts[] = {"x\nunplug 1", "x\runplug 1", "nul\x01", "del\x7f"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        LineController line(1);
        QSignalSpy sent(&line, &LineController::command);
        QSignalSpy refused(&line, &LineController::refused);
        line.play(QStringLiteral("/tmp/") + QString::fromUtf8(text));
        line.call(call(S::Bell202, 1, std::nullopt, "1", W::No, text));
        // The bad text now stands in the number and the name is empty, so this refusal can come
        // only from the number.
        line.call(call(S::Bell202, 1, std::nullopt, text, W::No, ""));
        line.dial(QString::fromUtf8(text), 80, 80);
        EXPECT_EQ(sent.size(), 0);
        // One refusal for each of the four intents above, in the order they were called: play,
        // call, call, dial. The signal's first argument is the command's word.
        ASSERT_EQ(refused.size(), 4);
        EXPECT_EQ(refused.at(0).at(0).toString(), "play");
        EXPECT_EQ(refused.at(1).at(0).toString(), "call");
    }
}

}  // namespace
