// SPDX-License-Identifier: Apache-2.0
// The smallest thread-safe query a library can offer: a call into a loaded
// module that takes a mutex and reads an atomic. The box's state queries are
// measured against it.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

std::mutex gMutex;
std::atomic<std::int32_t> gState[2] = {};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t qz_floor_query(std::int32_t card, std::int32_t line) {
    if (card != 0 || (line != 0 && line != 1)) return 0;
    std::lock_guard lock(gMutex);
    return gState[line].load(std::memory_order_acquire);
}
