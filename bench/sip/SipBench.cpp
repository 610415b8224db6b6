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

int udpSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("socket");
        std::exit(1);
    }
    port = ntohs(a.sin_port);
    return fd;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint8_t ulaw(int s) {
    const int sign = s < 0 ? 0x80 : 0;
    s = std::min(std::abs(s), 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | ((s >> (exponent + 3)) & 0x0F)));
}

int unulaw(std::uint8_t u) {
    u = static_cast<std::uint8_t>(~u);
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

// The far end: SIP over one socket, RTP over another.
class FarEnd {
public:
    FarEnd() {
        sip_ = udpSocket(sipPort_);
        rtp_ = udpSocket(rtpPort_);
    }
    ~FarEnd() {
        ::close(sip_);
        ::close(rtp_);
    }

    // Calls the line at boxPort; the line's handset answers. False on failure.
    bool call(int boxPort) {
        box_ = loopback(boxPort);
        const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                std::to_string(rtpPort_) +
                                " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                                "a=fmtp:101 0-15\r\n";
        const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort_) + ";branch=z9hG4bKbench1";
        head_ = "From: <sip:13800138000@127.0.0.1>;tag=bench\r\nCall-ID: bench-call\r\n";
        const std::string uri = "sip:line@127.0.0.1:" + std::to_string(boxPort);
        send("INVITE " + uri + " SIP/2.0\r\nVia: " + via + "\r\n" + head_ + "To: <" + uri +
             ">\r\nCSeq: 1 INVITE\r\nContact: <sip:bench@127.0.0.1:" + std::to_string(sipPort_) +
             ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
             std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
        std::string reply;
        const double deadline = nowMs() + 10000;
        bool answered = false;
        while (nowMs() < deadline) {
            if (!receive(reply, 200)) continue;
            if (reply.rfind("SIP/2.0 180", 0) == 0 && !answered) {
                command("offhook 1");
                answered = true;
            }
            if (reply.rfind("SIP/2.0 200", 0) == 0) break;
        }
        std::smatch m;
        static const std::regex port("m=audio (\\d+)");
        static const std::regex to("\r\nTo: ([^\r]*)\r\n");
        if (!std::regex_search(reply, m, port)) return false;
        boxRtp_ = loopback(std::stoi(m[1]));
        if (!std::regex_search(reply, m, to)) return false;
        to_ = m[1];
        send("ACK " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort_) +
             ";branch=z9hG4bKbench2\r\n" + head_ + "To: " + to_ + "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\n"
             "Content-Length: 0\r\n\r\n");
        uri_ = uri;
        return true;
    }

    void hangUp() {
        send("BYE " + uri_ + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort_) +
             ";branch=z9hG4bKbench3\r\n" + head_ + "To: " + to_ + "\r\nCSeq: 2 BYE\r\nMax-Forwards: 70\r\n"
             "Content-Length: 0\r\n\r\n");
        std::string reply;
        receive(reply, 1000);
    }

    // One RTP packet to the box: 160 samples of PCMU, or an event.
    void sendAudio(const std::int16_t* samples) {
        std::uint8_t payload[160];
        for (int i = 0; i < 160; ++i) payload[i] = ulaw(samples[i]);
        packet(0, marker_, ts_, payload, sizeof payload);
        marker_ = false;
        ts_ += 160;
    }
    void sendEvent(int key, int durationSamples, bool end, std::uint32_t ts) {
        const std::uint8_t p[4] = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(end ? 0x8A : 0x0A),
                                   static_cast<std::uint8_t>(durationSamples >> 8),
                                   static_cast<std::uint8_t>(durationSamples & 0xFF)};
        packet(101, false, ts, p, sizeof p);
    }
    void skipAudio() { ts_ += 160; ++seq_; }  // a packet lost on the way
    std::uint32_t timestamp() const { return ts_; }

    // The next RTP packet from the box (payload, as 16-bit samples); false
    // after ms without one.
    bool receiveAudio(std::vector<int>& samples, int ms) {
        pollfd p{rtp_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        std::uint8_t buf[2048];
        const ssize_t n = ::recv(rtp_, buf, sizeof buf, 0);
        if (n <= 12) return false;
        samples.clear();
        for (ssize_t i = 12; i < n; ++i) samples.push_back(unulaw(buf[i]));
        return true;
    }

private:
    void send(const std::string& text) {
        ::sendto(sip_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&box_), sizeof box_);
    }
    bool receive(std::string& text, int ms) {
        pollfd p{sip_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[8192];
        const ssize_t n = ::recv(sip_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        text.assign(buf, static_cast<std::size_t>(n));
        return true;
    }
    void packet(int pt, bool marker, std::uint32_t ts, const std::uint8_t* payload, std::size_t n) {
        std::uint8_t buf[12 + 160];
        buf[0] = 0x80;
        buf[1] = static_cast<std::uint8_t>(pt | (marker ? 0x80 : 0));
        buf[2] = static_cast<std::uint8_t>(seq_ >> 8);
        buf[3] = static_cast<std::uint8_t>(seq_);
        for (int i = 0; i < 4; ++i) buf[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) buf[8 + i] = static_cast<std::uint8_t>(0x5EED0000U >> (24 - 8 * i));
        std::memcpy(buf + 12, payload, n);
        ++seq_;
        ::sendto(rtp_, buf, 12 + n, 0, reinterpret_cast<const sockaddr*>(&boxRtp_), sizeof boxRtp_);
    }

    int sip_ = -1, rtp_ = -1, sipPort_ = 0, rtpPort_ = 0;
    sockaddr_in box_{}, boxRtp_{};
    std::string head_, to_, uri_;
    std::uint16_t seq_ = 1;
    std::uint32_t ts_ = 1000;
    bool marker_ = true;
};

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
        client_ = qzline::ControlClient::connect(qzbox::SocketLocation::fromEnvironment(), error);
        if (!client_ || !client_->request("watch", reply, error)) {
            std::fprintf(stderr, "cannot watch the box: %s\n", error.c_str());
            std::exit(1);
        }
        thread_ = std::thread([this] {
            std::string line, error;
            static const std::regex event("EVENT ([0-9.]+) 1 ([a-z-]+).*");
            while (running_) {
                if (client_->readLine(line, 100, error) != qzline::ControlClient::Read::Line) continue;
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
    std::unique_ptr<qzline::ControlClient> client_;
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
    ::close(udpSocket(boxPort));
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

    FarEnd far;
    if (!far.call(boxPort)) {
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

    std::printf("delay added by the box (median of 5), far end to line: %.0f ms; line to far end: %.0f ms "
                "(target <= 60 each)\n",
                median(inward), median(outward));
    std::printf("the box's threads, line 1 in a call with audio both ways for %d s: %.2f %% of one core; "
                "attached and idle: %.3f %%; the call adds %.2f %% (target <= 1 %%)\n",
                seconds, busyCpu, idleCpu, busyCpu - idleCpu);
    std::printf("5 %% of the far end's packets lost (longest run %d, %d ms): %zu of 16 keys arrived%s; "
                "longest silence in the recorded tone %.0f ms\n",
                lostWorst, lostWorst * 20, got.size(), got == expected ? " in order" : " (not all, or not in order)",
                longestGap / 8.0);
    Qz_ReleaseCard();
    std::filesystem::remove_all(folder);
    return 0;
}
