// SPDX-License-Identifier: Apache-2.0
#pragma once
// A scripted run of calls on both lines that shows every feature of the
// console in about a minute, narrated on stdout. Lines that begin with ">>"
// ask the person at the console to press buttons ("press <caption>"), each
// early enough that the script's next events show what the press did.
//
// Stepped, each ">>" step waits for the person instead: until the box shows
// that the press was made (a recording started or stopped on line 1,
// playback started or ended, monitoring on or off), or Enter on the terminal.
// Presses the box cannot see wait for Enter, or for the next thing it can:
// 打开文件/保存文件 and 录音转换成WAV for the suggested WAV file being written.

#include <cstdio>
#include <functional>
#include <utility>

namespace qzbox {
class ControlClient;
}

namespace qzline {

using qzbox::ControlClient;

struct DemoOptions {
    bool step = false;
    // Where Enter comes from (a terminal); -1: nowhere.
    int input = -1;
    std::FILE* out = stdout;
    // Sleeps ms between steps; by default on the real clock.
    std::function<void(int ms)> pause;
};

class Demo final {
public:
    explicit Demo(ControlClient& client, DemoOptions options = {}) : client_(client), options_(std::move(options)) {}
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    // 0 when every step was accepted, else 1 (with one sentence on stderr).
    int run();

private:
    ControlClient& client_;
    DemoOptions options_;
};

}  // namespace qzline
