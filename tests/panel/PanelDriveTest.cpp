// SPDX-License-Identifier: Apache-2.0
// What the panel's controls do to the line, as the library sees it.
#include "PanelFixture.h"

#include "CodePage.h"
#include "QzBoxDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QSpinBox>
#include <QTabBar>

#include <functional>
#include <regex>
#include <vector>

namespace {

using PanelDrive = OpenBoxTest;

// Sends one text command through the library and returns its reply, such as "OK de". The buffer
// starts zeroed, so a reply that is never written reads as an empty string. Lines count from 1 in
// these commands but from 0 in the Qz_ calls and in the fixture's helpers: "profile 2" is column
// 1.
std::string command(const std::string& line) {
    char reply[8192] = {};
    QzBox_Command(line.c_str(), reply, sizeof reply);
    return reply;
}

// A row serves as both input and expectation: name is typed into the form and must also come back
// unchanged, which is why the DTMF row, whose call carries no name, leaves it empty.
struct CallCase {
    const char* standard;  // as the form shows it
    const char* number;    // typed, or a preset's text
    const char* name;      // empty: none
    const char* time;      // MMDDHHMM; empty: now
    const char* shownNumber;
    const char* shownTime;  // regular expression
};

TEST_F(PanelDrive, CallArrivesAsCallerIdentity) {
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    // clang-format off
    const CallCase cases[] = {
        {"Bell 202", "13800138000", "张三", "03151230", "13800138000", "03-15 12:30"},
        {"V.23", "私人号码", "欧阳李四", "12312359", "私人号码", "12-31 23:59"},
        {"DTMF", "075512345678", "", "", "075512345678", R"(\d\d-\d\d \d\d:\d\d)"},
    };
    // clang-format on
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.standard);
        auto* standard = find<QComboBox>(0, "callStandard");
        // The standard is found by its visible text, so a renamed entry gives index -1 and leaves
        // nothing selected.
        standard->setCurrentIndex(standard->findText(c.standard));
        find<QComboBox>(0, "callNumber")->setCurrentText(QString::fromUtf8(c.number));
        type(find<QLineEdit>(0, "callName"), QString::fromUtf8(c.name));
        const bool now = *c.time == '\0';
        find<QCheckBox>(0, "callNow")->setChecked(now);
        if (!now) {
            // The form's date needs a year, so 2024 is put in front: "03151230" splits into
            // 20240315 and 1230. The library's text shows no year, so the choice doesn't affect
            // the result.
            find<QDateTimeEdit>(0, "callTime")
                ->setDateTime(QDateTime(QDate::fromString(QStringLiteral("2024") + QString(c.time).left(4), "yyyyMMdd"),
                                        QTime::fromString(QString(c.time).mid(4), "HHmm")));
        }
        find<QSpinBox>(0, "callCount")->setValue(1);
        click(0, "call");

        // The library is given no sizes, so these buffers must hold its longest text with the
        // terminator; "03-15 12:30" takes 12 bytes.
        char time[16] = {}, number[32] = {}, name[32] = {};
        // The click only starts the call, so the library is polled until it reports one. Stopping
        // here on failure keeps the checks below from reading empty buffers.
        ASSERT_TRUE(waitFor([&] { return Qz_GetCidStr(0, 0, time, number, name) != 0; }));
        // regex_match needs the whole string to fit. A call made "now" has no fixed time to
        // compare, so the DTMF row checks only its shape.
        EXPECT_TRUE(std::regex_match(time, std::regex(c.shownTime))) << time;
        // The library hands out text in code page 936, while the literals here are UTF-8.
        EXPECT_EQ(qztext::cp936ToUtf8(number), c.shownNumber);
        EXPECT_EQ(qztext::cp936ToUtf8(name), c.name);
        // Ends the ringing before the next case places its call on the same line.
        click(0, "ringStop");
    }
}

TEST_F(PanelDrive, KeypadKeysArriveInOrder) {
    ASSERT_NE(Qz_ReadyReceiveDtmf(0, 0), 0);
    const QString keys = QStringLiteral("159*#D0A");
    for (const QChar key : keys) click(0, QStringLiteral("key") + key);
    // Digits come as their own value, 0 as 0; * is 10, # is 11, A is 12 and D is 15.
    const std::vector<int> expected = {1, 5, 9, 10, 11, 15, 0, 12};
    std::vector<int> got;
    waitFor([&] {
        // Drains the keys that have arrived so far, with 255 meaning none is waiting. got lives
        // outside the lambda, so keys add up from one poll to the next.
        for (int k; (k = Qz_GetDtmfStr(0, 0)) != 255;) got.push_back(k);
        return got.size() >= expected.size();
    });
    // waitFor's result is ignored because this comparison covers a timeout as well, and shows
    // which keys did arrive. It also catches a surplus key read in the last poll.
    EXPECT_EQ(got, expected);
}

