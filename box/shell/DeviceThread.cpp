// SPDX-License-Identifier: Apache-2.0
#include "DeviceThread.h"

#include "CoreLock.h"
#include "FaultNote.h"

#include <poll.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace qzbox {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * kNsPerSecond + ts.tv_nsec;
}

}  // namespace

DeviceThread::DeviceThread(CoreLock& lock) : lock_(lock) {
    thread_ = std::thread([this] { run(); });
}

DeviceThread::~DeviceThread() {
    stop_.raise();
    thread_.join();
}

void DeviceThread::run() {
    ::prctl(PR_SET_NAME, "qzbox-device", 0, 0, 0);
    // A coarser timer slack lets the kernel fold this wake into others.
    ::prctl(PR_SET_TIMERSLACK, 500'000UL, 0, 0, 0);
    const std::int64_t start = monotonicNs();
    FaultNote fault("the device thread");
    for (;;) {
        bool idle = false;
        std::int64_t blockNs = std::int64_t{CoreLock::kBlockMs} * 1'000'000;
        // The box keeps running whatever one block ran into.
        try {
            std::lock_guard guard(lock_);
            idle = lock_.runDue();
            blockNs = std::int64_t{lock_.blockMs()} * 1'000'000;
        } catch (...) {
            // The guard is gone by now: the core is not held while this logs.
            fault.caught();
        }
        pollfd fds[2] = {{stop_.fd(), POLLIN, 0}, {lock_.wakeFd(), POLLIN, 0}};
        int ready = 0;
        if (idle) {
            ready = ::ppoll(fds, 2, nullptr, nullptr);
        } else {
            const std::int64_t elapsed = monotonicNs() - start;
            const std::int64_t left = (elapsed / blockNs + 1) * blockNs - elapsed;
            const timespec timeout{static_cast<time_t>(left / kNsPerSecond),
                                   static_cast<long>(left % kNsPerSecond)};
            ready = ::ppoll(fds, 2, &timeout, nullptr);
        }
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && fds[0].revents) return;
        if (ready > 0 && fds[1].revents) lock_.drainWake();
    }
}

}  // namespace qzbox
