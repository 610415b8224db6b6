// SPDX-License-Identifier: Apache-2.0
// sip_bench: a box line carrying a SIP call from a far end played by this
// program (plain UDP: an INVITE, G.711 and RFC 4733 packets of its own, so
// that it can time and drop each packet), with the box open in this process
// on the real clock. It prints:
//   - the delay the box adds each way: from a packet's arrival to its audio
//     on the line, and from audio on the line to its packet leaving;
//   - the box's CPU (its threads) over 10 s of a call with audio both ways,
//     against the same box with the line attached and idle;
//   - with 5 % of the far end's packets lost: whether all 16 keys sent as
//     telephone-events arrive, and the longest gap in a recording of a
//     steady tone against the longest run of lost packets.
// usage: sip_bench [seconds]   (default 10, for the CPU figure)

#include "ControlClient.h"
#include "QzBoxDriver.h"
#include "SipFarEnd.h"
#include "SocketLocation.h"
#include "qzUsbPciDll.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string command(const std::string& line) {
    char reply[16384];
    QzBox_Command(line.c_str(), reply, sizeof reply);
    return reply;
}

// The 16-bit samples of a PCM WAV file the box converted (44-byte header).
std::vector<std::int16_t> wavSamples(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t n = bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0;
    std::vector<std::int16_t> s(n);
    if (n > 0) std::memcpy(s.data(), bytes.data() + 44, n * 2);
    return s;
}

// Nanoseconds of CPU the box's own threads have used.
std::int64_t boxThreadsCpuNs() {
    std::int64_t total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("qzbox", 0) != 0) continue;
        std::ifstream stat(task.path() / "schedstat");
        std::int64_t ns = 0;
        stat >> ns;
        total += ns;
    }
    return total;
}

// Box time (ms) to this process's monotonic clock: the box's clock starts
// when it opens; while nothing sounds, a query brings it to the clock's time.
double boxZeroMs() {
    double best = 1e18;
    for (int i = 0; i < 20; ++i) {
        const double before = nowMs();
        const std::string state = command("state");
        const double after = nowMs();
        std::smatch m;
        static const std::regex now("\"now_ms\":([0-9.]+)");
        if (std::regex_search(state, m, now)) best = std::min(best, (before + after) / 2 - std::stod(m[1]));
    }
    return best;
}

