// SPDX-License-Identifier: Apache-2.0
// What qzline watch prints for each kind of event line the box sends, and
// how it ends when asked to: a service manager stops it with SIGTERM, a
// person with Ctrl-C, and both are a success.
#include "BoxFixture.h"
#include "QzlineProcess.h"
#include "StateText.h"

#include <signal.h>

namespace {

struct EventCase {
    const char* line;  // as the box writes it
    const char* json;  // watch --json
    const char* text;  // watch
};

TEST(WatchOutput, EachEventLineIsPrintedWithItsFields) {
    // clang-format off
    const EventCase cases[] = {
        // A watcher that fell behind: no line, a count and no detail.
        {"EVENT 1500 - lost 37", R"({"at_ms":1500,"event":"lost","count":37})", "1.500 s  lost 37 events"},
        {"EVENT 4294.125 - lost 1", R"({"at_ms":4294.125,"event":"lost","count":1})", "4.294 s  lost 1 events"},
        {"EVENT 4294.125 1 ring-on", R"({"at_ms":4294.125,"line":1,"event":"ring-on"})",
         "4.294 s  line 1  ring-on"},
        {"EVENT 5790 2 cid-sent \"bell202\t13800138000\t张三\"",
         R"({"at_ms":5790,"line":2,"event":"cid-sent","detail":{"standard":"bell202","number":"13800138000","name":"张三"}})",
         "5.790 s  line 2  cid-sent  bell202 / 13800138000 / 张三"},
        {"EVENT 6380 1 cid-decoded \"12-16 21:15\t13800138000\tLi \\\"Si\\\"\"",
         R"({"at_ms":6380,"line":1,"event":"cid-decoded","detail":{"time":"12-16 21:15","number":"13800138000","name":"Li \"Si\""}})",
         "6.380 s  line 1  cid-decoded  12-16 21:15 / 13800138000 / Li \"Si\""},
        {"EVENT 8840 2 key-detected #", R"({"at_ms":8840,"line":2,"event":"key-detected","detail":{"key":"#"}})",
         "8.840 s  line 2  key-detected  #"},
        // A path with a backslash: one in the text, two in the JSON.
        {"EVENT 10 1 recording-started \"/tmp/a\\\\b c.wav\"",
         R"({"at_ms":10,"line":1,"event":"recording-started","detail":"/tmp/a\\b c.wav"})",
         "0.010 s  line 1  recording-started  /tmp/a\\b c.wav"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(qzline::eventJson(c.line).value_or("(nothing)"), c.json);
        EXPECT_EQ(qzline::eventText(c.line).value_or("(nothing)"), c.text);
    }
    for (const char* notAnEvent : {"OK", "LEVEL 100 1 -40 -50,-60", "EVENT", "EVENT 10 1"}) {
        SCOPED_TRACE(notAnEvent);
        EXPECT_FALSE(qzline::eventJson(notAnEvent).has_value());
        EXPECT_FALSE(qzline::eventText(notAnEvent).has_value());
    }
}

class WatchEnd : public BoxTest {
protected:
    TempFolder io_;
};

TEST_F(WatchEnd, SigtermAndSigintEndAWatchWithSuccess) {
    struct Case {
        std::vector<std::string> args;
        int signal;
        const char* probe;  // what watch prints once it watches
    };
    // clang-format off
    const Case cases[] = {
        {{"watch"}, SIGTERM, "line 2  plugged"},
        {{"watch", "--json"}, SIGTERM, R"("line":2,"event":"plugged")"},
        {{"watch"}, SIGINT, "line 2  plugged"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() == 1 ? "plain" : "json");
        SCOPED_TRACE(c.signal == SIGTERM ? "SIGTERM" : "SIGINT");
        QzlineProcess watch(io_, c.args);
        // Only a connection that already watches sees events: the signal is
        // sent once the watch is seen printing.
        ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
            command("unplug 2");
            command("plug 2");
            return within(std::chrono::milliseconds(100),
                          [&] { return watch.out().find(c.probe) != std::string::npos; });
        })) << watch.out();
        ASSERT_TRUE(watch.running());
        watch.signal(c.signal);
        const Outcome r = watch.finish();
        EXPECT_EQ(r.status, 0) << "-1: ended by the signal itself";
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
