// SPDX-License-Identifier: Apache-2.0
#include "RtpStream.h"
#include "ScaleBox.h"

#include "qzUsbPciDll.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

namespace scale {
namespace {

// Both the captures copied by writeSipFarEnd and the keys counted as lost in runSipBox follow this
// list, so a key added here needs its own capture and a place in the scenario.
constexpr int kKeys[] = {1, 5, 9};  // as sip-call.xml sends them
// toneLoss takes its limits from this peak: the tone starts at half of it (3600), and a stretch
// below two thirds (4800) is lost.
constexpr int kToneAmplitude = 7200;

// A UDP port nobody holds now on the loopback.
int freeUdpPort() {
    // The zeroed address leaves the port 0, so the kernel picks one and getsockname reads it back.
    // The socket is closed again because the box or SIPp must bind that number itself.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// SIPp calling the box at port, in root (its files), its output in log.
pid_t startSipp(const std::string& root, int port, int seconds, const std::string& log) {
    // One call, then exit. For 10 s of tone this gives -d 10000 and a 70 s timeout, the same limit
    // as runSipBox's poll loop; -timeout_error makes running out of time a failed exit.
    std::vector<std::string> args{QZ_SIPP,
                                  "127.0.0.1:" + std::to_string(port),
                                  "-sf",
                                  QZ_SCALE_SCENARIO,
                                  "-m",
                                  "1",
                                  "-l",
                                  "1",
                                  "-i",
                                  "127.0.0.1",
                                  "-mi",
                                  "127.0.0.1",
                                  "-mp",
                                  std::to_string(freeUdpPort()),
                                  "-d",
                                  std::to_string(seconds * 1000),
                                  "-nostdin",
                                  "-timeout",
                                  std::to_string(seconds + 60) + "s",
                                  "-timeout_error",
                                  "-max_retrans",
                                  "3"};
    // Built before the fork, so the child has only system calls to make. The pointers lead into
    // args, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened before chdir, so a relative log path still counts from the box's own folder.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (::chdir(root.c_str()) != 0 || out < 0 || in < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// User and system time together. RUSAGE_SELF covers all threads of the box but not the SIPp
// children.
double cpuSeconds(int who) {
    rusage ru{};
    ::getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Of a line's recording: the tone's length and what of it was lost, in ms
// (10 ms stretches whose peak is well below the tone's; fill is half of it
// at most).
std::pair<double, double> toneLoss(const std::string& recording, const std::string& wav, int seconds) {
    // A recording that does not convert adds neither tone nor loss; a step with no tone at all is
    // taken by sipBench as 100 % lost.
    if (Qz_ConvertRecordFileToWavFile(recording.c_str(), wav.c_str()) == 0) return {0, 0};
    std::ifstream f(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Samples are read as 16-bit after a 44-byte header. A shorter file gives n = 0, and the loops
    // below do not run.
    const std::size_t n = bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0;
    std::vector<std::int16_t> s(n);
    if (n > 0) std::memcpy(s.data(), bytes.data() + 44, n * 2);
    // Silence before the tone is skipped, not counted as loss.
    std::size_t first = 0;
    while (first < n && std::abs(s[first]) < kToneAmplitude / 2) ++first;
    // The tone's first 10 ms and its last 200 ms (the keys follow) left out.
    const std::size_t end = std::min(n, first + static_cast<std::size_t>(seconds) * 8000 - 1600);
    double lost = 0, tone = 0;
    // Windows of 80 samples are 10 ms at 8 kHz. For 10 s, end is first + 78400, which makes 979
    // windows, or 9790 ms of tone.
    for (std::size_t w = first + 80; w + 80 <= end; w += 80) {
        int peak = 0;
        for (std::size_t i = w; i < w + 80; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        tone += 10;
        // A window spans ten cycles of 1000 Hz, so one intact cycle lifts the peak to about 7200
        // and keeps it; fill at half level, 3600, counts as lost.
        if (peak < kToneAmplitude * 2 / 3) lost += 10;
    }
    return {tone, lost};
}

}  // namespace

// SIPp's far end: a second of 1000 Hz as PCMU (it loops), and the keys.
bool writeSipFarEnd(const std::string& root) {
    std::ofstream tone(root + "/tone.ulaw", std::ios::binary);
    // 8000 samples hold exactly 1000 cycles, so the loop's seam has no jump in phase.
    for (int i = 0; i < 8000; ++i) {
        tone.put(static_cast<char>(qzbox::sip::rtp::linearToUlaw(
            static_cast<std::int16_t>(kToneAmplitude * std::sin(2 * M_PI * 1000 * i / 8000.0)))));
    }
    std::error_code ec;
    for (const int k : kKeys) {
        // copy_file fails on an existing target, so root must be a fresh folder.
        std::filesystem::copy_file(std::string(QZ_SIPP_KEY_CAPTURES) + "/dtmf_2833_" + std::to_string(k) + ".pcap",
                                   root + "/key" + std::to_string(k) + ".pcap", ec);
        if (ec) return false;
    }
    return true;
}

// Attaches both lines, starts the callers, polls until both have exited, then counts keys and
// measures the recordings. runStep counts any exit code but 0 as a failed box.
int runSipBox(const std::string& folder, const std::string& root, int seconds) {
    ::setenv("REVAVADUDO_SOCKET", (folder + "/box.sock").c_str(), 1);
    ::setenv("REVAVADUDO_LOG", "quiet", 1);
    if (Qz_InitialCard(0, 0, 0) == 0) return 2;
    pid_t sipp[2] = {-1, -1};
    bool answered[2] = {false, false};
    bool ended[2] = {false, false};
    int callsOk = 0;
    std::vector<int> keys[2];
    int ports[2] = {0, 0};
    for (int line = 0; line < 2; ++line) {
        ports[line] = freeUdpPort();
        char reply[256] = {};
        // The text commands number lines from 1, the Qz_ calls from 0. Both lines are attached
        // before any SIPp starts, so its first request finds the port in use.
        const std::string attach = "attach " + std::to_string(line + 1) + " 127.0.0.1:" + std::to_string(ports[line]);
        if (QzBox_Command(attach.c_str(), reply, sizeof reply) == 0 || std::string(reply) != "OK") return 3;
        Qz_ReadyReceiveDtmf(0, line);
    }
    for (int line = 0; line < 2; ++line) {
        sipp[line] = startSipp(root, ports[line], seconds, folder + "/sipp" + std::to_string(line) + ".log");
    }
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    // The box's time is read outside the afterStart to beforeEnd span, so the time taken by the
    // reads themselves cannot show up as loss.
    const double startMs = boxMs();
    const auto afterStart = Clock::now();
    int late = 0;
    std::vector<double> lateness;
    auto next = start;
    while (!(ended[0] && ended[1]) && next - start < std::chrono::seconds(seconds + 60)) {
        // Deadlines stay on a fixed grid from start. After a poll 350 ms late, the next ones come
        // at once, about 250, 150 and 50 ms late, and each is recorded.
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
        const double behind = std::chrono::duration<double, std::milli>(Clock::now() - next).count();
        lateness.push_back(behind);
        if (behind > 1000) ++late;
        for (int line = 0; line < 2; ++line) {
            Qz_PhoneIsPickUp(0, line);
            Qz_CheckSilenceDelay(0, line, 50);
            for (int k; (k = Qz_GetDtmfStr(0, line)) != 255;) keys[line].push_back(k);
            // Recording starts before the line goes off hook, so the start of the tone is in it;
            // answered keeps a ring from being taken twice.
            if (!answered[line] && Qz_PhoneIsRing(0, line) != 0) {
                const std::string recording = folder + "/line" + std::to_string(line) + ".rec";
                Qz_StartRecordFile(0, line, recording.c_str());
                QzBox_Command(("offhook " + std::to_string(line + 1)).c_str(), nullptr, 0);
                answered[line] = true;
            }
            int status = 0;
            // WNOHANG returns 0 while SIPp still runs. Once reaped, its pid must not be waited for
            // again, hence ended.
            if (!ended[line] && ::waitpid(sipp[line], &status, WNOHANG) == sipp[line]) {
                ended[line] = true;
                if (answered[line] && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++callsOk;
                if (answered[line]) Qz_StopRecordFile(0, line);
                QzBox_Command(("onhook " + std::to_string(line + 1)).c_str(), nullptr, 0);
            }
        }
    }
    const auto beforeEnd = Clock::now();
    const double endMs = boxMs();
    // Taken before the recordings are converted, so that work is not charged to the calls.
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const double wallMs = std::chrono::duration<double, std::milli>(beforeEnd - afterStart).count();
    for (int line = 0; line < 2; ++line) {
        if (!ended[line]) {
            ::kill(sipp[line], SIGKILL);
            ::waitpid(sipp[line], nullptr, 0);
        }
        // Picks up keys that arrived after the line's last poll.
        for (int k; (k = Qz_GetDtmfStr(0, line)) != 255;) keys[line].push_back(k);
    }
    int keysLost = 0;
    double tone = 0, toneLost = 0;
    for (int line = 0; line < 2; ++line) {
        for (const int k : kKeys) {
            const auto at = std::find(keys[line].begin(), keys[line].end(), k);
            if (at == keys[line].end()) {
                ++keysLost;
            } else {
                // Each arrival answers for one expected key, in any order: 1, 9, 9 received means
                // one lost, the 5. Extra keys are ignored.
                keys[line].erase(at);
            }
        }
        if (answered[line]) {
            const std::string base = folder + "/line" + std::to_string(line);
            const auto [t, lost] = toneLoss(base + ".rec", base + ".wav", seconds);
            tone += t;
            toneLost += lost;
        }
    }
    Qz_ReleaseCard();
    const double lost = wallMs - (endMs - startMs);
    // runStep reads these fields by position. A box time that could not be read gives 1e9, far
    // over the 1 ms limit, so the step is not carried.
    std::printf("%.3f %d %.4f %.4f %d %d %.0f %.0f\n", startMs < 0 || endMs < 0 ? 1e9 : lost, late, cpu, wallMs / 1000,
                callsOk, keysLost, tone, toneLost);
    // Last because their number varies; runStep reads them until the text ends.
    for (const double l : lateness) std::printf("%.3f\n", l);
    return 0;
}

}  // namespace scale
