// SPDX-License-Identifier: Apache-2.0
#include "DeviceThread.h"

#include "CoreLock.h"
#include "FaultNote.h"

#include <poll.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace qzbox {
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
    FaultNote fault("the device thread");
    for (;;) {
        bool quiet = false;
        int timeoutMs = -1;
        // The box keeps running whatever one block ran into.
        try {
            std::lock_guard guard(lock_);
            quiet = lock_.runDue();
        } catch (...) {
            timeoutMs = CoreLock::kBlockMs;
            // The guard is gone by now: the core is not held while this logs.
            fault.caught();
        }
        // Busy, the block's timer says when: a poll that brought the core
        // to the clock meanwhile has put it off.
        pollfd fds[3] = {{stop_.fd(), POLLIN, 0}, {lock_.wakeFd(), POLLIN, 0}, {lock_.blockFd(), POLLIN, 0}};
        const int ready = ::poll(fds, quiet ? 2 : 3, timeoutMs);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && fds[0].revents) return;
        if (ready > 0 && fds[1].revents) lock_.drainWake();
        if (ready > 0 && !quiet && fds[2].revents) lock_.drainBlock();
    }
}

}  // namespace qzbox
