// SPDX-License-Identifier: Apache-2.0
#include "FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qzbox::media {
namespace {

// Opens regular files and moves exact byte counts to and from them, reporting failures through
// errno. The open functions look at the path first and then check the opened descriptor again,
// because the name may lead elsewhere in between. Reading, writing and reserving go through the
// replaceable table that fileIo() returns; opening by path, checking and truncating call the
// system directly.
int openTemporary(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// Drops O_NONBLOCK once the file is known to be regular: reads of a
// regular file never wait anyway, and libsndfile expects plain semantics.
int regularOrClose(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        // Set after close(), which may change errno itself.
        errno = error;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Refuses what is there and not a regular file before opening it: opening
// a device may already act on it.
bool notRegular(const std::string& path) {
    struct stat st {};
    // A path that stat cannot look up answers false, so the open that follows decides and sets
    // errno.
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

FileIo& fileIo() {
    // ::open is variadic and does not fit the table's pointer type, hence the wrapper
    // openTemporary.
    static FileIo io{::pread, ::pwrite, openTemporary, ::fallocate};
    return io;
}

bool readFully(int fd, void* buffer, std::size_t n, std::uint64_t offset) {
    auto* p = static_cast<unsigned char*>(buffer);
    // A call may move fewer bytes than asked: 60 of 100 leaves 40 to read at offset + 60.
    while (n > 0) {
        const ssize_t got = fileIo().pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // pread leaves errno alone at the end of the file, and an old value would pass for a
            // read error.
            if (got == 0) errno = 0;
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool writeFully(int fd, const void* buffer, std::size_t n, std::uint64_t offset) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (n > 0) {
        const ssize_t put = fileIo().pwrite(fd, p, n, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // Nothing written and no error sets no errno, so one is given for writeFailure() to
            // put into words.
            if (put == 0) errno = ENOSPC;
            return false;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

bool reserveSpace(int fd, std::uint64_t n) {
    // fallocate refuses a length of zero.
    if (n == 0) return true;
    int result;
    do {
        result = fileIo().fallocate(fd, 0, 0, static_cast<off_t>(n));
    } while (result != 0 && errno == EINTR);
    return result == 0 || (errno != ENOSPC && errno != EDQUOT && errno != EFBIG);
}

int openRegularForReading(const std::string& path) {
    if (notRegular(path)) {
        errno = EINVAL;
        return -1;
    }
    // The path may have become a FIFO since the look above: O_NONBLOCK keeps the open from
    // waiting, and regularOrClose() then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? -1 : regularOrClose(fd);
}

WritableFile openRegularForWriting(const std::string& path) {
    if (path.empty() || path.back() == '/') {
        errno = EISDIR;
        return {};
    }
    // Another process may create or remove the file between the two opens, so both are tried
    // again, up to four times. A dangling symlink fails the first with EEXIST and the second with
    // ENOENT each time, and ends at the ENOENT below.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // 0666 so that the umask decides, as for any file the user creates.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) return {fd, true};
        if (errno != EEXIST) return {};
        if (notRegular(path)) {
            errno = EINVAL;
            return {};
        }
        // No O_CREAT: a dangling symlink stays dangling.
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) continue;  // removed in between: create it after all
        if (fd < 0 || (fd = regularOrClose(fd)) < 0) return {};
        // Emptied only now that the descriptor is known to be a regular file; O_TRUNC in the open
        // would act before that check.
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return {};
        }
        return {fd, false};
    }
    errno = ENOENT;
    return {};
}

void removeIfSame(const std::string& path, int fd) {
    struct stat mine {};
    struct stat there {};
    // lstat, not stat: a symlink at path has an inode of its own, so it is not removed even when
    // it leads to this file.
    if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino)
        ::unlink(path.c_str());
}

std::string writeFailure(int error) {
    switch (error) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file has reached the largest size allowed";
    case EIO: return "the disk failed to write (input/output error)";
    case ENOENT: return "the file was removed while it was being written";
    default: return std::string("the file could not be written (") + std::strerror(error) + ")";
    }
}

}  // namespace qzbox::media
