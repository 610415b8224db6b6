// SPDX-License-Identifier: Apache-2.0
#include "Demo.h"

#include "CommandLine.h"
#include "ControlClient.h"
#include "ExitCodes.h"
#include "StateText.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace qzline {
namespace {

// What a stepped demo waits for before a ">>" step's pause.
enum class Await { Nothing, RecordingOn, RecordingOff, PlaybackOn, PlaybackOff, MonitorOn, MonitorOff, WavWritten };

// One entry of the script. run() handles its parts in a fixed order: print the narration, send the
// command, wait for await when stepped, then pause for pauseMs.
struct Step {
    std::string narration;  // empty: a step that says nothing
    std::string command;    // empty: only narration and a pause
    int pauseMs = 0;
    Await await = Await::Nothing;
    std::string file = {};  // WavWritten: the file
};

// Completes the "waiting for" message. For WavWritten, run() prints the file's path instead of the
// text here.
const char* awaitHint(Await a) {
    switch (a) {
    case Await::RecordingOn: return "a recording on line 1";
    case Await::RecordingOff: return "line 1's recording to stop";
    case Await::PlaybackOn: return "playback on line 1";
    case Await::PlaybackOff: return "line 1's playback to end";
    case Await::MonitorOn: return "monitoring of line 1";
    case Await::MonitorOff: return "the monitoring to stop";
    case Await::WavWritten: return "the WAV file";
    case Await::Nothing: break;
    }
    return "";
}

bool seen(Await a, const Json& line1) {
    using qzbox::field;
    switch (a) {
    case Await::RecordingOn: return !field(line1, "recording").is_null();
    case Await::RecordingOff: return field(line1, "recording").is_null();
    case Await::PlaybackOn: return !field(line1, "playing").is_null();
    case Await::PlaybackOff: return field(line1, "playing").is_null();
    case Await::MonitorOn: return qzbox::isTrue(field(line1, "monitored"));
    case Await::MonitorOff: return !qzbox::isTrue(field(line1, "monitored"));
    case Await::WavWritten:
    case Await::Nothing: break;
    }
    return false;
}

// A file's identity in time: written since when it differs.
struct Written {
    bool exists = false;
    timespec mtime{};
    off_t size = 0;
    // Size and nanoseconds are compared too, so a file rewritten within the same second still
    // differs.
    bool operator==(const Written& o) const {
        return exists == o.exists && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// A path that cannot be read, or that names something other than a regular file, yields the
// default value, the same as an absent file.
Written written(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {true, st.st_mtim, st.st_size};
}

// The console records into Record/ beside its program and creates no folder;
// when the console lies beside qzline (as built and as installed) the demo
// makes that folder so that "开始录音" works the first time.
std::string recordFolder() {
    // The error_code overloads report failure without throwing. Each failure ends in an empty
    // string, and script() then falls back to its general paths.
    std::error_code ec;
    // On Linux this link names the running program, whatever the working directory or the PATH it
    // was started through.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto folder = self.parent_path();
    if (!std::filesystem::exists(folder / "qzconsole", ec)) return {};
    const auto record = folder / "Record";
    std::filesystem::create_directory(record, ec);
    // An existing folder makes create_directory() return false without setting ec, so ec is what
    // tells failure apart.
    return ec ? std::string() : record.string();
}

// The far end talks: 8 s of tones at speech level, changing pitch every
// half second, kept below the FSK and DTMF bands.
void farEndSpeaks(std::vector<Step>& script) {
    static constexpr int kPitch[] = {392, 440, 494, 523, 494, 440, 392, 349, 330, 349, 392, 440, 392, 349, 330, 294};
    // 16 pitches with a 500 ms pause each make the 8 s. Each tone asks for 560, 60 more than the
    // pause, so the next command goes out before the last tone has run its length.
    for (const int hz : kPitch) script.push_back({{}, "tone 1 " + std::to_string(hz) + " 560 -14", 500});
}

// Builds the whole list up front and sends nothing. The time is taken once, so the calls carry the
// same minute even when the run crosses into another. The order matters: later steps use what
// earlier ones left, such as the recording that is played back and converted.
std::vector<Step> script(const std::string& record) {
    const std::string now = timeNow();
    // This path appears in narration only, while wav is also the file that a stepped run watches.
    const std::string recording = record.empty() ? "Record/111.wav beside qzconsole" : record + "/111.wav";
    const std::string wav = record.empty() ? "/tmp/111-pcm.wav" : record + "/111-pcm.wav";
    // The first commands bring both lines to a known state whatever was going on before: not
    // ringing, quiet, plugged in and on hook. They run without pauses; the 2500 ms after the last
    // one leaves time to see the result.
    std::vector<Step> s = {
        {"Before this: in the console press 启动硬件, then 摘挂机检测, 是否接电话线, 振铃检测, "
         "拨出号码显示 and 来电显示收号.",
         "ring 1 stop", 0},
        {{}, "ring 2 stop", 0},
        {{}, "quiet 1", 0},
        {{}, "quiet 2", 0},
        {{}, "noise 1 -55", 0},
        {{}, "noise 2 -55", 0},
        {{}, "plug 1", 0},
        {{}, "plug 2", 0},
        {{}, "onhook 1", 0},
        {"Both lines are plugged in and on hook: 第1路挂机, 第2路挂机, 第1路连线, 第2路连线.", "onhook 2", 2500},
        {"Line 1 rings (第1路振铃): a call from 13800138000, 张三, with Bell 202 caller ID after the "
         "first ring: the log shows its time, number and name (第1路收来电...).",
         "call 1 bell202 2 " + now + " 13800138000 张三", 3500},
        {"Line 1 answers: 第1路摘机.", "offhook 1", 1000},
        {"Line 2 lifts its handset (第2路摘机) and dials 8675309: the log shows each key, "
         "第2路得到用户按键8 ... 9 (* would be 10, # 11).",
         "dial 2 8675309", 3000},
        {"The caller on line 1 speaks for 8 seconds.", {}, 0},
        {">> Press 开始录音 now: 第1路录音成功 and the path, " + recording + ".", {}, 0, Await::RecordingOn},
    };
    // Placed after the wait for RecordingOn, so that in a stepped run the tones start once the
    // recording is running.
    farEndSpeaks(s);
    // The command goes out before the wait, so the far end is told to fall silent as soon as the
    // prompt is printed, not when the button is pressed.
    s.push_back({">> Press 停止录音: 第1路停止录音.", "quiet 1", 2500, Await::RecordingOff});
    s.push_back(
        {">> Press 开始放音, then press 检查放音状态: 第1路放音成功, 第1路正在放音 (line 2 plays "
         "nothing: 第2路放音结束).",
         {},
         3500,
         Await::PlaybackOn});
    s.push_back(
        {">> Press 通话监听开始: line 1, now playing the recording, plays on this computer's "
         "sound output (第1路开始监听).",
         {},
         4000,
         Await::MonitorOn});
    s.push_back({">> Press 通话监听停止: 通话监听停止.", {}, 4500, Await::MonitorOff});
    // Unstepped, 3500 + 4000 + 4500 ms = 12 s lie between the playback prompt and this one, longer
    // than the 8 s of tones being played back.
    s.push_back({">> Press 检查放音状态 again: the recording has played to its end, 第1路放音结束.",
                 {},
                 2500,
                 Await::PlaybackOff});
    s.push_back({"Both lines hang up.", "onhook 1", 0});
    s.push_back({{}, "onhook 2", 1500});
    s.push_back({"Line 2: a call with V.23 caller ID from 02087654321, 李四.",
                 "call 2 v23 1 " + now + " 02087654321 李四", 3500});
    s.push_back(
        {"Line 1: DTMF caller ID, sent before the first ring, from 075512345678 (no name). "
         "Key reception hears its tones too: 第1路得到用户按键12 (A), the digits, 14 (C).",
         "call 1 dtmf 1 " + now + " 075512345678", 4000});
    s.push_back({"Line 2: a withheld number: 私人号码.", "call 2 bell202 1 " + now + " private", 3000});
    s.push_back(
        {"Line 2: the handset is lifted and the cable pulled out: after 2.5 s of silence "
         "是否接电话线 shows 第2路断线 (on hook, 摘挂机检测 would keep writing 连线 too).",
         "offhook 2", 0});
    // The 4500 ms cover the 2.5 s of silence announced above and leave 2 s to see the change
    // before the cable goes back in.
    s.push_back({{}, "unplug 2", 4500});
    s.push_back({"Line 2 is plugged in again and hung up: 第2路连线, 第2路挂机.", "plug 2", 0});
    s.push_back({{}, "onhook 2", 2000});
    s.push_back({">> Press 打开文件 and choose the recording " + recording +
                     "; press 保存文件 and name a WAV file, for example " + wav +
                     " (or type both paths into the two fields).",
                 {},
                 8000,
                 Await::WavWritten,
                 wav});
    // Waits on the same file as the step before and is compared with the same first snapshot. If
    // the file was already written during that step, this wait ends at once.
    s.push_back({">> Press 录音转换成WAV: 转换成功！, and the WAV file plays in any player.",
                 {},
                 4000,
                 Await::WavWritten,
                 wav});
    s.push_back({"End of the demo. 清除并停止检测 empties the log; 关闭硬件并退出 closes the box.", {}, 0});
    return s;
}

}  // namespace

// Plays the script from top to bottom and stops at the first failure, leaving the lines as the
// steps so far have set them. Stepped waits look at the box or the file about 20 times a second
// until the condition holds or Enter arrives.
int Demo::run() {
    std::FILE* out = options_.out;
    // A copy, so that the end of input can switch Enter off below without changing options_.
    int input = options_.input;
    std::optional<Written> before;  // the WAV file as the first step about it found it
    if (options_.step) {
        std::fprintf(out, "Step by step: each step marked >> waits until the box shows it done%s.\n",
                     input >= 0 ? ", or for Enter" : "");
    }
    for (const Step& step : script(recordFolder())) {
        if (!step.narration.empty()) {
            std::fprintf(out, "%s\n", step.narration.c_str());
            std::fflush(out);
        }
        if (!step.command.empty()) {
            std::string reply;
            std::string error;
            if (!client_.request(step.command, reply, error)) {
                std::fprintf(stderr, "qzline: %s\n", error.c_str());
                return code(Exit::Refused);
            }
            // rfind() with position 0 tests the start of the reply alone, so text after OK is
            // accepted.
            if (reply.rfind("OK", 0) != 0) {
                std::fprintf(stderr, "qzline: the box refused '%s': %s\n", step.command.c_str(), reply.c_str());
                return code(Exit::Refused);
            }
        }
        if (options_.step && step.await != Await::Nothing) {
            // Taken once and then kept for later WAV steps, so a file left by an earlier run does
            // not count until it changes.
            if (step.await == Await::WavWritten && !before) before = written(step.file);
            std::fprintf(
                out, "   ... waiting for %s%s\n",
                step.await == Await::WavWritten ? ("the WAV file " + step.file).c_str() : awaitHint(step.await),
                input >= 0 ? " (or Enter)" : "");
            // Without this the prompt could stay in the buffer during a wait of unknown length
            // when out is not a terminal.
            std::fflush(out);
            for (;;) {
                if (step.await == Await::WavWritten) {
                    // Deleting the old file also makes it differ, so it must exist as well:
                    // replacing it ends the wait, removing it does not.
                    if (!(written(step.file) == *before) && written(step.file).exists) break;
                } else {
                    std::string error;
                    // Asked over the same connection as the script's commands; if it fails the
                    // demo ends instead of waiting on.
                    const auto state = qzbox::fetchState(client_, error);
                    if (!state) {
                        std::fprintf(stderr, "qzline: %s\n", error.c_str());
                        return code(Exit::Refused);
                    }
                    if (seen(step.await, qzbox::field(*state, "lines/0"))) break;
                }
                if (input < 0) {
                    // Sets the pace when there is no input to poll; otherwise the 50 ms timeout of
                    // poll() does it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                pollfd p{input, POLLIN, 0};
                // A timeout, an interrupted poll or no usable event leads back to another look at
                // the box or the file.
                if (::poll(&p, 1, 50) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[256];
                const ssize_t n = ::read(input, buf, sizeof buf);
                if (n <= 0) {
                    // At the end of input poll() would report ready every time and the loop would
                    // spin; -1 moves it to the plain sleep above.
                    input = -1;  // no more Enter to come: the box alone decides
                    continue;
                }
                // Text without a newline is read and dropped. An Enter typed before the wait began
                // is still queued and ends it.
                if (std::string_view(buf, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) break;
            }
        }
        // Comes after the wait, so a stepped run also leaves this time to see the effect of a
        // press. An empty pause function selects the real clock.
        if (options_.pause) {
            options_.pause(step.pauseMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
        }
    }
    return code(Exit::Success);
}

}  // namespace qzline
