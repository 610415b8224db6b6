// SPDX-License-Identifier: Apache-2.0
#include "CoreFollower.h"

#include <sched.h>

namespace qzbox::media {

// Binds the thread to the caller's core, checking without the lock first and again under it, since
// another waker may have got there.
void CoreFollower::follow() {
    const int core = ::sched_getcpu();
    if (core < 0 || core_.load(std::memory_order_relaxed) == core) return;
    std::lock_guard lock(mutex_);
    if (gone_ || core_.exchange(core, std::memory_order_relaxed) == core) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    ::pthread_setaffinity_np(thread_, sizeof one, &one);
}

void CoreFollower::forget() {
    // Waits out a follow() that is still binding, so no bind runs after forget() returns.
    std::lock_guard lock(mutex_);
    gone_ = true;
}

}  // namespace qzbox::media
