// SPDX-License-Identifier: Apache-2.0
#include "ControlServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace qzbox {
namespace {

// A client that does not read its replies stops being read from, so a flood
// cannot grow the box's memory.
constexpr std::size_t kMaxPendingOut = 16 * 1024;
// The most that one readFrom takes, so in service a client with much to send gets one chunk per
// round and the others have their turn.
constexpr std::size_t kReadChunk = 4096;

// The steady clock does not jump when the system's time is set, so such a change cannot expire
// clients or keep them.
std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Makes a non-blocking socket that only its owner may open. On failure it returns null with the
// reason in error, and the descriptor is closed.
std::unique_ptr<ControlServer> ControlServer::listen(const std::string& path, Handler handler, std::string& error,
                                                     Clock clock) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its ending zero as well: where sun_path has 108 bytes, 107
    // characters fit and 108 do not.
    if (path.size() >= sizeof(addr.sun_path)) {
        error = "the socket path " + path + " is too long";
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot create the control socket: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // bind fails on a path that exists, so a socket left behind is removed first; any other kind
    // of file is kept and makes bind fail. A live socket looks the same as a stale one here, so
    // the caller must be the only box using this path.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        ::unlink(path.c_str());
    }
    // The mode is set before listen, and nobody can connect until then, so no client gets in under
    // wider permissions.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 8) != 0) {
        error = "cannot serve the control socket " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!clock) clock = steadyMs;
    std::unique_ptr<ControlServer> server(new ControlServer(fd, path, std::move(handler), std::move(clock)));
    // Remembers which file was made, so that the destructor removes this socket and not one that
    // later took its path.
    struct stat made {};
    if (::lstat(path.c_str(), &made) == 0) {
        server->dev_ = made.st_dev;
        server->ino_ = made.st_ino;
    }
    return server;
}

ControlServer::ControlServer(int fd, std::string path, Handler handler, Clock clock)
    : listenFd_(fd), path_(std::move(path)), handler_(std::move(handler)), clock_(std::move(clock)) {}

ControlServer::~ControlServer() {
    for (auto& c : clients_) ::close(c.fd);
    ::close(listenFd_);
    // Someone may have put another socket (another box's) or a file there since.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == dev_ && now.st_ino == ino_) {
        ::unlink(path_.c_str());
    }
}

// The listening socket must come first, since service takes entry 0 for it.
void ControlServer::pollFds(std::vector<pollfd>& fds) const {
    fds.push_back({listenFd_, POLLIN, 0});
    for (const auto& c : clients_) {
        short events = 0;
        // A client with too much unsent output is not polled for reading, but still for writing,
        // so it is read again once it has drained.
        if (c.out.size() < kMaxPendingOut) events |= POLLIN;
        if (!c.out.empty()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
    }
}

// Expects the array that pollFds filled, after poll has set revents.
void ControlServer::service(const pollfd* fds, std::size_t count) {
    if (count == 0) return;
    // Clients are matched by descriptor: the list may change while serving.
    std::vector<int> drop;
    for (std::size_t i = 1; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        for (auto& c : clients_) {
            if (c.fd != fds[i].fd) continue;
            bool keep = true;
            if (fds[i].revents & POLLOUT) keep = flush(c);
            // Hang-ups and errors are also sent through readFrom, where recv tells whether the
            // connection is over. A failed flush skips the read.
            if (keep && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) keep = readFrom(c);
            // Closed only after the loop, as erasing from clients_ here would upset the iteration.
            if (!keep) drop.push_back(c.fd);
            break;
        }
    }
    closeClients(drop);
    // Accepting comes last: a new client may get the number of a descriptor just closed, and must
    // not be matched with the old one's events.
    if (fds[0].revents & POLLIN) accept();
}

void ControlServer::closeClients(const std::vector<int>& fds) {
    for (int fd : fds) {
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (it->fd == fd) {
                ::close(fd);
                clients_.erase(it);
                break;
            }
        }
    }
}

void ControlServer::accept() {
    // Takes every waiting connection, until accept4 fails because none is left or for another
    // reason.
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof(cred);
        // The kernel names the peer's user, so the client cannot claim another. If the lookup
        // fails, the connection is refused.
        const bool sameUser = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
        if (!sameUser) {
            ::close(fd);
            continue;
        }
        if (clients_.size() >= kMaxClients && !makeRoom()) {
            turnAway(fd);
            continue;
        }
        Client client;
        client.fd = fd;
        client.lastHeard = clock_();
        clients_.push_back(std::move(client));
    }
}

bool ControlServer::makeRoom() {
    reapHungUp();
    if (clients_.size() < kMaxClients) return true;
    // A watching client is listening, not idle.
    const auto idlest = std::min_element(clients_.begin(), clients_.end(), [](const Client& a, const Client& b) {
        if (a.session.subscribed() != b.session.subscribed()) return !a.session.subscribed();
        return a.lastHeard < b.lastHeard;
    });
    // Unsubscribed clients sort first, so a subscribed one is found here only when all are
    // subscribed. Then, or when the idlest was heard from less than kYieldMs ago, nobody gives
    // way.
    if (idlest->session.subscribed() || clock_() - idlest->lastHeard < kYieldMs) return false;
    ::close(idlest->fd);
    clients_.erase(idlest);
    return true;
}

// One line the newcomer can read before the close, rather than a silent hang-up.
void ControlServer::turnAway(int fd) {
    std::string reply(kBusyReply);
    reply += '\n';
    [[maybe_unused]] const ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(fd);
}

