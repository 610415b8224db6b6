#include "DeviceThread.h"

#include "BoxCore.h"

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace qzbox {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kBlockNs = std::int64_t{DeviceThread::kBlockMs} * 1'000'000;
// After the process was stopped (a debugger, a suspend) the box jumps ahead
// instead of computing the lost time at once while holding the core.
constexpr std::uint64_t kMaxCatchUp = kSampleRate;

std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * kNsPerSecond + ts.tv_nsec;
}

}  // namespace

DeviceThread::DeviceThread(BoxCore& core, std::mutex& mutex)
    : core_(core), mutex_(mutex) {
    thread_ = std::thread([this] { run(); });
}

DeviceThread::~DeviceThread() {
    stop_.raise();
    thread_.join();
}

void DeviceThread::run() {
    // A coarser timer slack lets the kernel fold this wake into others.
    ::prctl(PR_SET_TIMERSLACK, 500'000UL, 0, 0, 0);
    const std::int64_t start = monotonicNs();
    std::uint64_t advanced = 0;
    for (;;) {
        const std::int64_t elapsed = monotonicNs() - start;
        const std::int64_t left = (elapsed / kBlockNs + 1) * kBlockNs - elapsed;
        const timespec timeout{static_cast<time_t>(left / kNsPerSecond),
                               static_cast<long>(left % kNsPerSecond)};
        pollfd stop{stop_.fd(), POLLIN, 0};
        const int ready = ::ppoll(&stop, 1, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0) return;
        // The box keeps running whatever one block ran into.
        try {
            const auto now = static_cast<std::uint64_t>(monotonicNs() - start);
            const std::uint64_t due = now / (kNsPerSecond / kSampleRate);
            if (due > advanced) {
                const std::uint64_t n = due - advanced;
                advanced = due;
                timespec wall{};
                clock_gettime(CLOCK_REALTIME, &wall);
                std::lock_guard lock(mutex_);
                core_.advance(static_cast<std::size_t>(n < kMaxCatchUp ? n : kMaxCatchUp));
                // Caller IDs are stamped with the machine's time, even after it was set.
                core_.setWallClock(static_cast<std::int64_t>(wall.tv_sec) -
                                   static_cast<std::int64_t>(core_.now() / kSampleRate));
            }
        } catch (...) {
        }
    }
}

}  // namespace qzbox
