// The control socket's places: idle clients give way, and a client turned
// away is told why. The server runs on a clock of the test's own.
#include "ControlServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qzbox::ControlServer;

// Drives a real ControlServer through a Unix socket, with the test acting as both the clients and
// the thread that runs the server. The server takes its time from now_, so idle time grows when a
// test adds to now_, however long the test really takes. Nothing in the fixture serves in the
// background: connectClient and ask each end with serve, and a test that moves the clock sees its
// effect after the next serve.
class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server_ = ControlServer::listen(
            dir_ / "box.sock",
            [](std::string_view line, qzbox::ClientSession&) { return "OK " + std::string(line); },
            error, [this] { return now_; });
        ASSERT_NE(server_, nullptr) << error;
    }
    void TearDown() override {
        for (int fd : clients_) ::close(fd);
    }

    int connectClient() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir_ / "box.sock";
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
        clients_.push_back(fd);
        serve();
        return fd;
    }
    // One round of what the control thread does.
    void serve() {
        // The descriptor list is built anew in each round, because service and expire may have
        // changed the set of clients. expire runs even when poll times out after 20 ms, so silent
        // clients still lose their places.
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
        while (::poll(&readable, 1, 50) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                // A recv of 0 is an orderly close by the server; an error also ends the loop but
                // leaves closed false.
                closed = n == 0;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    std::string ask(int fd, const std::string& line) {
        const std::string out = line + "\n";
        EXPECT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
        serve();
        bool closed = false;
        return readAll(fd, closed);
    }

    TempFolder dir_;
    std::int64_t now_ = 1'000'000;
    // Declared after now_, so it is destroyed first: its clock reads now_ through this.
    std::unique_ptr<ControlServer> server_;
    std::vector<int> clients_;
};

TEST_F(ControlServerTest, ANewcomerIsToldTheBoxIsBusyUntilAPlaceHasBeenIdleForFiveSeconds) {
    std::vector<int> first;
    for (std::size_t i = 0; i < ControlServer::kMaxClients; ++i) first.push_back(connectClient());
    ASSERT_EQ(server_->clientCount(), 16u);
    now_ += 4'000;
    // This resets first[0]'s idle time at 4 s. The refused newcomer then finds the other 15 idle
    // for 4 s, and one second later they reach 5 s while first[0] stands at 1 s, so first[1] gives
    // way.
    EXPECT_EQ(ask(first[0], "status"), "OK status\n") << "a client that speaks is not idle";

    const int turnedAway = connectClient();
    bool closed = false;
    EXPECT_EQ(readAll(turnedAway, closed),
              "ERR the box is busy: 16 clients are connected; try again later\n");
    EXPECT_TRUE(closed);

    now_ += 1'000;  // first[1] to first[15] have now been idle 5 s
    const int newcomer = connectClient();
    EXPECT_EQ(ask(newcomer, "status"), "OK status\n");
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
    EXPECT_EQ(ask(talking, "status"), "OK status\n");
    // quiet has now been idle for exactly kIdleMs, which is enough to close it. talking spoke 1 ms
    // ago, hence the kIdleMs - 1 left at the end.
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

}  // namespace
