#include "Demo.h"

#include "ControlClient.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace qzline {
namespace {

struct Step {
    const char* narration;  // null: a step that says nothing
    const char* command;    // null: only narration and a pause
    int pauseMs;
};

// Ring cadence 1 s on, 4 s off: FSK caller ID arrives about 2 s into a call.
constexpr Step kScript[] = {
    {"Both lines are plugged in and idle (watch 摘挂机检测 and 是否接电话线).", "plug 1", 0},
    {nullptr, "plug 2", 0},
    {nullptr, "onhook 1", 0},
    {nullptr, "onhook 2", 2500},
    {"Line 1: a call from 13800138000, 张三, with Bell 202 caller ID between the first and "
     "second ring (振铃检测, 来电显示收号).",
     "call 1 bell202 2 - 13800138000 张三", 7000},
    {"Line 1 answers: the handset goes off hook.", "offhook 1", 2000},
    {"The caller speaks: tones at speech level on line 1 (press 开始录音 now to record them).",
     "tone 1 440 1500 -12", 1700},
    {nullptr, "tone 1 660 1500 -15", 1700},
    {"The handset on line 1 dials 8675309# (拨出号码显示 shows the keys).", "dial 1 8675309#",
     2000},
    {"Line noise at -50 dBm0 on line 1, then quiet again.", "noise 1 -50", 2000},
    {nullptr, "noise 1 off", 500},
    {"Line 1 hangs up; the line goes silent (a long silence reads as disconnected).", "onhook 1",
     2500},
    {"Line 2: a call with V.23 caller ID from 02087654321, 李四.",
     "call 2 v23 2 - 02087654321 李四", 7000},
    {"Line 2 answers and dials 1*2#.", "dial 2 1*2#", 2000},
    {"Line 2 hangs up.", "onhook 2", 1000},
    {"Line 2: DTMF caller ID, sent before the first ring, from 075512345678.",
     "call 2 dtmf 1 - 075512345678", 3500},
    {"Line 2: a withheld number (private).", "call 2 bell202 1 - private", 4000},
    {"Line 2 is pulled out: the console shows the line lost.", "unplug 2", 3000},
    {"Line 2 is plugged in again. End of the demo.", "plug 2", 0},
};

}  // namespace

int Demo::run() {
    for (const Step& step : kScript) {
        if (step.narration) {
            std::printf("%s\n", step.narration);
            std::fflush(stdout);
        }
        if (step.command) {
            std::string reply;
            std::string error;
            if (!client_.request(step.command, reply, error)) {
                std::fprintf(stderr, "qzline: %s\n", error.c_str());
                return 1;
            }
            if (reply.rfind("OK", 0) != 0) {
                std::fprintf(stderr, "qzline: the box refused '%s': %s\n", step.command,
                             reply.c_str());
                return 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
    }
    return 0;
}

}  // namespace qzline
