// SPDX-License-Identifier: Apache-2.0
#pragma once
// The lock around the open box's core, its real-time clock, and what the
// console's polls read without it.
//
// The core keeps the clock's time in two ways. While something sounds the
// device thread advances it in blocks, and the core's time is the line's
// time. While nothing sounds but line noise that thread sleeps, and the
// line's time is the clock's: catchUp() brings the core there at once
// (BoxCore::skip costs the same for a second or an hour), and whoever acts
// on the core first takes the lock through CaughtUp. While a window has the
// lines measured (BoxCore::quiet) the thread sleeps too, and catchUp()
// computes the audio since: a wake costs far more than the audio.
//
// Each release publishes what the state queries answer (BoxCore::Outlook)
// and until when time alone changes none of it. glance() reads that without
// the lock; it answers only when the answer is certain to hold at the line's
// time now, so a poll never sees a state older than the line's time, and
// else says to take the lock. Releasing the lock also wakes the device
// thread when the core has something to sound again.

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
    explicit CoreLock(const BoxClock& clock = BoxClock::machine());

    // Takes and releases the mutex only (BasicLockable, for the device
    // thread and for whoever sets the core up); a release publishes.
    void lock();
    void unlock();

    // Under the lock: brings the core to the clock's time, computing the
    // audio that is due while it is quiet. Nothing when the device thread
    // keeps its time or the clock is virtual.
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
    // then woken by the first release that leaves the core busy.
    bool runDue();
    int wakeFd() const { return wake_.fd(); }
    void drainWake();

    // Without the lock: what a state query answers at the line's time now,
    // from the last release; none when that cannot be known without the
    // lock (the core may be behind the clock past a change, or a release
    // is under way). A closed box answers as an idle line.
    enum class Query { Ringing, OnHook, Playing, Silent };
    std::optional<bool> glance(Query query, int line, int silentMs = 0) const;

    // A wake costs far more than the audio it advances (about 60 us against
    // a few for 40 ms of two lines), so a busy core advances in blocks as
    // long as the console's 100 ms polls allow; while a call is carried live
    // (BoxCore::live) in blocks of 20 ms, which each direction's delay
    // waits on.
    static constexpr int kBlockMs = 40;
    static constexpr int kLiveBlockMs = 20;
    // Under the lock: the block the device thread runs in now.
    int blockMs() const;
    // The exact clock's time in ns, for the device thread's deadlines.
    std::int64_t clockNs() const { return clock_.exactNs(); }

private:
    static constexpr int kLines = 2;
    std::uint64_t dueSamples(std::int64_t clockNs) const;
    // The one catch-up: the core brought to the clock's time, skipped while
    // idle, computed otherwise.
    void advanceToClock();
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

    // Published under the lock, read by glance() as a sequence lock: odd
    // while a release writes.
    std::atomic<std::uint32_t> seq_{0};
    std::atomic<bool> pubOpen_{false};
    std::atomic<bool> pubFollowsClock_{false};  // quiet on the real clock
    std::atomic<std::int64_t> pubStartNs_{0};
    std::atomic<std::uint64_t> pubAdvanced_{0};  // clock samples at pubNow_
    std::atomic<std::uint64_t> pubNow_{0};       // the core's time
    std::atomic<std::uint64_t> pubUntil_{0};
    std::atomic<std::uint8_t> pubFlags_[kLines] = {};
    std::atomic<std::uint64_t> pubSilentSince_[kLines] = {};
};

}  // namespace qzbox
