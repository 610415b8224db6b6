// SPDX-License-Identifier: Apache-2.0
// qzline's views of the box over protocol 2 (status from the state, watch,
// --wait, the stepped demo), against a box on the virtual clock that serves
// its socket: nothing moves until the test advances it.
#include "BoxFixture.h"
#include "ControlClient.h"
#include "Demo.h"
#include "QzlineProcess.h"
#include "SocketLocation.h"

#include <atomic>
#include <thread>

namespace {

[[maybe_unused]] std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class QzlineState : public BoxTest {
protected:
    TempFolder io_;
};

}  // namespace

TEST_F(QzlineState, StatusJsonIsTheBoxsStateAtEachMoment) {
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    const Fields idle = idleLineFields();
    struct Moment {
        std::vector<std::string> commands;  // sent, then the clock advanced
        int advanceMs;
        Fields line1;  // where line 1 differs from an idle line 2
        int nowMs;
    };
    // clang-format off
    const std::vector<Moment> moments = {
        {{}, 0, {{"/caller_ids/armed", true}}, 0},
        // Between the first and second ring, the FSK caller ID sounds.
        {{"call 1 bell202 2 03151230 13800138000 张三"}, 1600,
         {{"/caller_ids/armed", true}, {"/ring_active", true}, {"/far_end/caller_id", "sending"}}, 1600},
        // Answered: the ringing ends; the caller ID goes on to its end, the keys wait behind it.
        {{"offhook 1", "dial 1 123"}, 100,
         {{"/caller_ids/armed", true}, {"/hook", "off"}, {"/far_end/caller_id", "sending"}, {"/keys_to_dial", 3}},
         1700},
        {{"hangup 1"}, 3000, {{"/caller_ids/armed", true}, {"/hook", "off"}, {"/far_end/busy", true}}, 4700},
    };
    // clang-format on
    for (const auto& m : moments) {
        SCOPED_TRACE(m.nowMs);
        for (const auto& c : m.commands) ASSERT_EQ(command(c), "OK") << c;
        advance(m.advanceMs);
        const Outcome r = runQzline(io_, {"status", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
        const auto state = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(state.is_object()) << r.out;
        expectFields(state, {{"/protocol", 2}, {"/now_ms", m.nowMs}, {"/lines/0/line", 1}, {"/lines/1/line", 2}});
        ASSERT_EQ(state["lines"].size(), 2u);
        Fields line1 = idle;
        for (const auto& [pointer, value] : m.line1) {
            for (auto& [p, v] : line1) {
                if (p == pointer) v = value;
            }
        }
        expectFields(state["lines"][0], line1);
        expectFields(state["lines"][1], idle);
    }
}

// A call with caller ID, answered, keys dialled with reception armed, and the
// far end hanging up: every event in order, as one JSON object a line.
TEST_F(QzlineState, WatchJsonPrintsEveryEventInOrderUntilInterrupted) {
    QzlineProcess watch(io_, {"watch", "--json"});
    // Events reach only a connection that already watches: line 2 is pulled
    // out and plugged in until the watch has seen it.
    const std::string probe = "{\"at_ms\":0,\"line\":2,\"event\":\"plugged\"}";
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
        command("unplug 2");
        command("plug 2");
        return within(std::chrono::milliseconds(100), [&] { return watch.out().find(probe) != std::string::npos; });
    })) << watch.out();
    const std::size_t before = linesOf(watch.out()).size();

    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    ASSERT_NE(Qz_ReadyReceiveDtmf(0, 0), 0);
    ASSERT_EQ(command("call 1 bell202 1 03151230 13800138000 张 三"), "OK");
    advance(3000);
    ASSERT_EQ(command("offhook 1"), "OK");
    ASSERT_EQ(command("dial 1 5#"), "OK");
    advance(1000);
    ASSERT_EQ(command("hangup 1"), "OK");
    advance(1000);
    ASSERT_EQ(command("onhook 1"), "OK");
    // clang-format off
    const std::vector<std::string> expected = {
        R"({"at_ms":0,"line":1,"event":"ring-on"})",
        R"({"at_ms":1000,"line":1,"event":"ring-off"})",
        R"({"at_ms":1500,"line":1,"event":"cid-sent","detail":{"standard":"bell202","number":"13800138000","name":"张 三"}})",
        R"({"at_ms":2179.875,"line":1,"event":"cid-done"})",
        R"({"at_ms":2180,"line":1,"event":"cid-decoded","detail":{"time":"03-15 12:30","number":"13800138000","name":"张 三"}})",
        R"({"at_ms":3000,"line":1,"event":"hook-off"})",
        R"({"at_ms":3000,"line":1,"event":"key-sent","detail":{"key":"5"}})",
        R"({"at_ms":3040,"line":1,"event":"key-detected","detail":{"key":"5"}})",
        R"({"at_ms":3160,"line":1,"event":"key-sent","detail":{"key":"#"}})",
        R"({"at_ms":3200,"line":1,"event":"key-detected","detail":{"key":"#"}})",
        R"({"at_ms":3240,"line":1,"event":"dial-done"})",
        // The far end's hanging up is its busy tone, which the handset ends.
        R"({"at_ms":5000,"line":1,"event":"hook-on"})",
        R"({"at_ms":5000,"line":1,"event":"tone-ended","detail":"hook"})",
    };
    // clang-format on
    std::vector<std::string> got;
    within(std::chrono::seconds(10), [&] {
        const auto all = linesOf(watch.out());
        got.clear();
        // A probe sent before the first was seen may arrive late: line 2's are not the call's.
        for (auto it = all.begin() + static_cast<std::ptrdiff_t>(before); it != all.end(); ++it) {
            if (it->find("\"line\":2,") == std::string::npos) got.push_back(*it);
        }
        return got.size() >= expected.size();
    });
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(watch.running());
    watch.signal(SIGINT);
    const Outcome r = watch.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(QzlineState, WatchShowsEventsPlainlyAndEndsWhenTheBoxCloses) {
    QzlineProcess watch(io_, {"watch"});
    const std::string probe = "0.000 s  line 2  plugged";
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
        command("unplug 2");
        command("plug 2");
        return within(std::chrono::milliseconds(100), [&] { return watch.out().find(probe) != std::string::npos; });
    })) << watch.out();
    const std::size_t before = linesOf(watch.out()).size();
    ASSERT_EQ(command("call 1 bell202 1 03151230 13800138000 张 三"), "OK");
    advance(1600);
    // clang-format off
    const std::vector<std::string> expected = {
        "0.000 s  line 1  ring-on",
        "1.000 s  line 1  ring-off",
        "1.500 s  line 1  cid-sent  bell202 / 13800138000 / 张 三",
    };
    // clang-format on
    std::vector<std::string> got;
    within(std::chrono::seconds(10), [&] {
        const auto all = linesOf(watch.out());
        got.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        return got.size() >= expected.size();
    });
    EXPECT_EQ(got, expected);
    ASSERT_NE(Qz_ReleaseCard(), 0);
    const Outcome r = watch.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qzline: the box closed\n");
}

