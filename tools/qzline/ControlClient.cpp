/*
 * Opens a stream connection to the box's Unix socket and exchanges newline-ended text over it.
 * connect() hands out a client only after the folder, the connection and the peer's user have
 * passed their checks. request() sends one line and then leans on readLine(), which can also be
 * called alone to wait for pushed lines. Both share pending_, where bytes received beyond the
 * current line stay for the next call, so lines come out in the order they arrived.
 */
#include "ControlClient.h"

#include "SocketLocation.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
        // Saved first, since close() may overwrite errno.
        const int e = errno;
        ::close(fd);
        // ENOENT means there is no socket file, ECONNREFUSED a file that nobody listens on; both
        // read as a closed box.
        error = (e == ENOENT || e == ECONNREFUSED)
                    ? "no box is open"
                    : "cannot reach the box at " + location.socketPath() + ": " + std::strerror(e);
        return nullptr;
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    // The kernel supplies the listening side's user ID, so it does not depend on anything the peer
    // sends.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        error = "the socket at " + location.socketPath() + " is served by another user";
        return nullptr;
    }
    // From here the client owns fd and its destructor closes it; the failure paths above close it
    // themselves.
    return std::unique_ptr<ControlClient>(new ControlClient(fd));
}

ControlClient::~ControlClient() { ::close(fd_); }

// The next line read counts as the reply, so lines that arrived earlier must have been read before
// this is called.
bool ControlClient::request(const std::string& line, std::string& reply, std::string& error) {
    const std::string out = line + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
        // send() may take part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer into
        // an error return instead of a fatal SIGPIPE.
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Clamped at 0 because readLine() takes a negative timeout as no deadline at all.
        switch (readLine(reply, static_cast<int>(std::max<std::int64_t>(0, left.count())), error)) {
            case Read::Line: return true;
            case Read::Failed: return false;
            case Read::Timeout:
                // readLine() also reports Timeout after a signal. One arriving 2 s into the 5 s
                // leads to another wait of about 3 s, not a failure.
                if (std::chrono::steady_clock::now() < deadline) continue;
                error = "the box did not answer in time";
                return false;
        }
    }
}

// Serves buffered lines before touching the socket: if one recv() brings "OK\nab", this call
// returns "OK" and "ab" waits in pending_ for the rest of its line.
ControlClient::Read ControlClient::readLine(std::string& line, int timeoutMs, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return Read::Line;
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // With a timeout of 0 this returns before poll(), so such a call yields just a line
            // that is already buffered.
            if (left.count() <= 0) return Read::Timeout;
            wait = static_cast<int>(left.count());
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0) {
            // A signal: the caller decides whether to go on.
            if (errno == EINTR) return Read::Timeout;
            error = std::string("cannot wait for the box: ") + std::strerror(errno);
            return Read::Failed;
        }
        // Hang-up and error go on to recv() too, which first delivers data still queued and then
        // reports the end.
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            error = "the box closed the connection";
            return Read::Failed;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace qzline
