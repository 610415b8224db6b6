// SPDX-License-Identifier: Apache-2.0
// How many boxes one machine carries in real time with nothing lost. Each box
// is a process of its own (a box is one a process), with both lines busy: the
// far end's file on each, both recorded, reception armed, and polled every
// 100 ms as a console does. The count doubles until a box falls behind: its
// time, read at the start and the end, moved less than the clock's (a box
// more than a second behind jumps ahead, and what it skipped is lost), or a
// poll came more than a second late.
//
//   scale_bench [SECONDS_PER_STEP [MAX_BOXES]]     (defaults 3 and 256)
#include "QzBoxDriver.h"
#include "qzUsbPciDll.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

// The box's time in ms, from the state it reports; -1 when it does not.
double boxMs() {
    char reply[4096];
    if (QzBox_Command("state", reply, sizeof reply) == 0) return -1;
    const char* at = std::strstr(reply, "\"now_ms\":");
    return at ? std::atof(at + 9) : -1;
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
};

Step runStep(const std::string& self, const std::string& root, const std::string& farEnd, int boxes, int seconds) {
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
            ::execl(self.c_str(), self.c_str(), "--box", folder.c_str(), farEnd.c_str(), secs.c_str(),
                    static_cast<char*>(nullptr));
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
        if (lost > step.worstLostMs) step.worstLostMs = lost;
        step.latePolls += late;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    step.cpuPercent = wall > 0 ? 100.0 * cpu / (seconds + 0.0) : 0;
    return step;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--box") == 0) return runBox(argv[2], argv[3], std::atoi(argv[4]));
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int maxBoxes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 256;
    std::string root = (std::filesystem::temp_directory_path() / "qzscale-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string farEnd = root + "/far-end.wav";
    writeFarEnd(farEnd);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("%d s a step on %u cores; a box: both lines playing a file and recorded, polled every 100 ms\n",
                seconds, std::thread::hardware_concurrency());
    std::printf("%6s %11s %13s %10s %12s %7s\n", "boxes", "busy lines", "worst lost ms", "late polls", "CPU % (core)",
                "failed");
    int carried = 0;
    for (int boxes = 1; boxes <= maxBoxes; boxes *= 2) {
        const Step s = runStep(self, root, farEnd, boxes, seconds);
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
