#include "ControlClient.h"

#include "SocketLocation.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qzline {
namespace {

constexpr auto kReplyDeadline = std::chrono::seconds(5);

}  // namespace

std::unique_ptr<ControlClient> ControlClient::connect(const qzbox::SocketLocation& location,
                                                      std::string& error) {
    std::string folderError;
    if (!location.checkFolder(folderError)) {
        // A missing folder only means that no box was ever opened here.
        error = folderError.find("does not exist") != std::string::npos ? "no box is open"
                                                                       : folderError;
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return nullptr;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, location.socketPath().c_str(), location.socketPath().size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        const int e = errno;
        ::close(fd);
        error = (e == ENOENT || e == ECONNREFUSED)
                    ? "no box is open"
                    : "cannot reach the box at " + location.socketPath() + ": " + std::strerror(e);
        return nullptr;
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        error = "the socket at " + location.socketPath() + " is served by another user";
        return nullptr;
    }
    return std::unique_ptr<ControlClient>(new ControlClient(fd));
}

ControlClient::~ControlClient() { ::close(fd_); }

bool ControlClient::request(const std::string& line, std::string& reply, std::string& error) {
    const std::string out = line + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
        const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "the box closed the connection";
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            reply = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "the box did not answer in time";
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            error = std::string("cannot wait for the box: ") + std::strerror(errno);
            return false;
        }
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[1024];
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            error = "the box closed the connection";
            return false;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace qzline
