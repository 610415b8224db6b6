// SPDX-License-Identifier: Apache-2.0
// The control socket's places: idle, slow and stuck clients give way, and a
// client turned away is told why. The server runs on a clock of the test's own.
#include "ControlServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qzbox::ControlServer;

// Drives a control server by hand, in the test's own thread, against real Unix sockets in a
// temporary folder. Time for the server is now_, which moves only when a test adds to it, so
// limits of seconds or minutes are checked to the millisecond without waiting. A test sends bytes,
// calls serve() so that the server polls, acts and expires clients, then reads what came back.
// After moving the clock a test has to serve again, directly or through a helper, before the
// server can act on the new time.
class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The handler echoes each line after OK, so a reply shows which line reached it; "watch"
        // also marks the session as watching. The clock lambda reads now_ at each call, so a
        // change to it counts at once.
        server_ = ControlServer::listen(
            dir_ / "box.sock",
            [](std::string_view line, qzbox::ClientSession& session) {
                if (line == "watch") session.watching = true;
                return "OK " + std::string(line);
            },
            error, [this] { return now_; });
        ASSERT_NE(server_, nullptr) << error;
    }
    void TearDown() override {
        for (int fd : clients_) ::close(fd);
    }

    // The path and its terminator must fit sun_path, 108 bytes on Linux; the copy relies on short
    // temporary paths.
    static sockaddr_un address(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        return addr;
    }
    // Serves before returning, so the server has already accepted the client, or turned it away,
    // at the current now_. The descriptor is kept for TearDown() to close.
    int connectClient() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = address(dir_ / "box.sock");
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
        clients_.push_back(fd);
        serve();
        return fd;
    }
    static void send(int fd, const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into a failed expectation instead of a
        // SIGPIPE that would end the test program.
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Reads what is there without waiting.
    static void drain(int fd) {
        char buf[65536];
        while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
    // One round of what the control thread does.
    void serve() {
        // Several rounds, since one step can make the next one ready: a connection has to be
        // accepted before its bytes can be read. The 20 ms is real time spent waiting for sockets
        // and does not move now_.
        for (int round = 0; round < 3; ++round) {
            std::vector<pollfd> fds;
            server_->pollFds(fds);
            if (::poll(fds.data(), fds.size(), 20) > 0) server_->service(fds.data(), fds.size());
            server_->expire();
        }
    }
    // What the box sent fd, up to its close: "" when still open and silent.
    static std::string readAll(int fd, bool& closed) {
        std::string got;
        closed = false;
        char buf[256];
        pollfd readable{fd, POLLIN, 0};
        // Silence for 50 ms ends the read with closed still false. Only an orderly end of stream,
        // a recv() of 0, sets it; an error does not.
        while (::poll(&readable, 1, 50) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                closed = n == 0;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    std::string ask(int fd, const std::string& line) { return exchange(fd, line + "\n"); }
    // bytes as they are, and what came back.
    std::string exchange(int fd, const std::string& bytes) {
        send(fd, bytes);
        serve();
        bool closed = false;
        return readAll(fd, closed);
    }

    TempFolder dir_;
    std::int64_t now_ = 1'000'000;
    // Declared after dir_ and now_, so it is destroyed before the folder that holds its socket and
    // the clock that it reads.
    std::unique_ptr<ControlServer> server_;
    std::vector<int> clients_;
};

TEST_F(ControlServerTest, ANewcomerIsToldTheBoxIsBusyUntilAPlaceHasBeenIdleForFiveSeconds) {
    std::vector<int> first;
    for (std::size_t i = 0; i < ControlServer::kMaxClients; ++i) first.push_back(connectClient());
    ASSERT_EQ(server_->clientCount(), 16u);
    // Idle for 4 s, one second short of giving way. first[0] speaks now, so its idle time starts
    // again while the others' runs on.
    now_ += 4'000;
    EXPECT_EQ(ask(first[0], "status"), "OK status\n") << "a client that speaks is not idle";

    const int turnedAway = connectClient();
    bool closed = false;
    EXPECT_EQ(readAll(turnedAway, closed), "ERR the box is busy: 16 clients are connected; try again later\n");
    EXPECT_TRUE(closed);

    now_ += 1'000;  // first[1] to first[15] have now been idle 5 s
    const int newcomer = connectClient();
    EXPECT_EQ(ask(newcomer, "status"), "OK status\n");
    // Still 16: one client left and one came. first[0] has been idle for only 1 s, so it was not a
    // candidate.
    EXPECT_EQ(server_->clientCount(), 16u);
    EXPECT_EQ(readAll(first[1], closed), "");
    EXPECT_TRUE(closed) << "the client idle longest gave its place";
    EXPECT_EQ(readAll(first[0], closed), "");
    EXPECT_FALSE(closed);
}

TEST_F(ControlServerTest, ClientsIdleForAMinuteAreClosed) {
    const int quiet = connectClient();
    const int talking = connectClient();
    EXPECT_EQ(server_->msUntilExpiry(), ControlServer::kIdleMs);
    now_ += ControlServer::kIdleMs - 1;
    // Speaking 1 ms before the limit restarts this client's minute. One millisecond later only the
    // quiet one has reached kIdleMs, and the talking one has kIdleMs - 1 left.
    EXPECT_EQ(ask(talking, "status"), "OK status\n");
    now_ += 1;
    serve();
    bool closed = false;
    readAll(quiet, closed);
    EXPECT_TRUE(closed);
    readAll(talking, closed);
    EXPECT_FALSE(closed);
    EXPECT_EQ(server_->clientCount(), 1u);
    EXPECT_EQ(server_->msUntilExpiry(), ControlServer::kIdleMs - 1);
}

TEST_F(ControlServerTest, ALineUnfinishedFiveSecondsAfterItsFirstByteClosesItsClientWithTheReason) {
    // Every place held by a client trickling a byte every 3 s, never a newline.
    std::vector<int> trickling;
    for (std::size_t i = 0; i < ControlServer::kMaxClients; ++i) {
        trickling.push_back(connectClient());
        send(trickling.back(), "s");
    }
    // Lets the server read the last client's "s" before the clock moves; otherwise that line would
    // seem to start 3 s later than the rest.
    serve();
    now_ += 3'000;
    for (int fd : trickling) send(fd, "t");
    serve();
    bool closed = false;
    const int early = connectClient();
    EXPECT_EQ(readAll(early, closed), std::string(ControlServer::kBusyReply) + "\n") << "every client spoke within 5 s";
    // The lines began 3 s ago and have 5 s in all, so 2 s remain. The second byte did not extend
    // the deadline.
    EXPECT_EQ(server_->msUntilExpiry(), 2'000);

    now_ += 2'000;
    serve();
    for (int fd : trickling) {
        EXPECT_EQ(readAll(fd, closed), "ERR the line was not finished within 5 s of its start\n");
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(server_->clientCount(), 0u);
    EXPECT_EQ(ask(connectClient(), "status"), "OK status\n");
}

TEST_F(ControlServerTest, TheLineDeadlineCountsFromTheUnfinishedLinesFirstByte) {
    const int fd = connectClient();
    send(fd, "sta");
    serve();
    now_ += 4'000;
    // One write ends the first line and starts the second, so the second line's time runs from
    // here, 4 s after "sta".
    EXPECT_EQ(exchange(fd, "tus\nver"), "OK status\n") << "the first line ended in time";
    now_ += 4'999;
    // By now 8999 ms have passed since "sta", so a deadline that was not renewed for the second
    // line would have closed the client already.
    EXPECT_EQ(exchange(fd, "sion"), "") << "the second line started 4999 ms ago";
    now_ += 1;
    serve();
    bool closed = false;
    EXPECT_EQ(readAll(fd, closed), "ERR the line was not finished within 5 s of its start\n");
    EXPECT_TRUE(closed);

    // An over-long line being thrown away is a line too.
    const int longLine = connectClient();
    EXPECT_EQ(exchange(longLine, std::string(ControlServer::kMaxLine + 1, 'x')),
              "ERR the line is longer than 1024 bytes\n");
    // No newline has come since the over-long line began, so it is still unfinished although its
    // error has been sent.
    now_ += ControlServer::kLineMs;
    serve();
    EXPECT_EQ(readAll(longLine, closed), "ERR the line was not finished within 5 s of its start\n");
    EXPECT_TRUE(closed);
}

TEST_F(ControlServerTest, AWatcherThatLeavesItsEventsUnreadForTenSecondsIsDropped) {
    const int stuck = connectClient();
    const int reading = connectClient();
    ASSERT_EQ(ask(stuck, "watch"), "OK watch\n");
    ASSERT_EQ(ask(reading, "watch"), "OK watch\n");
    // With the newline that publish adds, each event is exactly 64 KiB.
    const std::string event(64 * 1024 - 1, 'e');
    const auto publishRound = [&] {
        server_->publish([&](qzbox::ClientSession&) { return event + "\n"; });
        for (int i = 0; i < 2; ++i) {
            // Draining before each serve makes room in the reader's socket, so the server can pass
            // on what it still holds for it. The stuck client is never drained.
            drain(reading);
            serve();
        }
        drain(reading);
    };
    // Far more than the socket's own buffer and the box's backlog hold.
    for (int i = 0; i < 24; ++i) publishRound();
    now_ += ControlServer::kStuckMs - 1;
    publishRound();
    EXPECT_EQ(server_->clientCount(), 2u);
    now_ += 1;
    publishRound();
    EXPECT_EQ(server_->clientCount(), 1u) << "the watcher that reads keeps its place";
    bool closed = false;
    // The bytes already queued for the stuck client come before the end of stream, so it is read
    // until the close shows.
    for (int i = 0; i < 100 && !closed; ++i) readAll(stuck, closed);
    EXPECT_TRUE(closed);
}

// The box removes its socket when it closes, and nothing that took its place.
TEST_F(ControlServerTest, ClosingRemovesOnlyTheSocketItMade) {
    const std::string path = dir_ / "box.sock";
    struct Case {
        const char* what;
        bool kept;
    };
    for (const Case c : {Case{"its own socket", false}, Case{"another socket", true}, Case{"a regular file", true},
                         Case{"a dangling symbolic link", true}, Case{"a FIFO", true}}) {
        SCOPED_TRACE(c.what);
        // The previous case destroyed the server, so each later case starts a new one on the same
        // path.
        if (!server_) SetUp();
        int other = -1;
        const std::string what = c.what;
        // The server still runs while its socket's name is taken away and, below, given to
        // something else.
        if (what != "its own socket") {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
        if (what == "another socket") {
            other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un addr = address(path);
            ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
        } else if (what == "a regular file") {
            std::ofstream(path) << "keep me";
        } else if (what == "a dangling symbolic link") {
            std::filesystem::create_symlink(dir_ / "elsewhere.sock", path);
        } else if (what == "a FIFO") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        struct stat before {};
        // lstat() looks at the link itself; stat() would follow the dangling link and report that
        // nothing is there.
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        server_.reset();
        struct stat after {};
        const bool exists = ::lstat(path.c_str(), &after) == 0;
        EXPECT_EQ(exists, c.kept);
        if (c.kept) {
            ASSERT_TRUE(existed);
            // The same inode and mode show that the object was left alone, not removed and made
            // again.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        if (other >= 0) ::close(other);
        ::unlink(path.c_str());
    }
}

}  // namespace
