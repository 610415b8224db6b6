// SPDX-License-Identifier: Apache-2.0
#pragma once
// The box's side of the control socket: a listening Unix socket and its
// clients, framed as lines of at most kMaxLine bytes. It never blocks: the
// owner polls the descriptors it lists and hands back what poll() saw, and
// calls expire() by msUntilExpiry() so that idle, slow and stuck clients give
// way.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox {

// What one connection has asked for beyond single replies.
struct ClientSession {
    bool watching = false;     // events are pushed to it
    std::uint64_t cursor = 0;  // where its reading of the event log stands
    bool levels = false;       // levels and spectra are pushed to it
    std::uint64_t levelCursor = 0;
    bool states = false;            // the state is pushed to it when it changes
    std::string stateSent;          // the lines' part of the state it was sent last
    std::int64_t stateSentMs = -1;  // when, on a monotonic clock
    bool subscribed() const { return watching || levels || states; }
};

class ControlServer final {
public:
    // Answers one command line (without its newline) with one reply line.
    using Handler = std::function<std::string(std::string_view line, ClientSession& session)>;
    // The lines (each ending in a newline) that a subscribed session has not
    // seen yet; moves its cursors.
    using Publisher = std::function<std::string(ClientSession& session)>;

    // Milliseconds of a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::size_t kMaxClients = 16;
    static constexpr std::size_t kMaxLine = 1024;
    // A client that sends nothing this long is closed.
    static constexpr std::int64_t kIdleMs = 60'000;
    // With every place taken, a newcomer takes the place of the client idle
    // longest if it has been idle this long; otherwise it is told the box is busy.
    static constexpr std::int64_t kYieldMs = 5'000;
    // A line must end this long after its first byte: a client trickling a
    // line without its newline holds a place it does not use.
    static constexpr std::int64_t kLineMs = 5'000;
    // A client that leaves this long unread what the box has for it (the
    // socket's own buffer full, and more waiting here) is closed, watching or not.
    static constexpr std::int64_t kStuckMs = 10'000;
    static constexpr std::string_view kBusyReply = "ERR the box is busy: 16 clients are connected; try again later";

    // Binds path (mode 0600), removing a stale socket there first; the caller
    // holds the box's lock, so nobody else serves it. Null and error on failure.
    static std::unique_ptr<ControlServer> listen(const std::string& path, Handler handler, std::string& error,
                                                 Clock clock = {});
    // Closes every connection and removes the socket, if what sits at the
    // path is still the one it made.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Appends the descriptors to poll and what to poll them for.
    void pollFds(std::vector<pollfd>& fds) const;
    // Serves what poll() reported for the descriptors pollFds appended.
    void service(const pollfd* fds, std::size_t count);
    // Closes the clients idle for kIdleMs (a watching client is never idle),
    // those with a line unfinished for kLineMs (told why) and those that left
    // their output unread for kStuckMs.
    void expire();
    // Sends each subscribed client what publisher has for it; one that does
    // not read is skipped until it does, and learns what it lost.
    void publish(const Publisher& publisher);
    bool anySubscribed() const;
    bool anyLevels() const;
    // When expire() next has work: -1 for never.
    std::int64_t msUntilExpiry() const;
    std::size_t clientCount() const { return clients_.size(); }

private:
    struct Client {
        int fd = -1;
        std::string in;
        std::string out;
        bool discarding = false;  // inside an over-long line, until its newline
        std::int64_t lastHeard = 0;
        std::int64_t lineStarted = -1;   // the unfinished line's first byte, or -1
        std::int64_t waitingSince = -1;  // out not emptied since, or -1
        ClientSession session;
    };

    ControlServer(int fd, std::string path, Handler handler, Clock clock);
    bool makeRoom();
    void closeClients(const std::vector<int>& fds);
    void turnAway(int fd);
    void accept();
    void reapHungUp();
    bool readFrom(Client& client);  // false: drop the client
    bool flush(Client& client);     // false: drop the client
    void answer(Client& client, std::string_view line);

    int listenFd_;
    std::string path_;
    dev_t dev_ = 0;  // the socket file made, as bound
    ino_t ino_ = 0;
    Handler handler_;
    Clock clock_;
    std::vector<Client> clients_;
};

}  // namespace qzbox
