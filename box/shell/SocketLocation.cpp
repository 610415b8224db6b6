// SPDX-License-Identifier: Apache-2.0
#include "SocketLocation.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qzbox {

// Picks the socket path from the environment, derives its folder, and creates and checks that
// folder. The first usable setting wins, and the file system is left alone until the folder is
// prepared or checked. A check stops at its first problem and puts it in the error text.
SocketLocation SocketLocation::fromEnvironment() {
    if (const char* named = std::getenv("REVAVADUDO_SOCKET"); named && *named) {
        return SocketLocation(named);
    }
    // A relative or empty value is passed over for the /tmp path.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        return SocketLocation(std::string(runtime) + "/revavadudo/box.sock");
    }
    return SocketLocation("/tmp/revavadudo-" + std::to_string(geteuid()) + "/box.sock");
}

SocketLocation::SocketLocation(std::string socketPath) : socketPath_(std::move(socketPath)) {
    const auto slash = socketPath_.find_last_of('/');
    // So box.sock gives ".", /box.sock gives "/", and /run/a/box.sock gives /run/a.
    if (slash == std::string::npos) {
        folder_ = ".";
    } else if (slash == 0) {
        folder_ = "/";
    } else {
        folder_ = socketPath_.substr(0, slash);
    }
}

bool SocketLocation::prepareFolder(std::string& error) const {
    // Creates the last folder only, so its parent must exist. A folder already there keeps its
    // mode and is left to the check.
    if (::mkdir(folder_.c_str(), 0700) == 0) {
        ::chmod(folder_.c_str(), 0700);  // whatever the umask took away
    } else if (errno != EEXIST) {
        error = "cannot create the socket folder " + folder_ + ": " + std::strerror(errno);
        return false;
    }
    return checkFolder(error);
}

std::string SocketLocation::pathProblem(const std::string& path) {
    if (path.empty() || path.back() == '/') return "the socket path '" + path + "' names no file";
    // Equal length is refused too, which leaves room for the terminating null.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        return "the socket path " + path + " is too long for a socket address";
    }
    return {};
}

bool SocketLocation::checkFolder(std::string& error) const {
    if (auto problem = pathProblem(socketPath_); !problem.empty()) {
        error = std::move(problem);
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a directory fails the next test.
    if (::lstat(folder_.c_str(), &st) != 0) {
        error = "the socket folder " + folder_ + " does not exist";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "the socket folder " + folder_ + " is not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = "the socket folder " + folder_ + " belongs to another user";
        return false;
    }
    // The mask includes the setuid, setgid and sticky bits, so 01700 is refused.
    if ((st.st_mode & 07777) != 0700) {
        error = "the socket folder " + folder_ + " must have mode 0700";
        return false;
    }
    return true;
}

}  // namespace qzbox
