// SPDX-License-Identifier: Apache-2.0
#include "Log.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

namespace {

struct Sentence {
    int level;
    std::string text;
};

// Never destroyed: the log's thread may still run while the program's
// statics go at exit.
struct LogState {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable delivered;
    std::deque<Sentence> queue;
    qzbox::LogHandler handler = nullptr;
    void* user = nullptr;
    std::uint64_t queued = 0;   // sentences ever queued
    std::uint64_t done = 0;     // of which delivered
    std::uint64_t dropped = 0;  // ever dropped
    std::uint64_t unsaid = 0;   // dropped and not yet owned up to
    pid_t threadIn = 0;         // the process whose thread delivers
    pthread_t thread{};
    bool joinable = false;                      // thread is this process's, not yet joined
    bool ending = false;                        // the thread ends once the queue is empty
    std::uint64_t stuckAt = ~std::uint64_t{0};  // done when a flush last waited in vain
};

LogState& state();

// A child forked while a thread held the lock would find it held forever,
// and has no log thread: it starts one of its own, and leaves the parent's
// sentences to the parent.
void beforeFork() { state().mutex.lock(); }
void afterForkParent() { state().mutex.unlock(); }
void afterForkChild() {
    LogState& s = state();
    s.queue.clear();
    s.done = s.queued;
    s.threadIn = 0;
    s.joinable = false;
    s.ending = false;
    s.stuckAt = ~std::uint64_t{0};
    s.mutex.unlock();
}

LogState& state() {
    static LogState* const s = [] {
        auto* made = new LogState;
        ::pthread_atfork(beforeFork, afterForkParent, afterForkChild);
        return made;
    }();
    return *s;
}

// Read at each message, so that a program (or a test) may change it at any time.
int threshold() {
    const char* v = std::getenv("REVAVADUDO_LOG");
    if (v == nullptr || *v == '\0' || std::strcmp(v, "warn") == 0) return QZLOG_WARN;
    if (std::strcmp(v, "quiet") == 0) return 0;
    if (std::strcmp(v, "debug") == 0) return QZLOG_DEBUG;
    return QZLOG_WARN;
}

// One write of the whole line where it fits a pipe's atomic size, so that
// lines of several threads or processes never interleave.
void toStderr(const std::string& text) {
    const std::string line = "ReVavadUdo: " + text + "\n";
    std::size_t at = 0;
    while (at < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

void* deliverAll(void*) {
    LogState& s = state();
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&s] { return !s.queue.empty() || s.unsaid != 0 || s.ending; });
        if (s.queue.empty() && s.unsaid == 0) {
            s.threadIn = 0;
            s.ending = false;
            return nullptr;
        }
        Sentence next;
        bool counted = false;
        if (!s.queue.empty()) {
            next = std::move(s.queue.front());
            s.queue.pop_front();
            counted = true;
        } else {
            next = {QZLOG_WARN, std::to_string(s.unsaid) + (s.unsaid == 1 ? " message was" : " messages were") +
                                    " dropped: the log fell behind."};
            s.unsaid = 0;
        }
        const qzbox::LogHandler handler = s.handler;
        void* const user = s.user;
        lock.unlock();
        if (handler != nullptr) {
            handler(next.level, next.text.c_str(), user);
        } else {
            toStderr(next.text);
        }
        lock.lock();
        if (counted) ++s.done;
        s.delivered.notify_all();
    }
}

// Under the state's lock.
void ensureThread(LogState& s) {
    const pid_t self = ::getpid();
    if (s.threadIn == self) return;
    if (s.joinable) {
        // Ended on its own; its resources go back before another starts.
        ::pthread_join(s.thread, nullptr);
        s.joinable = false;
    }
    // No thread to spare: the sentences wait for the next attempt.
    if (::pthread_create(&s.thread, nullptr, deliverAll, nullptr) != 0) return;
    s.threadIn = self;
    s.joinable = true;
}

}  // namespace

void qzlog(int level, const char* fmt, ...) {
    if (level < QZLOG_WARN || level > threshold()) return;
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    LogState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.queue.size() >= qzbox::kLogQueue) {
            ++s.dropped;
            ++s.unsaid;
            return;
        }
        try {
            s.queue.push_back({level, text});
        } catch (const std::exception&) {
            ++s.dropped;
            ++s.unsaid;
            return;
        }
        ++s.queued;
        ensureThread(s);
    }
    s.wake.notify_one();
}

namespace qzbox {

void setLogHandler(LogHandler handler, void* user) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.handler = handler;
    s.user = user;
}

bool flushLog(std::chrono::milliseconds stall) {
    LogState& s = state();
    std::unique_lock lock(s.mutex);
    if (s.threadIn == ::getpid() && ::pthread_equal(s.thread, ::pthread_self())) return s.done >= s.queued;
    const std::uint64_t target = s.queued;
    // Having waited in vain, flushes wait again only once delivery moves:
    // a stderr that nobody reads costs one wait, not one each.
    if (s.done < target && s.done == s.stuckAt) return false;
    while (s.done < target) {
        const std::uint64_t before = s.done;
        if (!s.delivered.wait_for(lock, stall, [&] { return s.done != before; })) {
            s.stuckAt = s.done;
            return false;
        }
    }
    return true;
}

void endLogThread(std::chrono::milliseconds stall) {
    LogState& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.joinable || ::pthread_equal(s.thread, ::pthread_self())) return;
    if (s.threadIn == ::getpid()) {
        if (s.done < s.queued) return;  // stuck: it ends on its own later, or never
        s.ending = true;
        s.wake.notify_one();
    }
    const pthread_t thread = s.thread;
    s.joinable = false;
    lock.unlock();
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(stall).count() + until.tv_nsec;
    until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (::pthread_timedjoin_np(thread, nullptr, &until) == 0) return;
    // Caught by a message said meanwhile to a stuck stderr: left running.
    lock.lock();
    s.joinable = true;
    s.ending = false;
}

std::uint64_t droppedLogLines() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.dropped;
}

}  // namespace qzbox
