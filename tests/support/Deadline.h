// SPDX-License-Identifier: Apache-2.0
#pragma once
// How a test waits for what it expects from another thread or process: it
// asks again, ever less often, until the answer holds or the deadline
// passes. The only pause of the kind in the test helpers.

#include <algorithm>
#include <chrono>
#include <thread>

namespace testwait {

// True once done() holds; false when it still does not at the deadline.
template <class Done>
bool until(Done&& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testwait
