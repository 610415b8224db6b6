// SPDX-License-Identifier: Apache-2.0
#include "CoreLock.h"

#include "BoxCore.h"
#include "LineAudio.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <cstdint>
#include <ctime>

namespace qzbox {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerSample = kNsPerSecond / kSampleRate;
// After the process was stopped (a debugger, a suspend) a busy box jumps
// ahead instead of computing the lost time at once while holding the core.
constexpr std::uint64_t kMaxCatchUp = kSampleRate;

enum Flag : std::uint8_t { kRinging = 1, kOnHook = 2, kPlaying = 4, kSilent = 8 };

std::int64_t read(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::int64_t{ts.tv_sec} * kNsPerSecond + ts.tv_nsec;
}

std::int64_t monotonicNs() { return read(CLOCK_MONOTONIC); }
std::int64_t monotonicCoarseNs() { return read(CLOCK_MONOTONIC_COARSE); }

// The coarse clock moves once a tick; a tick that comes late (a busy or
// preempted CPU) is allowed for by as much again.
std::int64_t coarseLag() {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return kNsPerSecond;
    return 2 * (std::int64_t{res.tv_sec} * kNsPerSecond + res.tv_nsec);
}

}  // namespace

const BoxClock& BoxClock::machine() {
    static const BoxClock clock{monotonicNs, monotonicCoarseNs, coarseLag()};
    return clock;
}

CoreLock::CoreLock(const BoxClock& clock) : clock_(clock) {
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
}

CoreLock::~CoreLock() { ::close(timer_); }

void CoreLock::lock() { mutex_.lock(); }

void CoreLock::unlock() {
    if (sleeping_.load(std::memory_order_relaxed) && core_ != nullptr && !core_->quiet()) {
        sleeping_.store(false, std::memory_order_relaxed);
        wake_.raise();
    } else if (realTime_ && armedMs_ != 0 && armedMs_ != blockMs()) {
        armBlock();  // a call carried live or a monitor wants shorter blocks now
    }
    publish();
    mutex_.unlock();
}

void CoreLock::catchUp() {
    if (realTime_ && core_ != nullptr && !core_->live()) advanceToClock();
}

void CoreLock::attach(BoxCore* core, bool realTime) {
    core_ = core;
    realTime_ = core != nullptr && realTime;
    startNs_ = clock_.exactNs();
    advanced_ = 0;
    sleeping_.store(false);
    armedMs_ = 0;
    const itimerspec off{};
    ::timerfd_settime(timer_, 0, &off, nullptr);
}

bool CoreLock::runDue() {
    sleeping_.store(false, std::memory_order_relaxed);
    if (!realTime_ || core_ == nullptr) return false;
    advanceToClock();
    const bool quiet = core_->quiet();
    sleeping_.store(quiet, std::memory_order_relaxed);
    if (quiet)
        armedMs_ = 0;
    else
        armBlock();
    return quiet;
}

void CoreLock::armBlock() {
    armedMs_ = blockMs();
    const std::int64_t at =
        startNs_ + static_cast<std::int64_t>(advanced_ + 1) * kNsPerSample + std::int64_t{armedMs_} * 1'000'000;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(at / kNsPerSecond);
    when.it_value.tv_nsec = static_cast<long>(at % kNsPerSecond);
    ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void CoreLock::drainBlock() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(timer_, &count, sizeof count);
}

void CoreLock::advanceToClock() {
    const std::uint64_t due = dueSamples(clock_.exactNs());
    if (due <= advanced_) return;
    const std::uint64_t n = due - advanced_;
    if (core_->idle()) {
        core_->skip(static_cast<std::size_t>(n));
    } else {
        core_->advance(static_cast<std::size_t>(n < kMaxCatchUp ? n : kMaxCatchUp));
    }
    advanced_ = due;
    if (armedMs_ != 0) armBlock();
    // Caller IDs are stamped with the machine's time, even after it was set.
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    core_->setWallClock(std::int64_t{wall.tv_sec} - static_cast<std::int64_t>(core_->now() / kSampleRate));
}

int CoreLock::blockMs() const {
    if (core_ == nullptr) return kBlockMs;
    return core_->live() ? kLiveBlockMs : core_->monitored() ? kMonitorBlockMs : kBlockMs;
}

