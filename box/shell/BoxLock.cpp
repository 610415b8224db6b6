// SPDX-License-Identifier: Apache-2.0
#include "BoxLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qzbox {

// Opens or creates the lock file and takes a flock on it without waiting, so a second process gets
// its error at once; the returned object then owns the descriptor and with it the lock.
std::unique_ptr<BoxLock> BoxLock::acquire(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "another process holds the box open"
                                     : "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<BoxLock>(new BoxLock(fd));
}

// Closing the descriptor gives up the lock; the file itself stays on disk.
BoxLock::~BoxLock() { ::close(fd_); }

}  // namespace qzbox
