// SPDX-License-Identifier: Apache-2.0
// The panel without a box, finding one when it opens and losing it when it
// closes.
#include "PanelFixture.h"

#include "LineController.h"
#include "LineStatus.h"
#include "PanelLog.h"
#include "SilentBox.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

#include <array>

namespace {

using PanelLink = PanelTest;

const QString kNoBox = QStringLiteral("no box is open: start the console and press 启动硬件");

TEST_F(PanelLink, SaysSoWithoutABoxAndConnectsWhenOneOpens) {
    makePanel();
    QLabel* banner = panel->banner();
    ASSERT_TRUE(waitFor([&] { return banner->text() == kNoBox; })) << banner->text().toStdString();
    EXPECT_FALSE(panel->link()->isOpen());
    EXPECT_FALSE(panel->column(0)->tabs()->isEnabled());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Qz_InitialCard(0, 0, 0), 1);
        EXPECT_TRUE(waitFor([&] { return panel->link()->isOpen() && banner->text() != kNoBox; }));
        EXPECT_TRUE(panel->column(0)->tabs()->isEnabled());
        ASSERT_EQ(Qz_ReleaseCard(), 1);
        EXPECT_TRUE(waitFor([&] { return !panel->link()->isOpen() && banner->text() == kNoBox; }))
            << banner->text().toStdString();
    }
}

// The window shows first: the box is looked for once it has been painted.
TEST_F(PanelLink, LooksForTheBoxOnceTheWindowIsPainted) {
    panel = std::make_unique<PanelWindow>();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->link()->isStarted());
    EXPECT_EQ(panel->banner()->text(), QStringLiteral("正在寻找虚拟盒子…"));
    panel->show();
    EXPECT_TRUE(waitFor([&] { return panel->link()->isStarted(); }));
    EXPECT_TRUE(waitFor([&] { return panel->banner()->text() == kNoBox; })) << panel->banner()->text().toStdString();
}

// Each line's status comes once the box is found, then only when it changes:
// an idle line polled again and again says nothing more.
TEST_F(PanelLink, SaysALinesStatusOnceAndThenWhenItChanges) {
    ASSERT_EQ(Qz_InitialCard(0, 0, 0), 1);
    makePanel();
    QSignalSpy statuses(panel->link(), &BoxLink::statusReceived);
    const auto said = [&](int line) {
        QList<LineStatus> out;
        for (const QList<QVariant>& args : statuses) {
            if (args.at(0).toInt() == line) out.append(args.at(1).value<LineStatus>());
        }
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return said(0).size() == 1 && said(1).size() == 1; })) << statuses.size();
    EXPECT_TRUE(said(0).front().plugged);
    click(0, "unplug");
    ASSERT_TRUE(waitFor([&] { return said(0).size() == 2; })) << said(0).size();
    EXPECT_FALSE(said(0).back().plugged);
    EXPECT_EQ(said(1).size(), 1) << "line 2 did not change";
}

// A box that does not push its state is polled for it, and its lines shown.
TEST_F(PanelLink, PollsTheStateOfABoxThatDoesNotPushIt) {
    const std::string line = R"({"line":%1,"plugged":%2,"hook":"on","far_end":{},"profile":"cn"})";
    const std::string state = R"(OK {"protocol":2,"now_ms":5,"lines":[)" +
                              QString::fromStdString(line).arg(1).arg("false").toStdString() + "," +
                              QString::fromStdString(line).arg(2).arg("true").toStdString() + "]}";
    SilentBox box(std::getenv("REVAVADUDO_SOCKET"), [&](const std::string& command) -> std::string {
        if (command == "levels") return "OK";
        if (command == "watch") return "OK watching";
        if (command == "state") return state;
        return "ERR unknown command; the commands are version, status, state, watch, levels";
    });
    makePanel();
    auto* cable = panel->column(0)->findChild<QLabel*>("cable");
    auto* cable2 = panel->column(1)->findChild<QLabel*>("cable");
    ASSERT_TRUE(waitFor([&] { return cable->text() == QStringLiteral("断线"); })) << cable->text().toStdString();
    EXPECT_EQ(cable2->text(), QStringLiteral("连线"));
    // Polled again, not once only.
    ASSERT_TRUE(waitFor([&] {
        const std::string got = box.received();
        std::size_t polls = 0;
        for (auto at = got.find("state\n"); at != std::string::npos; at = got.find("state\n", at + 1)) {
            polls += at == 0 || got[at - 1] == '\n';
        }
        return polls >= 3;
    })) << box.received();
}

