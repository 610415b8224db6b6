// SPDX-License-Identifier: Apache-2.0
// How many boxes one machine carries in real time with nothing lost. Each box
// is a process of its own (a box is one a process), with both lines busy: the
// far end's file on each, both recorded, reception armed, and polled every
// 100 ms as a console does. The count doubles until a box falls behind: its
// time, read at the start and the end, moved less than the clock's (a box
// more than a second behind jumps ahead, and what it skipped is lost), or a
// poll came more than a second late.
//
// With --sip, each box's two lines are SIP lines on the loopback, each
// called by a SIPp of its own (bench/scale/sip-call.xml): answered, a steady
// tone for SECONDS_PER_STEP, then three keys as RFC 4733 events, then BYE.
// Each step prints the boxes' CPU per call, how late the 100 ms polls came
// (50th and 99th percentile, worst), the keys lost, and the tone's audio lost
// (10 ms stretches of the recorded line well below the tone: loss filled,
// or time stood still). A step keeps real time when every call was
// answered and ended, no key and at most 2 % of the tone was lost (a box
// process held off the CPU for 100 ms loses that much audio, whatever the
// load), and each box kept time as above.
//
//   scale_bench [--sip] [SECONDS_PER_STEP [MAX_BOXES]]
//       defaults: 3 s and 256 boxes; with --sip 10 s and 32 boxes
//   scale_bench --help
#include "QzBoxDriver.h"
#include "ScaleBox.h"
#include "qzUsbPciDll.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using scale::boxMs;
using scale::Clock;

// A minute of a 440 Hz tone, 8 kHz 16-bit mono WAV.
void writeFarEnd(const std::string& path) {
    constexpr std::uint32_t kSamples = 60 * 8000;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + kSamples * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(kSamples * 2);
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * 3.14159265 * 440 / 8000))));
    }
}

// One box, in this process: prints "lost_ms late_polls" on stdout.
int runBox(const std::string& folder, const std::string& farEnd, int seconds) {
    ::setenv("REVAVADUDO_SOCKET", (folder + "/box.sock").c_str(), 1);
    ::setenv("REVAVADUDO_LOG", "quiet", 1);
    if (Qz_InitialCard(0, 0, 0) == 0) return 2;
    for (int line = 0; line < 2; ++line) {
        Qz_ReadyReceiveDtmf(0, line);
        Qz_ReadyReceiveCid(0, line);
        QzBox_Command(("play " + std::to_string(line + 1) + " " + farEnd).c_str(), nullptr, 0);
        const std::string recording = folder + "/line" + std::to_string(line) + ".rec";
        Qz_StartRecordFile(0, line, recording.c_str());
    }
    const auto start = Clock::now();
    const double startMs = boxMs();
    const auto afterStart = Clock::now();
    int late = 0;
    auto next = start;
    while (next - start < std::chrono::seconds(seconds)) {
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
        if (Clock::now() - next > std::chrono::seconds(1)) ++late;
        for (int line = 0; line < 2; ++line) {
            Qz_PhoneIsPickUp(0, line);
            Qz_CheckSilenceDelay(0, line, 50);
            Qz_PhoneIsRing(0, line);
            while (Qz_GetDtmfStr(0, line) != 255) {
            }
            char time[16], number[32], name[32];
            Qz_GetCidStr(0, line, time, number, name);
            Qz_CheckPlayFileEnd(0, line);
        }
    }
    const auto beforeEnd = Clock::now();
    const double endMs = boxMs();
    // At least this much of the clock's time passed between the two reads.
    const double wallMs = std::chrono::duration<double, std::milli>(beforeEnd - afterStart).count();
    for (int line = 0; line < 2; ++line) Qz_StopRecordFile(0, line);
    Qz_ReleaseCard();
    const double lost = wallMs - (endMs - startMs);
    std::printf("%.3f %d\n", startMs < 0 || endMs < 0 ? 1e9 : lost, late);
    return 0;
}

