// SPDX-License-Identifier: Apache-2.0
#pragma once
// Line audio between the SIP thread and the device thread: one writer, one
// reader, bounded, and never a lock, so neither waits on the other.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qzbox::sip {

class AudioQueue final {
public:
    explicit AudioQueue(std::size_t capacity) : buf_(capacity + 1) {}

    // All of samples or nothing (full: the newest are dropped).
    bool push(const std::int16_t* samples, std::size_t n) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t r = read_.load(std::memory_order_acquire);
        const std::size_t size = buf_.size();
        const std::size_t used = (w + size - r) % size;
        if (n > size - 1 - used) return false;
        for (std::size_t i = 0; i < n; ++i) buf_[(w + i) % size] = samples[i];
        write_.store((w + n) % size, std::memory_order_release);
        return true;
    }

    std::size_t available() const {
        const std::size_t size = buf_.size();
        return (write_.load(std::memory_order_acquire) + size - read_.load(std::memory_order_relaxed)) % size;
    }

    // Up to n samples; how many.
    std::size_t pop(std::int16_t* out, std::size_t n) {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t take = n < available() ? n : available();
        const std::size_t size = buf_.size();
        if (out != nullptr) {
            for (std::size_t i = 0; i < take; ++i) out[i] = buf_[(r + i) % size];
        }
        read_.store((r + take) % size, std::memory_order_release);
        return take;
    }

private:
    std::vector<std::int16_t> buf_;
    std::atomic<std::size_t> write_{0};
    std::atomic<std::size_t> read_{0};
};

}  // namespace qzbox::sip