void CoreLock::drainWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_.fd(), &count, sizeof count);
}

std::uint64_t CoreLock::dueSamples(std::int64_t clockNs) const {
    return clockNs > startNs_ ? static_cast<std::uint64_t>(clockNs - startNs_) / kNsPerSample : 0;
}

// The one writer, under the lock. Each field is stored with release after
// the odd count, so that a reader that sees any of this release's values
// also sees the count change.
void CoreLock::publish() {
    const std::uint32_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    constexpr auto order = std::memory_order_release;
    pubOpen_.store(core_ != nullptr, order);
    if (core_ != nullptr) {
        for (int line = 0; line < kLines; ++line) {
            const BoxCore::Outlook o = core_->outlook(line);
            pubFlags_[line].store(static_cast<std::uint8_t>((o.ringing ? kRinging : 0) | (o.onHook ? kOnHook : 0) |
                                                            (o.playing ? kPlaying : 0) | (o.silent ? kSilent : 0)),
                                  order);
            pubSilentSince_[line].store(o.silentSince, order);
            pubRingUntil_[line].store(o.ringUntil, order);
            pubSoundUntil_[line].store(o.soundUntil, order);
        }
        pubRealTime_.store(realTime_, order);
        pubFollowsClock_.store(realTime_ && core_->quiet(), order);
        pubStartNs_.store(startNs_, order);
        pubAdvanced_.store(advanced_, order);
        pubNow_.store(core_->now(), order);
    }
    seq_.store(seq + 2, std::memory_order_release);
}

std::optional<bool> CoreLock::glance(Query query, int line, int silentMs) const {
    if (line < 0 || line >= kLines) return std::nullopt;
    constexpr auto order = std::memory_order_acquire;
    const std::uint32_t seq = seq_.load(order);
    if (seq & 1) return std::nullopt;
    const bool open = pubOpen_.load(order);
    const bool realTime = pubRealTime_.load(order);
    const bool followsClock = pubFollowsClock_.load(order);
    const std::int64_t startNs = pubStartNs_.load(order);
    const std::uint64_t advanced = pubAdvanced_.load(order);
    const std::uint64_t now = pubNow_.load(order);
    const std::uint8_t flags = pubFlags_[line].load(order);
    const std::uint64_t silentSince = pubSilentSince_[line].load(order);
    const std::uint64_t ringUntil = pubRingUntil_[line].load(order);
    const std::uint64_t soundUntil = pubSoundUntil_[line].load(order);
    if (seq_.load(std::memory_order_relaxed) != seq) return std::nullopt;

    if (!open) return query == Query::OnHook;
    if (query == Query::OnHook) return (flags & kOnHook) != 0;
    // The line's time now lies in [first, last]: where the clock has gone
    // since the core was brought to it (the coarse clock is at most a lag
    // behind), or the core's own on a virtual clock.
    std::uint64_t first = now;
    std::uint64_t last = now;
    const bool byClock = query == Query::Ringing ? realTime : followsClock;
    if (byClock) {
        const std::int64_t coarse = clock_.coarseNs();
        auto at = [&](std::int64_t ns) {
            const std::uint64_t due = ns > startNs ? static_cast<std::uint64_t>(ns - startNs) / kNsPerSample : 0;
            return now + (due > advanced ? due - advanced : 0);
        };
        first = at(coarse);
        last = at(coarse + clock_.coarseLagNs);
        if (last >= (query == Query::Ringing ? ringUntil : soundUntil)) return std::nullopt;
    }
    if (query == Query::Ringing) return (flags & kRinging) != 0;
    if (query == Query::Playing) return (flags & kPlaying) != 0;
    if ((flags & kSilent) == 0) return false;
    if (silentMs <= 0) return true;
    constexpr std::uint64_t block = kBlock;
    const auto silentAt = [&](std::uint64_t t) {
        return t - t % block - silentSince >= static_cast<std::uint64_t>(silentMs) * kSamplesPerMs;
    };
    // Silence only grows until the next change: the same answer at both
    // ends holds in between.
    const bool atFirst = silentAt(first);
    if (atFirst != silentAt(last)) return std::nullopt;
    return atFirst;
}

}  // namespace qzbox
