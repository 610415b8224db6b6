// SPDX-License-Identifier: Apache-2.0
#include "CoreLock.h"

#include "BoxCore.h"

#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace qzbox {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// After the process was stopped (a debugger, a suspend) a busy box jumps
// ahead instead of computing the lost time at once while holding the core.
constexpr std::uint64_t kMaxCatchUp = kSampleRate;

std::int64_t nowNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::int64_t{ts.tv_sec} * kNsPerSecond + ts.tv_nsec;
}

}  // namespace

void CoreLock::lock() {
    mutex_.lock();
    if (!realTime_ || core_ == nullptr || !core_->quiet()) return;
    const std::uint64_t due = dueSamples();
    if (due > advanced_) {
        catchUp(due - advanced_);
        advanced_ = due;
        keepWallClock();
    }
}

void CoreLock::catchUp(std::uint64_t n) {
    if (core_->idle()) {
        core_->skip(static_cast<std::size_t>(n));
    } else {
        core_->advance(static_cast<std::size_t>(n < kMaxCatchUp ? n : kMaxCatchUp));
    }
}

void CoreLock::unlock() {
    if (sleeping_.load(std::memory_order_relaxed) && core_ != nullptr && !core_->quiet()) {
        sleeping_.store(false, std::memory_order_relaxed);
        wake_.raise();
    }
    mutex_.unlock();
}

void CoreLock::attach(BoxCore* core, bool realTime) {
    core_ = core;
    realTime_ = core != nullptr && realTime;
    startNs_ = nowNs(CLOCK_MONOTONIC);
    advanced_ = 0;
    sleeping_.store(false);
}

bool CoreLock::runDue() {
    sleeping_.store(false, std::memory_order_relaxed);
    if (!realTime_ || core_ == nullptr) return false;
    const std::uint64_t due = dueSamples();
    if (due > advanced_) {
        catchUp(due - advanced_);
        advanced_ = due;
        keepWallClock();
    }
    const bool idle = core_->quiet();
    sleeping_.store(idle, std::memory_order_relaxed);
    return idle;
}

int CoreLock::blockMs() const { return core_ != nullptr && core_->live() ? kLiveBlockMs : kBlockMs; }

void CoreLock::drainWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_.fd(), &count, sizeof count);
}

std::uint64_t CoreLock::dueSamples() const {
    return static_cast<std::uint64_t>(nowNs(CLOCK_MONOTONIC) - startNs_) / (kNsPerSecond / kSampleRate);
}

// Caller IDs are stamped with the machine's time, even after it was set.
void CoreLock::keepWallClock() {
    core_->setWallClock(nowNs(CLOCK_REALTIME) / kNsPerSecond -
                        static_cast<std::int64_t>(core_->now() / kSampleRate));
}

}  // namespace qzbox
