// SPDX-License-Identifier: Apache-2.0
#include "QueuedSink.h"

#include "Log.h"

#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace qzbox::media {
namespace {

// Passes samples from one producer to a writer thread through a lock-free ring, so that a slow
// disk holds up the writer and not the producer. write() copies and publishes head; run() hands
// the samples to the file's sink and publishes tail, each side reading the other's counter to know
// what it may touch. The mutex and condition variable serve only those who wait for the writer:
// finishing, keepUp() and settle(). Both threads share ownership of the state, so a writer stuck
// on its disk can be detached and still find its ring and file alive.
constexpr std::uint64_t kMask = QueuedSink::kCapacity - 1;
static_assert((QueuedSink::kCapacity & kMask) == 0, "the ring's size is a power of two");

// Files a writer of this process has open, finishing included, and those
// whose writer was left stuck on its disk: a second writer there would
// interleave its blocks with the first's, and have its header overwritten
// once the disk comes back.
struct InFlight {
    std::mutex mutex;
    std::vector<std::pair<dev_t, ino_t>> files;
};
InFlight& inFlightFiles() {
    static InFlight* const files = new InFlight;  // the writers may outlive the statics
    return *files;
}

std::string stallSentence() {
    // Whole seconds: 65536 samples at 8000 a second are reported as 8 s.
    return "the disk stalled for more than " + std::to_string(QueuedSink::kCapacity / kSampleRate) + " s";
}

}  // namespace

struct QueuedSink::Shared {
    std::unique_ptr<RecordingSink> file;
    std::string what;
    std::unique_ptr<std::int16_t[]> ring{new std::int16_t[kCapacity]};
    std::atomic<std::uint64_t> head{0};  // samples given
    std::atomic<std::uint64_t> tail{0};  // samples handed to the file
    std::atomic<bool> cut{false};        // the ring was full: nothing more is taken
    std::atomic<bool> stopping{false};
    std::atomic<bool> abandoned{false};  // finishing gave up on the disk
    int wakeFd = -1;
    dev_t device = 0;
    ino_t inode = 0;

    std::mutex mutex;  // never taken by the device thread
    std::condition_variable progress;
    std::uint64_t steps = 0;  // bumped at each hand-over to the file
    bool done = false;
    bool whole = false;

    ~Shared() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    // The count changes under the mutex, so a waiter cannot check it, miss the change and then
    // sleep through the notification.
    void stepped() {
        {
            std::lock_guard lock(mutex);
            ++steps;
        }
        progress.notify_all();
    }
    // Waits for until() under the lock while the writer keeps making
    // progress; false once stall passes without any.
    template <typename Until>
    bool waitFor(std::chrono::milliseconds stall, Until until) {
        // stall limits each gap between steps, not the whole wait: with 2000 ms, a writer that
        // takes a step every 1.5 s is waited for until it is done. until() runs with the mutex
        // held, so it must not lock it again.
        std::unique_lock lock(mutex);
        while (!until()) {
            const std::uint64_t before = steps;
            if (!progress.wait_for(lock, stall, [&] { return until() || steps != before; })) return false;
        }
        return true;
    }
};

QueuedSink::QueuedSink(std::unique_ptr<RecordingSink> file, std::string what, dev_t device, ino_t inode)
    : shared_(std::make_shared<Shared>()) {
    shared_->file = std::move(file);
    shared_->what = std::move(what);
    shared_->device = device;
    shared_->inode = inode;
    wholeSamples_ = std::max<std::size_t>(1, shared_->file->wholeSamples());
    // Blocking: the writer sleeps in its read. Raising it never blocks (the
    // count would have to reach 2^64 - 1).
    shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (shared_->wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    writer_ = std::thread(run, shared_);
    // The writer runs where it is woken from, from the first block on.
    follower_ = std::make_unique<CoreFollower>(writer_.native_handle());
    follower_->follow();
    if (device != 0 || inode != 0) {
        InFlight& f = inFlightFiles();
        std::lock_guard lock(f.mutex);
        f.files.emplace_back(device, inode);
    }
}

QueuedSink::~QueuedSink() { finish(); }

void QueuedSink::wakeWriter() {
    if (!finished_) follower_->follow();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(shared_->wakeFd, &one, sizeof one);
}

void QueuedSink::write(const std::int16_t* samples, std::size_t n) {
    Shared& s = *shared_;
    if (n == 0 || finished_ || s.cut.load(std::memory_order_relaxed)) return;
    const std::uint64_t tail = s.tail.load(std::memory_order_acquire);
    if (head_ + n - tail > kCapacity) {
        s.cut.store(true, std::memory_order_release);
        wakeWriter();
        // Queued, never waited on: said even while the writer is stuck.
        if (!s.what.empty()) qzlog(QZLOG_WARN, "%s was cut short: %s.", s.what.c_str(), stallSentence().c_str());
        return;
    }
    const auto at = static_cast<std::size_t>(head_ & kMask);
    const std::size_t first = std::min(n, kCapacity - at);
    std::copy(samples, samples + first, s.ring.get() + at);
    std::copy(samples + first, samples + n, s.ring.get());
    head_ += n;
    s.head.store(head_, std::memory_order_release);
    // A long run of writes (a clock faster than real time) must not wait
    // for its end to be drained.
    if (head_ - tail >= kCapacity / 4 && head_ - lastWake_ >= kCapacity / 8) {
        lastWake_ = head_;
        wakeWriter();
    }
}

void QueuedSink::handOver() {
    if (finished_) return;
    // Woken for the first whole piece, then once two more are whole: what
    // is not on disk between two advances stays under two pieces.
    const std::uint64_t due = head_ / wholeSamples_;
    if (due >= wokenFor_ + (wokenFor_ == 0 ? 1 : 2)) {
        wokenFor_ = due;
        lastWake_ = head_;
        wakeWriter();
    }
}

void QueuedSink::run(std::shared_ptr<Shared> shared) {
    ::prctl(PR_SET_NAME, "qzbox-writer", 0, 0, 0);
    Shared& s = *shared;
    for (;;) {
        std::uint64_t count = 0;
        if (::read(s.wakeFd, &count, sizeof count) < 0 && errno != EINTR) break;
        const bool stopping = s.stopping.load(std::memory_order_acquire);
        const std::uint64_t head = s.head.load(std::memory_order_acquire);
        std::uint64_t tail = s.tail.load(std::memory_order_relaxed);
        if (tail < head) {
            while (tail < head) {
                const auto at = static_cast<std::size_t>(tail & kMask);
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(head - tail, kCapacity - at));
                s.file->write(s.ring.get() + at, n);
                tail += n;
            }
            s.file->handOver();
            s.tail.store(tail, std::memory_order_release);
            s.stepped();
        }
        if (stopping) break;
    }
    const bool whole = s.file->finish();
    // Free before finishing returns: the same file may be started again.
    if (s.device != 0 || s.inode != 0) {
        InFlight& f = inFlightFiles();
        std::lock_guard lock(f.mutex);
        const auto it = std::find(f.files.begin(), f.files.end(), std::make_pair(s.device, s.inode));
        if (it != f.files.end()) f.files.erase(it);
    }
    {
        std::lock_guard lock(s.mutex);
        s.whole = whole;
        s.done = true;
        ++s.steps;
    }
    s.progress.notify_all();
}