void ControlServer::publish(const Publisher& publisher) {
    std::vector<int> drop;
    for (auto& c : clients_) {
        // A client that is too far behind is passed over without calling the publisher, so its
        // cursors stay put and it can catch up later.
        if (!c.session.subscribed() || c.out.size() >= kMaxPendingOut) continue;
        c.out += publisher(c.session);
        if (!flush(c)) drop.push_back(c.fd);
    }
    closeClients(drop);
}

bool ControlServer::anySubscribed() const {
    return std::any_of(clients_.begin(), clients_.end(), [](const Client& c) { return c.session.subscribed(); });
}

bool ControlServer::anyLevels() const {
    return std::any_of(clients_.begin(), clients_.end(), [](const Client& c) { return c.session.levels; });
}

// Closes clients past one of three limits: silent too long without a subscription, a line left
// unfinished, or output left unsent. A start time of -1 means that limit is not running.
void ControlServer::expire() {
    const std::int64_t now = clock_();
    for (auto it = clients_.begin(); it != clients_.end();) {
        const bool idle = now - it->lastHeard >= kIdleMs && !it->session.subscribed();
        const bool slow = it->lineStarted >= 0 && now - it->lineStarted >= kLineMs;
        const bool stuck = it->waitingSince >= 0 && now - it->waitingSince >= kStuckMs;
        // A stuck client is not reading, so only one that is merely slow is told why. The flush
        // result does not matter, as the close follows anyway.
        if (slow && !stuck) {
            it->out += "ERR the line was not finished within " + std::to_string(kLineMs / 1000) + " s of its start\n";
            flush(*it);
        }
        if (idle || slow || stuck) {
            ::close(it->fd);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

// Gives the wait until expire next has work, or -1 when no limit is running, which poll takes as
// no timeout.
std::int64_t ControlServer::msUntilExpiry() const {
    std::int64_t first = -1;
    const auto consider = [&first](std::int64_t at) {
        if (first < 0 || at < first) first = at;
    };
    for (const auto& c : clients_) {
        if (!c.session.subscribed()) consider(c.lastHeard + kIdleMs);
        if (c.lineStarted >= 0) consider(c.lineStarted + kLineMs);
        if (c.waitingSince >= 0) consider(c.waitingSince + kStuckMs);
    }
    if (first < 0) return -1;
    // A limit already past gives 0, since a negative result would mean waiting without end.
    return std::max<std::int64_t>(0, first - clock_());
}

// Clients that connect, write and hang up in a burst would otherwise hold
// every place until the next poll; their complete lines still run.
void ControlServer::reapHungUp() {
    std::vector<pollfd> fds;
    for (const auto& c : clients_) fds.push_back({c.fd, POLLRDHUP, 0});
    // The zero timeout only looks at the present state, so making room does not wait.
    if (::poll(fds.data(), fds.size(), 0) <= 0) return;
    for (const auto& p : fds) {
        if (!(p.revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (it->fd != p.fd) continue;
            // The peer has hung up, so recv hands over what is left and then returns 0, which ends
            // the loop. Too much waiting output ends it earlier, and the client is then kept.
            bool open = true;
            while (open && it->out.size() < kMaxPendingOut) open = readFrom(*it);
            if (!open) {
                ::close(it->fd);
                clients_.erase(it);
            }
            break;
        }
    }
}

// Takes one chunk, answers each line that it completes and keeps the rest in client.in for the
// next read. False means the caller must close the client.
bool ControlServer::readFrom(Client& client) {
    char buf[kReadChunk];
    const ssize_t n = ::recv(client.fd, buf, sizeof(buf), 0);
    if (n == 0) return false;  // a line cut short by the disconnect is never run
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    client.lastHeard = clock_();

    std::string_view data(buf, static_cast<std::size_t>(n));
    bool ended = false;  // some line ended in what was read
    while (!data.empty()) {
        const auto nl = data.find('\n');
        const auto piece = data.substr(0, nl);
        // The rest of an overlong line is thrown away up to its newline, so that its tail is not
        // run as a command.
        if (client.discarding) {
            if (nl != std::string_view::npos) client.discarding = false;
        } else if (client.in.size() + piece.size() > kMaxLine) {
            client.in.clear();
            client.out += "ERR the line is longer than " + std::to_string(kMaxLine) + " bytes\n";
            // If the newline is already in this chunk, the overlong line is over and the next one
            // is read as usual.
            client.discarding = nl == std::string_view::npos;
        } else {
            client.in.append(piece);
            if (nl != std::string_view::npos) {
                std::string line = std::move(client.in);
                client.in.clear();
                answer(client, line);
            }
        }
        if (nl == std::string_view::npos) break;
        ended = true;
        data.remove_prefix(nl + 1);
    }
    if (client.in.empty() && !client.discarding) {
        client.lineStarted = -1;
    } else if (ended || client.lineStarted < 0) {
        client.lineStarted = client.lastHeard;
    }
    return flush(client);
}

void ControlServer::answer(Client& client, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string reply = handler_(line, client.session);
    // One command gets exactly one reply line; a line break inside it would look like a second
    // reply.
    for (char& ch : reply) {
        if (ch == '\n' || ch == '\r') ch = ' ';
    }
    client.out += reply;
    client.out += '\n';
}

bool ControlServer::flush(Client& client) {
    bool open = true;
    while (!client.out.empty()) {
        // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE, which by default
        // ends the process.
        const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            open = errno == EAGAIN || errno == EINTR;
            break;
        }
        client.out.erase(0, static_cast<std::size_t>(n));
    }
    // Marks since when output has been waiting. Only an empty queue clears it, so sending a part
    // does not restart the kStuckMs limit.
    if (client.out.empty()) {
        client.waitingSince = -1;
    } else if (client.waitingSince < 0) {
        client.waitingSince = clock_();
    }
    return open;
}

}  // namespace qzbox
