// SPDX-License-Identifier: Apache-2.0
#include "StopSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace qzbox {

// Wraps a non-blocking eventfd, owned from construction to destruction, that becomes readable when
// raised.
StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

StopSignal::~StopSignal() { ::close(fd_); }

void StopSignal::raise() {
    const std::uint64_t one = 1;
    // Repeats only when a signal interrupted the write; other errors end the loop.
    while (::write(fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

}  // namespace qzbox