bool QueuedSink::finishWithin(std::chrono::milliseconds stall) {
    if (finished_) return whole_;
    finished_ = true;
    follower_->forget();
    Shared& s = *shared_;
    s.stopping.store(true, std::memory_order_release);
    wakeWriter();
    if (s.waitFor(stall, [&s] { return s.done; })) {
        writer_.join();
        whole_ = s.whole && !s.cut.load();
        return whole_;
    }
    // The disk is stuck: the writer ends on its own once it comes back, and
    // its file stays refused until then.
    s.abandoned.store(true, std::memory_order_release);
    writer_.detach();
    whole_ = false;
    return false;
}

std::string QueuedSink::error() const {
    const Shared& s = *shared_;
    // The file's own failure comes first, as it is more exact than the queue's reasons.
    std::string why = s.file->error();
    if (!why.empty()) return why;
    if (s.cut.load(std::memory_order_acquire)) return stallSentence();
    if (s.abandoned.load(std::memory_order_acquire)) return "the disk stalled: the file could not be finished";
    return {};
}

std::uint64_t QueuedSink::samplesWritten() const {
    const Shared& s = *shared_;
    if (!s.file->error().empty()) return s.file->samplesWritten();
    // Counts samples still queued as well. A call refused by a full ring never advanced head, so
    // it is not included.
    return s.head.load(std::memory_order_acquire);
}

bool QueuedSink::sameFile(const std::string& path) const { return shared_->file->sameFile(path); }

void QueuedSink::keepUp(bool all, std::chrono::milliseconds stall) {
    Shared& s = *shared_;
    const auto backlog = [&s] {
        return s.head.load(std::memory_order_acquire) - s.tail.load(std::memory_order_acquire);
    };
    // Waiting starts above 32768 samples and ends at 16384, so a fast clock waits now and then for
    // a large batch and not at each call.
    if (finished_ || backlog() <= (all ? 0 : kCapacity / 2)) return;
    {
        // Having waited in vain, it waits again only once the disk moves.
        std::lock_guard lock(s.mutex);
        if (s.steps == gaveUpAt_) return;
    }
    // Fewer than 505 samples may be queued without a wake; without this one, waiting for all of
    // them could only run into the stall.
    wakeWriter();
    if (!s.waitFor(stall, [&] { return s.done || backlog() <= (all ? 0 : kCapacity / 4); })) {
        std::lock_guard lock(s.mutex);
        gaveUpAt_ = s.steps;
    }
}

bool QueuedSink::settle(std::chrono::milliseconds stall) {
    Shared& s = *shared_;
    wakeWriter();
    return s.waitFor(stall, [&s] {
        return s.done || s.tail.load(std::memory_order_acquire) == s.head.load(std::memory_order_acquire);
    });
}

bool QueuedSink::inFlight(const std::string& path) {
    struct stat st {};
    // stat follows symlinks, and the match is by device and inode, so any link to the file is
    // recognised. A path that does not exist yet cannot be in flight.
    if (::stat(path.c_str(), &st) != 0) return false;
    InFlight& f = inFlightFiles();
    std::lock_guard lock(f.mutex);
    return std::find(f.files.begin(), f.files.end(), std::make_pair(st.st_dev, st.st_ino)) != f.files.end();
}

}  // namespace qzbox::media