struct LineCase {
    const char* button;
    const char* field;  // the panel's own reading of the line
    const char* shown;
    std::function<bool()> library;
};

// The order of the cases matters: each starts from the state the one before left, so "onhook" and
// "plug" have something to undo and can't pass without their click. Note that Qz_PhoneIsPickUp
// returns 0 once the phone is off the hook and nonzero when it is back on.
TEST_F(PanelDrive, HookAndCableButtonsChangeTheLine) {
    // clang-format off
    const LineCase cases[] = {
        {"offhook", "hook", "摘机", [] { return Qz_PhoneIsPickUp(0, 0) == 0; }},
        {"onhook", "hook", "挂机", [] { return Qz_PhoneIsPickUp(0, 0) != 0; }},
        {"unplug", "cable", "断线", [] { return Qz_CheckSilenceDelay(0, 0, 5) != 0; }},
        {"plug", "cable", "连线", [] { return Qz_CheckSilenceDelay(0, 0, 1) == 0; }},
    };
    // clang-format on
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.button);
        click(0, c.button);
        EXPECT_TRUE(waitFor(c.library));
        auto* field = find<QLabel>(0, c.field);
        // The label is waited for separately, because the panel learns of the change from the box
        // and may show it later than the library reports it.
        EXPECT_TRUE(waitFor([&] { return field->text() == QString::fromUtf8(c.shown); }))
            << field->text().toStdString();
    }
    // Line 2 was never touched.
    EXPECT_NE(Qz_PhoneIsPickUp(0, 1), 0);
}

// The profile chosen on a line's list reaches that line only; the list
// shows what the box says, a profile chosen elsewhere too, and so does the
// far end's line when the network plays a tone.
TEST_F(PanelDrive, TheProfileListChoosesAndShowsTheLinesProfile) {
    auto* first = find<QComboBox>(0, "profile");
    auto* second = find<QComboBox>(1, "profile");
    QStringList names;
    for (int i = 0; i < second->count(); ++i) names << second->itemText(i);
    EXPECT_EQ(names.join(' ').toStdString(), "cn us uk de nl");
    EXPECT_TRUE(waitFor([&] { return first->currentText() == "cn" && second->currentText() == "cn"; }))
        << "the box's word for a line never chosen";

    second->setCurrentIndex(second->findText("de"));
    // setCurrentIndex alone doesn't emit activated, which Qt keeps for a user's choice, so the
    // test emits it to stand for one.
    emit second->activated(second->currentIndex());
    // Without a name the command asks for the profile; with one, as in "profile 1 us" below, it
    // sets it and answers a bare "OK".
    EXPECT_TRUE(waitFor([] { return command("profile 2") == "OK de"; })) << command("profile 2");
    EXPECT_EQ(command("profile 1"), "OK cn");

    // Set behind the panel's back, so the list can show "us" only by following what the box
    // reports.
    ASSERT_EQ(command("profile 1 us"), "OK");
    EXPECT_TRUE(waitFor([&] { return first->currentText() == "us"; })) << first->currentText().toStdString();
    EXPECT_EQ(second->currentText(), "de");

    ASSERT_EQ(command("offhook 2"), "OK");
    auto* farEnd = find<QLabel>(1, "farEnd");
    EXPECT_TRUE(waitFor([&] { return farEnd->text().contains(QStringLiteral("拨号音")); }))
        << farEnd->text().toStdString();
}

// Tab visits the lines in turn, each in the order it is shown, pages built
// after the window showed included; Shift+Tab comes back the same way.
TEST_F(PanelDrive, TabGoesThroughEachLineInTurn) {
    // Keyboard focus is given only within an active window, so the walk can't start before this
    // one is.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    LineColumn* first = panel->column(0);
    // Uses findChild and not the fixture's find, which would build the pages itself; here they
    // must appear on their own after the window shows.
    ASSERT_TRUE(waitFor([&] { return first->findChild<QPushButton*>("key1") != nullptr; }));
    first->tabs()->setCurrentIndex(2);  // the keypad
    first->tabs()->tabBar()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == first->tabs()->tabBar(); }));

    // Each key goes to whichever widget has the focus at that moment, and the path lists where the
    // focus landed after each step.
    const auto walk = [](Qt::Key key, int steps) {
        QStringList path;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            path << QApplication::focusWidget()->objectName();
        }
        return path.join(' ').toStdString();
    };
    EXPECT_EQ(walk(Qt::Key_Tab, 20),
              "key1 key2 key3 keyA key4 key5 key6 keyB key7 key8 key9 keyC key* key0 key# keyD toneMs pauseMs "
              "offhook onhook");
    // Both columns use the same object names, so the name "onhook" alone wouldn't show that the
    // focus has crossed over.
    EXPECT_TRUE(panel->column(1)->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(walk(Qt::Key_Backtab, 4), "offhook pauseMs toneMs keyD");
}

}  // namespace
