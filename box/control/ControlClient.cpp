// SPDX-License-Identifier: Apache-2.0
#include "ControlClient.h"

#include "SocketLocation.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace qzbox {
namespace {

using Clock = std::chrono::steady_clock;

// Rounded up: a wait rounded down ends just before its deadline, and the
// caller then spins on poll(…, 0) for the fraction left.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already passed gives 0, which polls without waiting; a negative number would make
    // poll wait for ever.
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// A listener whose queue is full (a stopped box) makes a Unix socket's
// connect wait, or fail with EAGAIN when it may not: try again until the
// deadline. Answers the connected descriptor, or -1 with errno's word in e.
int connectBefore(const sockaddr_un& addr, Clock::time_point deadline, int& e) {
    for (;;) {
        // Each attempt gets a fresh non-blocking socket, so connect itself cannot outlast the
        // deadline.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            e = errno;
            return -1;
        }
        int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        e = r == 0 ? 0 : errno;
        // The connection is still being made: the socket turns writable when it has succeeded or
        // failed, and SO_ERROR then says which.
        if (e == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            r = ::poll(&p, 1, msLeft(deadline));
            socklen_t len = sizeof(e);
            // A wait that ran out or was interrupted counts as EAGAIN, so the test below decides
            // by the deadline whether to try again.
            if (r <= 0) {
                e = EAGAIN;
            } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) {
                e = errno;
            }
        }
        if (e == 0) return fd;
        ::close(fd);
        // Only a full queue or a signal is worth another try; other errors, such as a missing
        // socket file, end the loop at once.
        if ((e != EAGAIN && e != EINTR) || Clock::now() >= deadline) return -1;
        ::poll(nullptr, 0, std::min(20, msLeft(deadline)));
    }
}

}  // namespace

std::unique_ptr<ControlClient> ControlClient::connect(const qzbox::SocketLocation& location, std::string& error) {
    const std::string& path = location.socketPath();
    const std::string noBox = "no box is open at " + path;
    std::string folderError;
    if (!location.checkFolder(folderError)) {
        // A missing folder only means that no box was ever opened here.
        error = folderError.find("does not exist") != std::string::npos ? noBox : folderError;
        return nullptr;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int e = 0;
    const int fd = connectBefore(addr, Clock::now() + std::chrono::milliseconds(kDeadlineMs), e);
    if (fd < 0) {
        // ENOENT: there is no socket file. ECONNREFUSED: the file is there but nobody listens on
        // it.
        if (e == ENOENT || e == ECONNREFUSED) {
            error = noBox;
        } else if (e == EAGAIN || e == EINTR) {
            error = "no box answers at " + path;
        } else {
            error = "cannot reach the box at " + path + ": " + std::strerror(e);
        }
        return nullptr;
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    // The kernel vouches for the peer's user id, so a socket served by another user is turned away
    // before any command is sent to it.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        error = "the socket at " + path + " is served by another user";
        return nullptr;
    }
    // The constructor is private, which rules out make_unique. From here on the client owns fd and
    // its destructor closes it.
    return std::unique_ptr<ControlClient>(new ControlClient(fd, path));
}

ControlClient::~ControlClient() { ::close(fd_); }

bool ControlClient::request(const std::string& line, std::string& reply, std::string& error) {
    // One deadline covers both sending the line and waiting for its reply.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    const std::string out = line + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
        // send may take only part of the line, so the loop goes on from sent. MSG_NOSIGNAL makes a
        // closed connection an error here instead of a SIGPIPE that ends the process.
        const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, msLeft(deadline)) > 0) continue;
            error = heard_ ? "the box did not answer in time" : "no box answers at " + path_;
            return false;
        }
        // A box that turned the connection away said why before closing it.
        std::string ignored;
        // A timeout of 0 takes only what has already arrived. A line found here is handed back as
        // the reply, so the caller sees the box's reason.
        if (readLine(reply, 0, ignored) == Read::Line) return true;
        error = "the box closed the connection";
        return false;
    }
    for (;;) {
        switch (readLine(reply, msLeft(deadline), error)) {
        case Read::Line: return true;
        case Read::Failed: return false;
        case Read::Timeout:
            // readLine also answers Timeout after a signal, so the clock decides whether the wait
            // is really over.
            if (Clock::now() < deadline) continue;
            error = heard_ ? "the box did not answer in time" : "no box answers at " + path_;
            return false;
        }
    }
}

ControlClient::Read ControlClient::readLine(std::string& line, int timeoutMs, std::string& error) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return Read::Line;
        }
        // Only what is there: a read that finds nothing says so, one call
        // where a poll would take two.
        pollfd p{fd_, POLLIN, 0};
        const int ready = timeoutMs == 0 ? 1 : ::poll(&p, 1, timeoutMs < 0 ? -1 : msLeft(deadline));
        if (ready < 0) {
            // A signal: the caller decides whether to go on.
            if (errno == EINTR) return Read::Timeout;
            error = std::string("cannot wait for the box: ") + std::strerror(errno);
            return Read::Failed;
        }
        if (ready == 0) {
            if (timeoutMs >= 0 && Clock::now() >= deadline) return Read::Timeout;
            continue;
        }
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN && timeoutMs == 0) return Read::Timeout;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            error = "the box closed the connection";
            return Read::Failed;
        }
        heard_ = true;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace qzbox
