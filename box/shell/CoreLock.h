// SPDX-License-Identifier: Apache-2.0
#pragma once
// The lock around the open box's core, its real-time clock, and what the
// console's polls read without it.
//
// The core keeps the clock's time in two ways. While something sounds the
// device thread advances it in blocks; while nothing sounds but line noise
// that thread sleeps (BoxCore::skip then costs the same for a second or an
// hour). Either way whoever acts on the core takes the lock through
// CaughtUp, which first brings the core to the clock's time: skipped while
// idle, computed otherwise. A poll's catch-up costs far less than a wake of
// the device thread, which therefore waits a whole block after the last
// catch-up, whoever made it. Only a call carried live (BoxCore::live) is
// left to the device thread, whose blocks pace what goes to the far end.
//
// Each release publishes what the state queries answer (BoxCore::Outlook)
// and until when time alone changes none of it. glance() reads that without
// the lock, and answers only when the answer is certain to hold at the
// line's time now: the clock's, for a ring at any time, and for the rest
// while nothing sounds; while something sounds, playing and silence as of
// the last block the box ran (a block at most, and never older than the
// last call that took the lock). Else it says to take the lock. Releasing
// the lock also wakes the device thread when the core has something to
// sound again.

#include "StopSignal.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace qzbox {

class BoxCore;

// The machine's monotonic clock in ns: exact, and coarse (at most a tick
// behind, and read for a tenth of the cost). One home for both.
struct BoxClock {
    std::int64_t (*exactNs)();
    std::int64_t (*coarseNs)();
    std::int64_t coarseLagNs;  // how far behind the exact one coarse may be
    static const BoxClock& machine();
};

class CoreLock final {
public:
    explicit CoreLock(const BoxClock& clock = BoxClock::machine());  // throws std::system_error
    ~CoreLock();
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;

    // Takes and releases the mutex only (BasicLockable, for the device
    // thread and for whoever sets the core up); a release publishes.
    void lock();
    void unlock();

    // Under the lock: brings the core to the clock's time, computing the
    // audio that is due unless it is idle. Nothing on a virtual clock, or
    // while a call is carried live (the device thread's blocks pace it).
    void catchUp();

    // The lock as the box's users take it: the core caught up to the
    // clock's time before anything is asked of or done to it.
    class CaughtUp final {
    public:
        explicit CaughtUp(CoreLock& lock) : lock_(lock) {}
        void lock() {
            lock_.lock();
            lock_.catchUp();
        }
        void unlock() { lock_.unlock(); }

    private:
        CoreLock& lock_;
    };
    CaughtUp& caughtUp() { return caughtUp_; }

    // Under the lock: the core to keep up to date (null: none), on the
    // real clock (its time 0 is now) or on a virtual one that others move.
    void attach(BoxCore* core, bool realTime);

    // For the device thread, under the lock: brings the core to the
    // clock's time, sounding every sample while it is not idle. True when
    // it is quiet: the thread may sleep until wakeFd() is readable, and is
    // then woken by the first release that leaves the core busy. While it
    // is busy, blockFd() becomes readable when the next block is due: a
    // block after the core was last brought to the clock, by whoever.
    bool runDue();
    int wakeFd() const { return wake_.fd(); }
    int blockFd() const { return timer_; }
    void drainWake();
    void drainBlock();

    // Without the lock: what a state query answers at the line's time now,
    // from the last release; none when that cannot be known without the
    // lock (the core may be behind the clock past a change, or a release
    // is under way). A closed box answers as an idle line.
    enum class Query { Ringing, OnHook, Playing, Silent };
    std::optional<bool> glance(Query query, int line, int silentMs = 0) const;

    // A wake costs far more than the audio it advances (tens of us against
    // a few for 40 ms of two lines), so a busy core advances in blocks of
    // kBlockMs, longer than a console's 100 ms polls, whose catch-ups then
    // keep the thread asleep; while a line is monitored in blocks of
    // kMonitorBlockMs, which the monitor's buffer allows; while a call is
    // carried live in blocks of kLiveBlockMs, which each direction's delay
    // waits on.
    static constexpr int kBlockMs = 120;
    static constexpr int kMonitorBlockMs = 40;
    static constexpr int kLiveBlockMs = 20;
    // Under the lock: the block the device thread runs in now.
    int blockMs() const;

private:
    static constexpr int kLines = 2;
    std::uint64_t dueSamples(std::int64_t clockNs) const;
    // The one catch-up: the core brought to the clock's time, skipped while
    // idle, computed otherwise.
    void advanceToClock();
    // The device thread's next block, a block after the last catch-up; none
    // while quiet (the thread then sleeps on wakeFd alone).
    void armBlock();
    void publish();

    const BoxClock& clock_;
    std::mutex mutex_;
    CaughtUp caughtUp_{*this};
    BoxCore* core_ = nullptr;
    bool realTime_ = false;
    std::int64_t startNs_ = 0;
    std::uint64_t advanced_ = 0;  // clock samples the core was brought to
    std::atomic<bool> sleeping_{false};
    StopSignal wake_;
    int timer_ = -1;
    int armedMs_ = 0;  // the block armBlock last armed for

    // Published under the lock, read by glance() as a sequence lock: odd
    // while a release writes.
    std::atomic<std::uint32_t> seq_{0};
    std::atomic<bool> pubOpen_{false};
    std::atomic<bool> pubFollowsClock_{false};  // quiet on the real clock
    std::atomic<std::int64_t> pubStartNs_{0};
    std::atomic<std::uint64_t> pubAdvanced_{0};  // clock samples at pubNow_
    std::atomic<std::uint64_t> pubNow_{0};       // the core's time
    std::atomic<bool> pubRealTime_{false};
    std::atomic<std::uint8_t> pubFlags_[kLines] = {};
    std::atomic<std::uint64_t> pubRingUntil_[kLines] = {};
    std::atomic<std::uint64_t> pubSoundUntil_[kLines] = {};
    std::atomic<std::uint64_t> pubSilentSince_[kLines] = {};
};

}  // namespace qzbox
