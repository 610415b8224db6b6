// SPDX-License-Identifier: Apache-2.0
#include "SipFiles.h"

#include "FileIo.h"
#include "SipText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qzbox::sip {

bool readLineFile(const std::string& path, const std::string& what, bool secret, std::size_t limit, std::string& bytes,
                  std::string& why) {
    const std::string owner = what + " must be a regular file of this user, readable by its owner only (chmod 600)";
    const int fd = media::openRegularForReading(path);
    if (fd < 0) {
        // errno is read before any other call can change it. EINVAL is taken to mean that the file
        // is not a regular one.
        why = errno != EINVAL ? "cannot read " + what + ": " + std::string(std::strerror(errno))
              : secret        ? owner
                              : what + " must be a regular file";
        return false;
    }
    struct stat st {};
    // Checked on the open descriptor, so the file tested is the file read. Any group or other bit
    // fails: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and does not.
    if (secret && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
        ::close(fd);
        why = owner;
        return false;
    }
    // With a limit of 100, a 300-byte file gives 101 bytes, which tells the caller it is too big.
    bytes.assign(limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        // read may return less than asked, so each round continues where the last one stopped.
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return true;
}

std::string readPasswordFile(const std::string& path, std::string& why) {
    std::string bytes;
    if (!readLineFile(path, "the password file", true, text::kMaxPasswordFileBytes, bytes, why)) return {};
    std::string password = text::passwordFromFile(bytes, why);
    std::fill(bytes.begin(), bytes.end(), '\0');
    return password;
}

}  // namespace qzbox::sip