// Line 1's events as the box tells a watching client, with their box times.
class Events {
public:
    Events() {
        std::string error, reply;
        client_ = qzbox::ControlClient::connect(qzbox::SocketLocation::fromEnvironment(), error);
        if (!client_ || !client_->request("watch", reply, error)) {
            std::fprintf(stderr, "cannot watch the box: %s\n", error.c_str());
            std::exit(1);
        }
        thread_ = std::thread([this] {
            std::string line, error;
            static const std::regex event("EVENT ([0-9.]+) 1 ([a-z-]+).*");
            while (running_) {
                if (client_->readLine(line, 100, error) != qzbox::ControlClient::Read::Line) continue;
                std::smatch m;
                if (!std::regex_match(line, m, event)) continue;
                std::lock_guard lock(mutex_);
                seen_.emplace_back(std::stod(m[1]), m[2]);
            }
        });
    }
    ~Events() {
        running_ = false;
        thread_.join();
    }
    // The box time (ms) of the first such event at or after fromMs, waiting
    // up to a second for it; -1 when none came.
    double first(const std::string& name, double fromMs) {
        const double until = nowMs() + 1000;
        do {
            {
                std::lock_guard lock(mutex_);
                for (const auto& [at, kind] : seen_) {
                    if (kind == name && at >= fromMs) return at;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (nowMs() < until);
        return -1;
    }

private:
    std::unique_ptr<qzbox::ControlClient> client_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::vector<std::pair<double, std::string>> seen_;
    std::thread thread_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const auto folder = std::filesystem::temp_directory_path() / ("sip_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);  // the box's socket folder rule
    ::setenv("REVAVADUDO_SOCKET", (folder / "box.sock").c_str(), 1);
    ::setenv("REVAVADUDO_LOG", "quiet", 0);
    if (Qz_InitialCard(0, 0, 0) == 0) {
        std::fprintf(stderr, "the box did not open\n");
        return 1;
    }
    int boxPort = 0;
    ::close(sipfar::udpSocket(boxPort));
    if (command("attach 1 127.0.0.1:" + std::to_string(boxPort)) != "OK") {
        std::fprintf(stderr, "attach failed\n");
        return 1;
    }
    const double zero = boxZeroMs();
    Events events;
    const std::int64_t idle0 = boxThreadsCpuNs();
    const double idleStart = nowMs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double idleCpu = 100.0 * static_cast<double>(boxThreadsCpuNs() - idle0) / 1e6 / (nowMs() - idleStart);

    sipfar::FarEnd far;
    if (!far.call(boxPort, [] { command("offhook 1"); })) {
        std::fprintf(stderr, "the call was not answered\n");
        return 1;
    }

    // The far end talks: 20 ms packets of silence, or of 1000 Hz at about
    // -10 dBm0 while loud is set; lost packets are counted, not sent.
    std::atomic<bool> loud{false}, running{true};
    std::atomic<double> loudSentAt{0};
    std::mutex lossLock;
    double lossRate = 0;
    std::mt19937 random(7);
    int lostRun = 0, longestLostRun = 0;
    std::vector<int> keys;  // to send as events, one at a time
    std::thread talker([&] {
        std::int16_t frame[160];
        double phase = 0;
        double next = nowMs();
        int keyAt = -1, keyPackets = 0;
        std::uint32_t keyTs = 0;
        while (running) {
            next += 20;
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(next - nowMs()));
            std::lock_guard lock(lossLock);
            const bool lose = std::uniform_real_distribution<double>(0, 1)(random) < lossRate;
            if (keyAt < 0 && !keys.empty() && keyPackets == 0) {
                keyAt = keys.front();
                keys.erase(keys.begin());
                keyTs = far.timestamp();
            }
            if (keyAt >= 0) {
                // 100 ms of key, then its end three times; 100 ms apart.
                ++keyPackets;
                const bool end = keyPackets > 5;
                if (!lose) far.sendEvent(keyAt, std::min(keyPackets, 5) * 160, end, keyTs);
                if (keyPackets >= 8) keyAt = -1;
                far.skipAudio();
                continue;
            }
            if (keyPackets > 0 && ++keyPackets > 13) keyPackets = 0;
            for (auto& s : frame) {
                s = loud ? static_cast<std::int16_t>(7000 * std::sin(phase)) : 0;
                phase += 2 * M_PI * 1000 / 8000;
            }
            if (loud && loudSentAt == 0 && !lose) loudSentAt = nowMs();
            if (lose) {
                far.skipAudio();
                longestLostRun = std::max(longestLostRun, ++lostRun);
            } else {
                far.sendAudio(frame);
                lostRun = 0;
            }
        }
    });

    // Far end to line: a burst's first packet leaves here; its first loud
    // sample is found in a recording of the line, whose first sample has the
    // box time of the recording's start.
    std::vector<double> inward;
    {
        const std::string file = folder / "delay.wav";
        const double asked = nowMs() - zero;
        Qz_StartRecordFile(0, 0, file.c_str());
        const double started = events.first("recording-started", asked - 50);
        std::vector<double> sentAt;
        for (int round = 0; round < 5; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            loudSentAt = 0;
            loud = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            loud = false;
            sentAt.push_back(loudSentAt);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Qz_StopRecordFile(0, 0);
        const std::string pcm = folder / "delay-pcm.wav";
        Qz_ConvertRecordFileToWavFile(file.c_str(), pcm.c_str());
        const auto s = wavSamples(pcm);
        for (const double sent : sentAt) {
            // Searched from 20 ms before the packet left, in box time.
            const auto from = static_cast<std::size_t>(std::max(0.0, (sent - zero - started - 20) * 8));
            for (std::size_t i = from; i < s.size() && started >= 0 && sent > 0; ++i) {
                if (std::abs(s[i]) > 2000) {
                    // A block's samples are computed at its end: one block
                    // (20 ms during a call) more before they are heard.
                    inward.push_back(zero + started + static_cast<double>(i) / 8 + 20 - sent);
                    break;
                }
            }
        }
    }

    // Line to far end: a key's tone starts on the line at a box time; its
    // first loud packet reaches here. (A box time lags the clock by up to a
    // block while the device thread computes.)
    std::vector<double> outward;
    std::vector<int> samples;
    for (int round = 0; round < 5; ++round) {
        while (far.receiveAudio(samples, 0)) {
        }
        const double asked = nowMs() - zero;
        command("dial 1 5");
        double arrived = 0;
        const double until = nowMs() + 1000;
        while (nowMs() < until && arrived == 0) {
            if (!far.receiveAudio(samples, 100)) continue;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (std::abs(samples[i]) > 3000) {
                    arrived = nowMs() - static_cast<double>(samples.size() - i) / 8;
                    break;
                }
            }
        }
        const double started = events.first("key-sent", asked - 25);
        if (arrived > 0 && started > 0) outward.push_back(arrived - (zero + started));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // CPU of a call with audio both ways: the far end's tone in, and out a
    // key dialled every half second.
    loud = true;
    const std::int64_t busy0 = boxThreadsCpuNs();
    const double busyStart = nowMs();
    for (int i = 0; i < seconds * 2; ++i) {
        command("dial 1 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double busyCpu = 100.0 * static_cast<double>(boxThreadsCpuNs() - busy0) / 1e6 / (nowMs() - busyStart);

    // 5 % of the far end's packets lost: a steady tone recorded, and 16 keys.
    const std::string recording = folder / "loss.wav";
    Qz_ReadyReceiveDtmf(0, 0);
    while (Qz_GetDtmfStr(0, 0) != 255) {
    }
    {
        std::lock_guard lock(lossLock);
        lossRate = 0.05;
        longestLostRun = 0;
    }
    Qz_StartRecordFile(0, 0, recording.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    loud = false;
    {
        std::lock_guard lock(lossLock);
        keys = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11, 12, 13, 14, 15};
    }
    std::vector<int> got;
    const double keysUntil = nowMs() + 16 * 400 + 3000;
    while (nowMs() < keysUntil && got.size() < 16) {
        for (int k; (k = Qz_GetDtmfStr(0, 0)) != 255;) got.push_back(k);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Qz_StopRecordFile(0, 0);
    int lostWorst = 0;
    {
        std::lock_guard lock(lossLock);
        lossRate = 0;
        lostWorst = longestLostRun;
    }
    running = false;
    talker.join();
    far.hangUp();

    // The longest stretch of near silence while the tone played.
    const std::string pcm = folder / "loss-pcm.wav";
    int longestGap = -1;
    if (Qz_ConvertRecordFileToWavFile(recording.c_str(), pcm.c_str()) != 0) {
        const auto s = wavSamples(pcm);
        const std::size_t n = s.size();
        // The tone's stretch: from its first loud sample to its last, less
        // the keys after it.
        std::size_t first = 0, last = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::abs(s[i]) > 2000) {
                if (first == 0) first = i;
                last = i;
            }
        }
        const std::size_t end = std::min(last, first + static_cast<std::size_t>(seconds) * 8000);
        int run = 0;
        longestGap = 0;
        for (std::size_t i = first; i < end; ++i) {
            run = std::abs(s[i]) < 300 ? run + 1 : 0;
            longestGap = std::max(longestGap, run);
        }
    }
    std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11, 12, 13, 14, 15};

    std::printf(
        "delay added by the box (median of 5), far end to line: %.0f ms; line to far end: %.0f ms "
        "(target <= 30 each)\n",
        median(inward), median(outward));
    std::printf(
        "the box's threads, line 1 in a call with audio both ways for %d s: %.2f %% of one core; "
        "attached and idle: %.3f %%; the call adds %.2f %% (target <= 1 %%)\n",
        seconds, busyCpu, idleCpu, busyCpu - idleCpu);
    std::printf(
        "5 %% of the far end's packets lost (longest run %d, %d ms): %zu of 16 keys arrived%s; "
        "longest silence in the recorded tone %.0f ms\n",
        lostWorst, lostWorst * 20, got.size(), got == expected ? " in order" : " (not all, or not in order)",
        longestGap / 8.0);
    Qz_ReleaseCard();
    std::filesystem::remove_all(folder);
    return 0;
}
