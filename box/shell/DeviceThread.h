// SPDX-License-Identifier: Apache-2.0
#pragma once
// On the real clock, the thread that keeps the core's time: while something
// sounds it advances the core in blocks at absolute deadlines of the
// monotonic clock, so that the box's time never drifts from the wall's;
// while nothing sounds but line noise it sleeps without a timeout, and
// whoever takes the core's lock to act on it brings the core up to date
// (CoreLock::CaughtUp).
// It opens no file and serves no socket: nothing can hold it up.

#include "StopSignal.h"

#include <thread>

namespace qzbox {

class CoreLock;

class DeviceThread final {
public:
    explicit DeviceThread(CoreLock& lock);
    ~DeviceThread();  // stops and joins
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

private:
    void run();

    CoreLock& lock_;
    StopSignal stop_;
    std::thread thread_;
};

}  // namespace qzbox
