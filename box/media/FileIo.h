// SPDX-License-Identifier: Apache-2.0
#pragma once
// How the media open, read and write files. Opening never blocks (a FIFO
// with no writer) and never takes a terminal; only regular files are used,
// and nothing else is ever truncated or removed.
//
// fileIo() holds the calls through which the media read and write file
// contents and create temporaries. Tests replace them to play a failing
// disk; nothing else touches them.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qzbox::media {

struct FileIo {
    ssize_t (*pread)(int fd, void* buffer, std::size_t n, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, std::size_t n, off_t offset);
    int (*openTemporary)(const char* path, int flags, mode_t mode);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
};
FileIo& fileIo();

// Exactly n bytes at offset; false otherwise (errno set; 0 at the end of the file).
bool readFully(int fd, void* buffer, std::size_t n, std::uint64_t offset);
bool writeFully(int fd, const void* buffer, std::size_t n, std::uint64_t offset);

// Sets aside the first n bytes of the new, empty file open on fd and makes
// that its size, so that writing them allocates nothing more. False only
// when the disk has not the room (errno ENOSPC, EDQUOT or EFBIG); a file
// system that cannot set space aside is not a failure, and the writes then
// allocate as they go.
bool reserveSpace(int fd, std::uint64_t n);

// An existing regular file (symlinks followed) open for reading, or -1
// with errno set: a FIFO, a device, a socket or a folder is refused.
int openRegularForReading(const std::string& path);

// A regular file open for reading and writing, emptied: created when
// nothing is there, else the regular file there (through symlinks; a
// dangling one is refused). Anything else is refused as it is: not opened
// when it can be told beforehand, never truncated. created: this call made
// the file, and so may remove it again (removeIfSame()).
struct WritableFile {
    int fd = -1;
    bool created = false;
};
WritableFile openRegularForWriting(const std::string& path);

// Removes path only while it still names the file open on fd.
void removeIfSame(const std::string& path, int fd);

// One sentence saying why a write failed, from its errno: "the disk is full".
std::string writeFailure(int error);

}  // namespace qzbox::media