struct Step {
    int boxes = 0;
    double worstLostMs = 0;
    int latePolls = 0;
    int failed = 0;
    double cpuPercent = 0;  // of one core, all boxes together
    // SIP calls: answered and ended, keys lost, the tone and what of it was
    // lost, each box's CPU (% of one core) while its calls ran, summed, and
    // every poll's lateness.
    int callsOk = 0;
    int keysLost = 0;
    double toneMs = 0;
    double toneLostMs = 0;
    double boxCpuPercent = 0;
    std::vector<double> lateness;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100 * static_cast<double>(v.size())))];
}

Step runStep(const std::string& self, const std::string& root, const std::string& farEnd, int boxes, int seconds,
             bool sip) {
    Step step;
    step.boxes = boxes;
    struct Child {
        pid_t pid;
        int out;
    };
    std::vector<Child> children;
    for (int i = 0; i < boxes; ++i) {
        const std::string folder = root + "/box" + std::to_string(i);
        ::mkdir(folder.c_str(), 0700);  // the box takes only a private folder
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            const std::string secs = std::to_string(seconds);
            if (sip) {
                ::execl(self.c_str(), self.c_str(), "--sip-box", folder.c_str(), root.c_str(), secs.c_str(),
                        static_cast<char*>(nullptr));
            } else {
                ::execl(self.c_str(), self.c_str(), "--box", folder.c_str(), farEnd.c_str(), secs.c_str(),
                        static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        if (pid < 0) {
            ::close(pipeFds[0]);
            ++step.failed;
            continue;
        }
        children.push_back({pid, pipeFds[0]});
    }
    const auto start = Clock::now();
    double cpu = 0;
    for (const Child& c : children) {
        std::string text;
        char buf[256];
        for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(c.out);
        int status = 0;
        rusage ru{};
        ::wait4(c.pid, &status, 0, &ru);
        cpu += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        double lost = 0;
        int late = 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text.c_str(), "%lf %d", &lost, &late) != 2) {
            ++step.failed;
            continue;
        }
        if (sip) {
            std::istringstream in(text);
            double boxCpu = 0, boxWall = 0, tone = 0, toneLost = 0;
            int ok = 0, keysLost = 0;
            if (!(in >> lost >> late >> boxCpu >> boxWall >> ok >> keysLost >> tone >> toneLost)) {
                ++step.failed;
                continue;
            }
            step.callsOk += ok;
            step.keysLost += keysLost;
            step.toneMs += tone;
            step.toneLostMs += toneLost;
            step.boxCpuPercent += boxWall > 0 ? 100 * boxCpu / boxWall : 0;
            for (double l; in >> l;) step.lateness.push_back(l);
        }
        if (lost > step.worstLostMs) step.worstLostMs = lost;
        step.latePolls += late;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    step.cpuPercent = wall > 0 ? 100.0 * cpu / (seconds + 0.0) : 0;
    return step;
}

}  // namespace

constexpr const char* kUsage =
    "usage: scale_bench [--sip] [SECONDS_PER_STEP [MAX_BOXES]]\n"
    "  Doubles the number of box processes (1, 2, 4, ...) until one step is not carried in real time.\n"
    "  default: both lines of each box busy with a far end's file, recorded and polled every 100 ms\n"
    "           (3 s a step, at most 256 boxes)\n"
    "  --sip:   both lines of each box SIP lines on the loopback, each answering a call from a SIPp of\n"
    "           its own: a tone for SECONDS_PER_STEP, then three keys as telephone-events (10 s a step,\n"
    "           at most 32 boxes); prints CPU per call, poll lateness percentiles, keys and audio lost;\n"
    "           a step is real time with every call answered and ended, no key and at most 2 % of the\n"
    "           tone lost, and no box behind the clock\n";

