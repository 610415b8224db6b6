// SPDX-License-Identifier: Apache-2.0
// What the panel's controls set, as the box receives it: its own event log
// (watched over a connection of the test's own) and its state, on the
// virtual clock so that every time in the log is exact.
#include "PanelFixture.h"

#include "ControlClient.h"
#include "QzBoxDriver.h"
#include "SocketLocation.h"

#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSpinBox>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <vector>

namespace {

struct Event {
    double ms;
    int line;
    std::string kind;
    std::string detail;
};

class VirtualBoxTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        ASSERT_NE(QzBox_SetVirtualClock(1), 0);
        ASSERT_EQ(Qz_InitialCard(0, 0, 0), 1);
        std::string error;
        watcher_ = qzbox::ControlClient::connect(qzbox::SocketLocation::fromEnvironment(), error);
        ASSERT_TRUE(watcher_) << error;
        std::string reply;
        ASSERT_TRUE(watcher_->request("watch", reply, error)) << error;
        ASSERT_EQ(reply, "OK watching");
        makePanel();
        ASSERT_TRUE(waitFor([&] { return panel->link()->isOpen(); }));
    }
    void TearDown() override {
        watcher_.reset();
        PanelTest::TearDown();
        QzBox_SetVirtualClock(0);
    }

    // Clicks, and waits until the box has answered every command it sent.
    void clickAnswered(int line, const QString& button) {
        QSignalSpy replies(panel->link(), &BoxLink::commandSent);
        click(line, button);
        ASSERT_TRUE(waitFor([&] { return panel->link()->pendingRequests() == 0 && !replies.isEmpty(); }));
        for (const QList<QVariant>& r : replies) {
            EXPECT_EQ(r.at(1).toString(), "OK") << r.at(0).toString().toStdString();
        }
    }

    // The box's events of the kinds asked for, until count of them came.
    std::vector<Event> events(const std::vector<std::string>& kinds, std::size_t count) {
        std::vector<Event> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        std::string text, error;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (watcher_->readLine(text, 100, error) != qzbox::ControlClient::Read::Line) continue;
            std::istringstream words(text);
            std::string head;
            Event e{};
            words >> head >> e.ms >> e.line >> e.kind >> e.detail;
            if (head == "EVENT" && std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) got.push_back(e);
        }
        return got;
    }

    static QJsonObject stateOfLine(int line) {
        char reply[8192] = {};
        if (QzBox_Command("state", reply, sizeof(reply)) == 0) return {};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reply + 3));
        return doc.object().value("lines").toArray().at(line).toObject();
    }

private:
    std::unique_ptr<qzbox::ControlClient> watcher_;
};

using PanelWire = VirtualBoxTest;

// Two rings of 300 ms on, 700 ms off: on first, and each length where the
// form put it.
TEST_F(PanelWire, RingCadenceArrivesOnThenOff) {
    find<QSpinBox>(0, "ringCount")->setValue(2);
    find<QSpinBox>(0, "ringOnMs")->setValue(300);
    find<QSpinBox>(0, "ringOffMs")->setValue(700);
    clickAnswered(0, "ring");
    ASSERT_NE(QzBox_Advance(3000), 0);

    const std::vector<Event> got = events({"ring-on", "ring-off"}, 4);
    ASSERT_EQ(got.size(), 4u);
    const char* const order[] = {"ring-on", "ring-off", "ring-on", "ring-off"};
    const double after[] = {0, 300, 1000, 1300};
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, order[i]);
        EXPECT_EQ(got[i].line, 1);
        EXPECT_NEAR(got[i].ms - got[0].ms, after[i], 0.2);
    }
}

// Each key sounds for the tone length, then the pause before the next; the
// lengths are the form's, not the defaults (80/80), and not swapped.
TEST_F(PanelWire, KeypadKeysSoundForTheFormsToneAndPause) {
    find<QSpinBox>(1, "toneMs")->setValue(120);
    find<QSpinBox>(1, "pauseMs")->setValue(270);
    clickAnswered(1, "key1");
    clickAnswered(1, "key#");
    ASSERT_NE(QzBox_Advance(1000), 0);

    const std::vector<Event> got = events({"key-sent", "dial-done"}, 3);
    ASSERT_EQ(got.size(), 3u);
    const char* const kinds[] = {"key-sent", "key-sent", "dial-done"};
    const char* const keys[] = {"1", "#", ""};
    const double after[] = {0, 120 + 270, 120 + 270 + 120};
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, kinds[i]);
        EXPECT_EQ(got[i].detail, keys[i]);
        EXPECT_EQ(got[i].line, 2);
        EXPECT_NEAR(got[i].ms - got[0].ms, after[i], 0.2);
    }
}

struct FarEndCase {
    const char* button;
    std::function<void()> fill;
    const char* field;     // under far_end
    const char* expected;  // JSON
};

// Line 2's far-end page sets line 2's far end, with the form's values, and
// leaves line 1's alone.
TEST_F(PanelWire, FarEndControlsSetTheirLinesFarEnd) {
    // clang-format off
    const FarEndCase cases[] = {
        {"tone",
         [this] {
             find<QSpinBox>(1, "toneHz")->setValue(1500);
             find<QDoubleSpinBox>(1, "toneDbm0")->setValue(-7.5);
             find<QSpinBox>(1, "toneLengthMs")->setValue(2500);
         },
         "tone", R"({"hz":1500,"dbm0":-7.5,"ms_left":2500})"},
        {"noise", [this] { find<QDoubleSpinBox>(1, "noiseDbm0")->setValue(-33.5); }, "noise_dbm0",
         "-33.5"},
        {"noiseOff", [] {}, "noise_dbm0", "null"},
        {"quiet", [] {}, "tone", "null"},
    };
    // clang-format on
    const QJsonObject line1Before = stateOfLine(0).value("far_end").toObject();
    for (const FarEndCase& c : cases) {
        SCOPED_TRACE(c.button);
        c.fill();
        clickAnswered(1, c.button);
        const QJsonValue got = stateOfLine(1).value("far_end").toObject().value(c.field);
        const QJsonValue expected = QJsonDocument::fromJson(QByteArray("[") + c.expected + "]").array().at(0);
        EXPECT_EQ(got, expected) << QJsonDocument(QJsonArray{got}).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_EQ(stateOfLine(0).value("far_end").toObject(), line1Before);
    }
}

}  // namespace
