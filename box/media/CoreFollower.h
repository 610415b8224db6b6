// SPDX-License-Identifier: Apache-2.0
#pragma once
// Keeps a thread that others wake on the core of whoever wakes it. On a
// virtual machine a wake across cores costs the sleeper and its waker
// several times what a wake on the waker's own core does (about 50 us
// against 12 us), and a waker here sleeps again soon, leaving the core to
// the thread it woke. A system call only when the waker's core changes.

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace qzbox::media {

class CoreFollower final {
public:
    explicit CoreFollower(pthread_t thread) : thread_(thread) {}
    CoreFollower(const CoreFollower&) = delete;
    CoreFollower& operator=(const CoreFollower&) = delete;

    // From the thread about to wake it: binds the thread to this one's
    // core, if it is not there yet. Failing (a core the process may no
    // longer use) leaves it where it may run: only slower.
    void follow();
    // The thread is ending or gone: it is never touched again.
    void forget();

private:
    std::mutex mutex_;  // taken only when the core changes
    pthread_t thread_;
    bool gone_ = false;
    std::atomic<int> core_{-1};
};

}  // namespace qzbox::media
