// SPDX-License-Identifier: Apache-2.0
#pragma once
// The box is exclusive, as a USB device is: one process at a time holds it,
// through an advisory lock on a file in the box's private folder. The kernel
// drops the lock when the holder dies, so a crash leaves nothing stale.

#include <memory>
#include <string>

namespace qzbox {

class BoxLock final {
public:
    // Null when the file cannot be opened or another process holds the lock;
    // error then says which.
    static std::unique_ptr<BoxLock> acquire(const std::string& path, std::string& error);
    ~BoxLock();
    BoxLock(const BoxLock&) = delete;
    BoxLock& operator=(const BoxLock&) = delete;

private:
    explicit BoxLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace qzbox
