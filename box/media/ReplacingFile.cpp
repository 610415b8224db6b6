// SPDX-License-Identifier: Apache-2.0
#include "ReplacingFile.h"

#include "FileIo.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qzbox::media {
namespace {

std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    // Four bytes from the kernel: seeding a generator costs more than a short
    // conversion's decoding. The pid and the counter keep names apart anyway.
    unsigned random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) random = 0;
    char text[48];
    std::snprintf(text, sizeof text, ".%d.%u.%08x.tmp", static_cast<int>(::getpid()), counter.fetch_add(1), random);
    return text;
}

bool isNamelessUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target) : target_(target) {
    if (target_.empty() || target_.back() == '/') return;
    struct stat old {};
    bool existed = false;
    if (::lstat(target_.c_str(), &old) == 0) {
        if (S_ISLNK(old.st_mode)) {
            const std::unique_ptr<char, decltype(&std::free)> real(::realpath(target_.c_str(), nullptr), &std::free);
            if (!real) return;  // dangling, or a loop
            target_ = real.get();
            if (::stat(target_.c_str(), &old) != 0) return;
        }
        if (!S_ISREG(old.st_mode) || ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return;
        existed = true;
    } else if (errno != ENOENT) {
        return;
    }
    const auto slash = target_.rfind('/');
    folder_ = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);

    // 0666 so that the umask decides, as for any file the user creates.
    fd_ = fileIo().openTemporary(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ < 0 && isNamelessUnsupported(errno)) {
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            temp_ = folder_ + "." + target_.substr(slash + 1, 160) + uniqueSuffix();
            fd_ = fileIo().openTemporary(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ < 0) temp_.clear();
    }
    if (fd_ >= 0 && existed) {
        // Where the owner cannot be kept, at least the group may be; where
        // neither, the file stays the caller's.
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0) {
        }
        if (::fchmod(fd_, old.st_mode & 0777) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool ReplacingFile::nameTemporary() {
    if (!temp_.empty()) return true;
    const auto slash = target_.rfind('/');
    const std::string name = target_.substr(slash == std::string::npos ? 0 : slash + 1, 160);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temp = folder_ + "." + name + uniqueSuffix();
        // AT_EMPTY_PATH needs a privilege; /proc needs /proc. Either will do.
        if (::linkat(fd_, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0 ||
            (errno != EEXIST && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
            temp_ = temp;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacingFile::commit() {
    if (fd_ < 0) return false;
    // The target may have changed since it was checked.
    struct stat now {};
    if (::lstat(target_.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) return false;
    if (!nameTemporary()) return false;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    return true;
}

}  // namespace qzbox::media