// What the box pushes at once reaches the window at once, in its order.
TEST_F(PanelLink, FramesArriveInTheBoxsOrder) {
    ASSERT_EQ(Qz_InitialCard(0, 0, 0), 1);
    makePanel();
    QSignalSpy frames(panel->link(), &BoxLink::frameReceived);
    ASSERT_TRUE(waitFor([&] { return frames.size() >= 20; })) << frames.size();
    std::array<double, 2> last{-1, -1};
    for (const QList<QVariant>& args : frames) {
        const auto f = args.at(0).value<LevelFrame>();
        ASSERT_TRUE(f.line == 0 || f.line == 1);
        EXPECT_GT(f.ms, last[static_cast<std::size_t>(f.line)]);
        last[static_cast<std::size_t>(f.line)] = f.ms;
    }
    EXPECT_GE(last[0], 0);
    EXPECT_GE(last[1], 0);
}

// Without a box, so that nothing but painting and the tabs builds them.
TEST_F(PanelLink, PagesBehindTheTabsAreBuiltOnceSoonAfterTheWindowShows) {
    makePanel();
    for (int line = 0; line < 2; ++line) {
        LineColumn* column = panel->column(line);
        EXPECT_TRUE(waitFor([&] { return column->findChild<QPushButton*>("key1") != nullptr; })) << line;
        column->tabs()->setCurrentIndex(2);  // the keypad
        column->tabs()->setCurrentIndex(0);
        EXPECT_EQ(column->findChildren<QPushButton*>("key1").size(), 1) << line;
        EXPECT_EQ(column->findChildren<QWidget*>("toneHz").size(), 1) << line;
    }
}

// A box that takes the connection and never answers: the window goes on
// handling timers and clicks while the request waits for its reply.
TEST_F(PanelLink, StaysResponsiveWhileTheBoxDoesNotAnswer) {
    SilentBox box(std::getenv("REVAVADUDO_SOCKET"));
    makePanel();
    ASSERT_TRUE(waitFor([&] { return panel->link()->isOpen(); }));
    ASSERT_TRUE(waitFor([&] { return box.received().find("states\n") != std::string::npos; })) << box.received();

    QSignalSpy replies(panel->link(), &BoxLink::commandSent);
    QSignalSpy intents(panel->controller(0), &LineController::command);
    bool fired = false;
    QTimer::singleShot(1, [&] { fired = true; });
    click(0, "offhook");
    EXPECT_EQ(intents.size(), 1);
    EXPECT_TRUE(waitFor([&] { return fired; }));
    // Still waiting: nothing answered, nothing given up.
    EXPECT_EQ(panel->link()->pendingRequests(), 1);
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_TRUE(panel->link()->isOpen());
}

// A file whose name holds a line break, dropped on a line: the log says why
// nothing went, and nothing went.
TEST_F(PanelLink, ARefusedValueIsLoggedAndNotSent) {
    makePanel();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/far\nunplug 1.wav"))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the column: the application hands a drop only to the target
    // of a drag under way, and there is none.
    static_cast<QObject*>(panel->column(1))->event(&drop);
    EXPECT_TRUE(panel->log()->toPlainText().contains(QStringLiteral("✗ play")))
        << panel->log()->toPlainText().toStdString();
    EXPECT_EQ(panel->link()->pendingRequests(), 0);
}

}  // namespace