int sipBench(const std::string& self, int seconds, int maxBoxes) {
    if (std::string(QZ_SIPP).empty() || ::access(QZ_SIPP, X_OK) != 0 || std::string(QZ_SIPP_KEY_CAPTURES).empty()) {
        std::fprintf(stderr, "scale_bench --sip needs SIPp and its captures of keys, found when built\n");
        return 1;
    }
    std::string root = (std::filesystem::temp_directory_path() / "qzscale-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    if (!scale::writeSipFarEnd(root)) {
        std::fprintf(stderr, "cannot copy SIPp's captures of keys\n");
        return 1;
    }
    std::printf(
        "%d s of tone a call on %u cores; a box: both lines answering a SIPp call on the loopback, polled every "
        "100 ms\n",
        seconds, std::thread::hardware_concurrency());
    std::printf("%6s %6s %9s %14s %23s %10s %18s %13s %7s\n", "boxes", "calls", "answered", "box CPU %/call",
                "poll late ms p50/p99/max", "keys lost", "audio lost ms (%)", "worst lag ms", "failed");
    int carried = 0;
    for (int boxes = 1; boxes <= maxBoxes; boxes *= 2) {
        const Step s = runStep(self, root, "", boxes, seconds, true);
        const int calls = 2 * boxes;
        const double lostShare = s.toneMs > 0 ? 100 * s.toneLostMs / s.toneMs : 100;
        char late[64];
        std::snprintf(late, sizeof late, "%.1f/%.1f/%.1f", percentile(s.lateness, 50), percentile(s.lateness, 99),
                      percentile(s.lateness, 100));
        char lost[64];
        std::snprintf(lost, sizeof lost, "%.0f (%.2f)", s.toneLostMs, lostShare);
        std::printf("%6d %6d %9d %14.2f %23s %10d %18s %13.3f %7d\n", boxes, calls, s.callsOk, s.boxCpuPercent / calls,
                    late, s.keysLost, lost, s.worstLostMs, s.failed);
        std::fflush(stdout);
        if (s.failed > 0 || s.callsOk < calls || s.keysLost > 0 || lostShare > 2.0 || s.worstLostMs > 1.0 ||
            s.latePolls > 0) {
            break;
        }
        carried = boxes;
    }
    std::printf("carried in real time (no key lost, at most 2 %% of the tone): %d boxes (%d SIP calls)\n", carried,
                2 * carried);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--box") == 0) return runBox(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "--sip-box") == 0)
        return scale::runSipBox(argv[2], argv[3], std::atoi(argv[4]));
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool sip = !args.empty() && args[0] == "--sip";
    if (sip) args.erase(args.begin());
    if (args.size() > 2 || (!args.empty() && args[0].starts_with("-"))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int seconds = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : (sip ? 10 : 3);
    const int maxBoxes = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : (sip ? 32 : 256);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (sip) return sipBench(self, seconds, maxBoxes);
    std::string root = (std::filesystem::temp_directory_path() / "qzscale-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string farEnd = root + "/far-end.wav";
    writeFarEnd(farEnd);
    std::printf("%d s a step on %u cores; a box: both lines playing a file and recorded, polled every 100 ms\n",
                seconds, std::thread::hardware_concurrency());
    std::printf("%6s %11s %13s %10s %12s %7s\n", "boxes", "busy lines", "worst lost ms", "late polls", "CPU % (core)",
                "failed");
    int carried = 0;
    for (int boxes = 1; boxes <= maxBoxes; boxes *= 2) {
        const Step s = runStep(self, root, farEnd, boxes, seconds, false);
        std::printf("%6d %11d %13.3f %10d %12.2f %7d\n", s.boxes, 2 * s.boxes, s.worstLostMs, s.latePolls, s.cpuPercent,
                    s.failed);
        std::fflush(stdout);
        // A block's rounding aside, a box that keeps time loses nothing.
        if (s.failed > 0 || s.worstLostMs > 1.0 || s.latePolls > 0) break;
        carried = boxes;
    }
    std::printf("carried in real time with nothing lost: %d boxes (%d busy lines)\n", carried, 2 * carried);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
