// SPDX-License-Identifier: Apache-2.0
// shell_stalled_disk_bench: what a frozen disk costs a state query. The box
// records line 1 onto an ext4 file system of the bench's own (an image in a
// temporary folder, loop-mounted), which the bench then freezes with
// fsfreeze: every write to it waits until it is thawed. Qz_PhoneIsRing's
// latency is measured from the program's thread with the writer free, then
// with the disk frozen (long enough for the recording to be cut short), in
// the same run. Needs root and a loop device; says so and exits 77 without.
//
// A guardian process thaws and unmounts the file system when the bench
// ends, however it ends.

#include "QzBoxDriver.h"
#include "qzUsbPciDll.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool run(std::vector<std::string> args) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Thaws and unmounts mnt once the bench's end closes the pipe.
void guard(const std::string& mnt) {
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    if (::fork() == 0) {
        ::close(pipe[1]);
        char c;
        while (::read(pipe[0], &c, 1) > 0) {
        }
        // After a normal end the bench has unmounted and removed it already.
        if (std::filesystem::exists(mnt + "/lost+found")) {
            run({"fsfreeze", "-u", mnt});
            run({"umount", mnt});
        }
        ::_exit(0);
    }
    ::close(pipe[0]);
    // Left open: closed by the kernel when the bench exits.
}

struct Latency {
    double medianNs = 0, p99Ns = 0, p9999Ns = 0, maxNs = 0;
    std::size_t calls = 0;
    std::size_t overOneMs = 0;  // on this shared machine, mostly the thread losing its core
};

// Every call's latency, to the nanosecond up to 100 us and exactly beyond.
Latency measure(double seconds) {
    constexpr std::size_t kFine = 100'000;
    std::vector<std::uint64_t> counts(kFine, 0);
    std::vector<double> slow;
    Latency l;
    std::size_t calls = 0;
    double worst = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (auto now = Clock::now(); now < end;) {
        const auto before = Clock::now();
        volatile int ringing = Qz_PhoneIsRing(0, 0);
        (void)ringing;
        now = Clock::now();
        const double ns = std::chrono::duration<double, std::nano>(now - before).count();
        ++calls;
        worst = std::max(worst, ns);
        if (ns < kFine)
            ++counts[static_cast<std::size_t>(ns)];
        else
            slow.push_back(ns);
        if (ns >= 1e6) ++l.overOneMs;
    }
    const auto at = [&](std::size_t rank) {
        std::size_t seen = 0;
        for (std::size_t ns = 0; ns < kFine; ++ns) {
            seen += counts[ns];
            if (seen > rank) return static_cast<double>(ns);
        }
        std::sort(slow.begin(), slow.end());
        return slow[std::min(slow.size() - 1, rank - seen)];
    };
    l.calls = calls;
    l.medianNs = at(calls / 2);
    l.p99Ns = at(calls * 99 / 100);
    l.p9999Ns = at(calls - calls / 10000);
    l.maxNs = worst;
    return l;
}

void print(const char* what, const Latency& l) {
    std::printf("%-40s %10zu calls  median %5.0f ns  p99 %5.0f ns  p99.99 %7.0f ns  max %9.0f ns  %zu over 1 ms\n",
                what, l.calls, l.medianNs, l.p99Ns, l.p9999Ns, l.maxNs, l.overOneMs);
}

std::string state() {
    char reply[4096] = {};
    QzBox_Command("status", reply, sizeof reply);
    return reply;
}

}  // namespace

int main() {
    const double seconds = std::getenv("QZ_BENCH_SECONDS") ? std::atof(std::getenv("QZ_BENCH_SECONDS")) : 3.0;
    std::string pattern = (std::filesystem::temp_directory_path() / "qzstall-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::string dir = pattern;
    const std::string image = dir + "/disk.img";
    const std::string mnt = dir + "/mnt";
    std::filesystem::create_directory(mnt);
    const bool mounted = run({"truncate", "-s", "32M", image}) && run({"mkfs.ext4", "-q", "-F", image}) &&
                         run({"mount", "-o", "loop", image, mnt});
    if (!mounted) {
        std::fprintf(stderr, "no loop-mounted file system to freeze here (needs root and a loop device)\n");
        std::filesystem::remove_all(dir);
        return 77;
    }
    guard(mnt);

    ::setenv("REVAVADUDO_SOCKET", (dir + "/box.sock").c_str(), 1);
    ::setenv("REVAVADUDO_LOG", "quiet", 1);
    if (Qz_InitialCard(0, 0, 0) == 0 || QzBox_Command("tone 1 1000 60000 -10", nullptr, 0) == 0 ||
        Qz_StartRecordFile(0, 0, (mnt + "/rec.wav").c_str()) == 0) {
        std::fprintf(stderr, "the box would not record\n");
        return 1;
    }
    QzBox_Command("ring 2", nullptr, 0);

    const Latency free = measure(seconds);
    if (!run({"fsfreeze", "-f", mnt})) {
        std::fprintf(stderr, "fsfreeze refused\n");
        return 1;
    }
    const auto frozenAt = Clock::now();
    // Long enough for the writer to block and, past the queue's 8 s, for
    // the recording to be cut short: measured throughout.
    Latency frozen = measure(std::max(seconds, 10.0));
    const std::string during = state();
    const double frozenFor = std::chrono::duration<double>(Clock::now() - frozenAt).count();
    const auto thawStart = Clock::now();
    run({"fsfreeze", "-u", mnt});
    const int stopped = Qz_StopRecordFile(0, 0);
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - thawStart).count();
    Qz_ReleaseCard();

    print("Qz_PhoneIsRing, recording, disk free", free);
    print("Qz_PhoneIsRing, recording, disk frozen", frozen);
    std::printf("ratio frozen/free: median %.2f, p99 %.2f, p99.99 %.2f; p99.99 while frozen %.3f ms (target < 1 ms)\n",
                frozen.medianNs / free.medianNs, frozen.p99Ns / free.p99Ns, frozen.p9999Ns / free.p9999Ns,
                frozen.p9999Ns / 1e6);
    std::printf("frozen for %.1f s; status then: %s\n", frozenFor, during.c_str());
    std::printf("Qz_StopRecordFile after the thaw: %d (%.3f s)\n", stopped, stopSeconds);
    run({"umount", mnt});
    std::filesystem::remove_all(dir);
    return frozen.p9999Ns < 1e6 ? 0 : 2;
}
