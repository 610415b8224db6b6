// SPDX-License-Identifier: Apache-2.0
#pragma once
// The lock around the open box's core, and its real-time clock. Whoever
// takes it finds the core up to date: while nothing sounds but line noise
// the device thread sleeps, and taking the lock brings the core to the
// clock's time at once (BoxCore::skip costs the same for a second or an
// hour). While a window has the lines measured (BoxCore::quiet) the thread
// sleeps too, and the lock's taker (the socket's thread, every 100 ms)
// computes the audio since: a wake costs far more than the audio. Releasing
// it wakes the device thread when the core has something to sound again. A
// BasicLockable, so std::lock_guard works on it.

#include "StopSignal.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qzbox {

class BoxCore;

class CoreLock final {
public:
    void lock();
    void unlock();

    // Under the lock: the core to keep up to date (null: none), on the
    // real clock (its time 0 is now) or on a virtual one that others move.
    void attach(BoxCore* core, bool realTime);

    // For the device thread, under the lock: brings the core to the
    // clock's time, sounding every sample while it is not idle. True when
    // it is idle: the thread may sleep until wakeFd() is readable, and is
    // then woken by the first release that leaves the core busy.
    bool runDue();
    int wakeFd() const { return wake_.fd(); }
    void drainWake();

    // A wake costs far more than the audio it advances (about 60 us against
    // a few for 40 ms of two lines), so a busy core advances in blocks as
    // long as the console's 100 ms polls allow; while a call is carried live
    // (BoxCore::live) in blocks of 20 ms, which each direction's delay
    // waits on.
    static constexpr int kBlockMs = 40;
    static constexpr int kLiveBlockMs = 20;
    // Under the lock: the block the device thread runs in now.
    int blockMs() const;

private:
    std::uint64_t dueSamples() const;
    // Brings the core n samples on: skipped while idle, computed otherwise.
    void catchUp(std::uint64_t n);
    void keepWallClock();

    std::mutex mutex_;
    BoxCore* core_ = nullptr;
    bool realTime_ = false;
    std::int64_t startNs_ = 0;
    std::uint64_t advanced_ = 0;
    std::atomic<bool> sleeping_{false};
    StopSignal wake_;
};

}  // namespace qzbox