// Each --wait returns only once the clock has carried the line to the end of
// what it started; with the clock standing still it gives up at its timeout.
TEST_F(QzlineState, WaitReturnsWhenTheLineHasFinished) {
    struct Case {
        std::vector<std::string> args;
        std::string started;  // state's JSON holds this once the box has the command
        int advanceMs;        // enough to finish it
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"dial", "1", "123", "--wait"}, "\"keys_to_dial\":3", 1000},
        {{"tone", "1", "440", "-m", "2000", "--wait"}, "\"hz\":440", 2000},
        {{"ring", "2", "-c", "2", "--cadence", "500/500", "--wait"}, "\"ring_active\":true", 2000},
        {{"call", "2", "-n", "1", "-c", "1", "--wait"}, "\"caller_id\":\"waiting\"", 5000},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        command("onhook 1");
        command("onhook 2");
        QzlineProcess waiting(io_, c.args);
        ASSERT_TRUE(
            within(std::chrono::seconds(10), [&] { return command("state").find(c.started) != std::string::npos; }));
        // The box's clock stands still: the line cannot finish, nor the wait.
        EXPECT_FALSE(within(std::chrono::milliseconds(200), [&] { return !waiting.running(); }));
        advance(c.advanceMs);
        const Outcome r = waiting.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    const Outcome r = runQzline(io_, {"dial", "2", "5", "--wait", "--timeout", "0.3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qzline: line 2 was still dialling after 0.3 s\n");
}

// Stepped, the demo stops at "开始录音" until a recording runs on line 1, and
// at "停止录音" until it stops; in between the far end speaks.
TEST_F(QzlineState, TheSteppedDemoWaitsForWhatItAsks) {
    std::string error;
    auto client = qzbox::ControlClient::connect(qzbox::SocketLocation(socketPath()), error);
    ASSERT_TRUE(client) << error;
    const std::string narration = io_ / "demo.txt";
    std::FILE* out = std::fopen(narration.c_str(), "w");
    ASSERT_NE(out, nullptr);
    qzline::DemoOptions options;
    options.step = true;
    options.out = out;
    options.pause = [](int ms) { QzBox_Advance(ms); };  // the virtual clock keeps the script's time
    std::atomic<int> status{-1};
    std::thread demo([&] { status = qzline::Demo(*client, options).run(); });
    const auto reached = [&](const std::string& text) {
        return within(std::chrono::seconds(10), [&] { return slurp(narration).find(text) != std::string::npos; });
    };
    const auto farEndTone = [] { return command("state").find("\"tone\":{") != std::string::npos; };

    EXPECT_TRUE(reached("   ... waiting for a recording on line 1\n"));
    EXPECT_FALSE(farEndTone()) << "the far end speaks only once recorded";
    const std::string recording = io_ / "111.wav";
    ASSERT_NE(Qz_StartRecordFile(0, 0, recording.c_str()), 0);
    EXPECT_TRUE(reached("   ... waiting for line 1's recording to stop\n"));
    EXPECT_EQ(slurp(narration).find("开始放音"), std::string::npos);
    EXPECT_NE(command("state").find("\"seconds\":8"), std::string::npos) << "the caller spoke for 8 s";
    ASSERT_NE(Qz_StopRecordFile(0, 0), 0);
    EXPECT_TRUE(reached("   ... waiting for playback on line 1\n"));

    // Closing the box ends the demo, which can no longer reach it.
    ASSERT_NE(Qz_ReleaseCard(), 0);
    demo.join();
    std::fclose(out);
    EXPECT_EQ(status, 1);
}
