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

// A line's JSON with line 1's values where they differ from an idle line 2.
std::string lineJson(int line, const std::string& hook, bool ringActive, const std::string& farEnd,
                     int keysToDial, bool cidArmed) {
    return "{\"line\":" + std::to_string(line) + ",\"plugged\":true,\"hook\":\"" + hook +
           "\",\"ringing\":false,\"ring_active\":" + (ringActive ? "true" : "false") + ",\"far_end\":{" + farEnd +
           "},\"keys_to_dial\":" + std::to_string(keysToDial) +
           ",\"playing\":null,\"recording\":null,\"monitored\":false,\"keys\":{\"armed\":false,\"queued\":0},"
           "\"caller_ids\":{\"armed\":" + (cidArmed ? "true" : "false") + ",\"queued\":0},\"silent_ms\":0}";
}

TEST_F(QzlineState, StatusJsonIsTheBoxsStateAtEachMoment) {
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    const std::string quiet = "\"file\":null,\"tone\":null,\"busy\":false,\"noise_dbm0\":-55,\"caller_id\":";
    const std::string line2 = lineJson(2, "on", false, quiet + "null", 0, false);
    struct Moment {
        std::vector<std::string> commands;  // sent, then the clock advanced
        int advanceMs;
        std::string line1;
        const char* nowMs;
    };
    const std::vector<Moment> moments = {
        {{}, 0, lineJson(1, "on", false, quiet + "null", 0, true), "0"},
        // Between the first and second ring, the FSK caller ID sounds.
        {{"call 1 bell202 2 03151230 13800138000 张三"}, 1600,
         lineJson(1, "on", true, quiet + "\"sending\"", 0, true), "1600"},
        // Answered: the ringing ends; the caller ID goes on to its end, the keys wait behind it.
        {{"offhook 1", "dial 1 123"}, 100, lineJson(1, "off", false, quiet + "\"sending\"", 3, true), "1700"},
        {{"hangup 1"}, 3000,
         lineJson(1, "off", false, "\"file\":null,\"tone\":null,\"busy\":true,\"noise_dbm0\":-55,\"caller_id\":null",
                  0, true),
         "4700"},
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.nowMs);
        for (const auto& c : m.commands) ASSERT_EQ(command(c), "OK") << c;
        advance(m.advanceMs);
        const Outcome r = runQzline(io_, {"status", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("{\"protocol\":2,\"now_ms\":") + m.nowMs + ",\"lines\":[" + m.line1 + "," +
                             line2 + "]}\n");
    }
}
