// SPDX-License-Identifier: Apache-2.0
// The control socket as a client sees it: its place and modes, line framing,
// bad bytes, floods and clients that vanish mid-line.
#include "BoxFixture.h"

#include "SocketLocation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The limit leaves out the newline: 1024 bytes and a newline still reach the command parser, while
// 1025 are refused as too long. The framing cases test both sides.
constexpr std::size_t kMaxLine = 1024;

// A blocking socket client that owns its descriptor, so it cannot be copied: two owners would
// close the same number twice. Failures come back as values, not assertions, because some tests
// expect them.
class Client final {
public:
    explicit Client(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // copy() writes no terminator. The zeroed address and the byte held back from the length
        // supply it.
        path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        // On a Unix socket, connect can succeed as soon as the connection is queued, before the
        // box has accepted it. True here therefore does not mean that the box will serve this
        // client; only a reply shows that.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    // May be called again: the descriptor becomes -1, so the destructor does not close a number
    // that has since been given to something else.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& bytes) {
        // Without MSG_NOSIGNAL, writing to a connection the box has closed would raise SIGPIPE and
        // end the whole test process. Here it gives false, as a partial write does.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // One reply line, or "(none)" when none comes within two seconds.
    std::string line() {
        // One deadline covers the whole line, so bytes that trickle in do not extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            // Buffered bytes are searched before polling, because one recv may bring several lines
            // and the later ones would otherwise wait for data that never comes.
            if (const auto nl = in_.find('\n'); nl != std::string::npos) {
                std::string l = in_.substr(0, nl);
                in_.erase(0, nl + 1);
                return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd p{fd_, POLLIN, 0};
            // On a timeout, an unfinished line stays in in_ and the next call goes on from it.
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "(none)";
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
            // End of stream and a receive error, such as a reset, both count as closed.
            if (n <= 0) return "(closed)";
            in_.append(buf, static_cast<std::size_t>(n));
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
    bool connected_ = false;
    std::string in_;
};

}  // namespace

using ControlSocket = BoxTest;

TEST_F(ControlSocket, ExistsOnlyWhileTheBoxIsOpenAndOnlyForItsUser) {
    struct stat st {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir_.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    char path[256];
    ASSERT_NE(QzBox_SocketPath(path, sizeof(path)), 0);
    EXPECT_EQ(path, socketPath());
    // Four bytes cannot hold the path, and the call reports that with 0.
    EXPECT_EQ(QzBox_SocketPath(path, 4), 0);

    ASSERT_NE(Qz_ReleaseCard(), 0);
    EXPECT_FALSE(Client(socketPath()).connected());
    EXPECT_NE(::lstat(socketPath().c_str(), &st), 0);
    EXPECT_EQ(QzBox_SocketPath(path, sizeof(path)), 0);
}

// Another user is turned away by the folder's mode and, should the modes be
// loosened, by the box itself, which checks each peer's user.
TEST_F(ControlSocket, AnotherUserIsRefusedEvenWhenTheModesWouldLetItIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // The order matters: the first pass needs the modes as the box made them, and the second
    // loosens them for the rest of the test. The folder's mode is put back only after the loop.
    for (const bool loosened : {false, true}) {
        SCOPED_TRACE(loosened ? "folder 0711, socket 0666" : "as the box made them");
        if (loosened) {
            ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
            ASSERT_EQ(::chmod(socketPath().c_str(), 0666), 0);
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on each path, so it never runs the fixture's teardown or
        // the test runner's exit code on its copy of the parent's state. The group is changed
        // before the user, since the right to change it goes with root. Status 9 means the change
        // of user failed.
        if (child == 0) {
            // 0: could not connect; 1: connected, and the box closed it unanswered;
            // 2: the box answered.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
            Client c(socketPath());
            if (!c.connected()) ::_exit(0);
            // The result is ignored because the box may already have closed the connection; line()
            // then tells a closed connection from an answered one.
            c.send("unplug 2\n");
            ::_exit(c.line() == "(closed)" ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), loosened ? 1 : 0);
        EXPECT_NE(command("status").find("line 2 plugged"), std::string::npos);
    }
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
}

TEST_F(ControlSocket, FramesLinesAndRefusesBadOnesWithoutChangingAnything) {
    struct Case {
        // Each string is sent by its own call, so a case can cut a line anywhere. In the split
        // overlong case, 700 bytes are followed by 325 more and "offhook 1"; everything up to the
        // newline belongs to the refused line, so that command must not run, yet the status after
        // it must.
        std::vector<std::string> writes;
        std::vector<std::string> replyPrefixes;
    };
    const std::string longLine(kMaxLine + 1, 'a');
    // clang-format off
    const std::vector<Case> cases = {
        {{"status\n"}, {"OK line 1"}},
        {{"status\r\n"}, {"OK line 1"}},
        {{"sta", "tus\n"}, {"OK line 1"}},
        {{"bogus\n"}, {"ERR unknown command"}},
        {{"offhook 1 now\n"}, {"ERR too many arguments"}},
        {{"plug 9\n"}, {"ERR the line must be 1 or 2"}},
        {{"plug \xff\xfe 1\n"}, {"ERR the command is not valid UTF-8"}},
        {{std::string("plug 1\0x", 8) + "\n"}, {"ERR the command holds a control character"}},
        {{longLine + "\nstatus\n"}, {"ERR the line is longer than 1024 bytes", "OK line 1"}},
        {{longLine.substr(0, 700), longLine.substr(700) + "offhook 1", "\nstatus\n"},
         {"ERR the line is longer than 1024 bytes", "OK line 1"}},
        {{std::string(kMaxLine, 'b') + "\n"}, {"ERR unknown command"}},
        {{"\n\nstatus\n"}, {"ERR empty command", "ERR empty command", "OK line 1"}},
    };
    // clang-format on
    const std::string before = command("status");
    for (const auto& c : cases) {
        SCOPED_TRACE("first write: " + c.writes.front().substr(0, 40));
        Client client(socketPath());
        ASSERT_TRUE(client.connected());
        for (const auto& w : c.writes) {
            ASSERT_TRUE(client.send(w));
            std::this_thread::yield();
        }
        for (const auto& prefix : c.replyPrefixes) {
            // rfind with position 0 tests only the start of the string, so it serves as a "starts
            // with" check.
            const std::string reply = client.line();
            EXPECT_EQ(reply.rfind(prefix, 0), 0u) << reply;
        }
        // Compared after each case, so a bad line that took effect is reported under the case that
        // sent it.
        EXPECT_EQ(command("status"), before);
    }
}

TEST_F(ControlSocket, SurvivesAFloodAndClientsThatVanishMidLine) {
    // A client that sends without reading its replies stalls only itself.
    Client flooder(socketPath());
    ASSERT_TRUE(flooder.connected());
    ::fcntl(flooder.fd(), F_SETFL, O_NONBLOCK);
    std::string burst;
    // The three lines take 10, 9 and 6 bytes, so a burst is 25,000 bytes.
    for (int i = 0; i < 1000; ++i) burst += "offhook 1\nonhook 1\nbogus\n";
    std::size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        // Each send begins at the start of the burst, even after a partial one, so later lines may
        // be cut and joined. Only the first replies can be foretold, and the end of the test
        // checks just those three.
        const ssize_t n = ::send(flooder.fd(), burst.data(), burst.size(), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        // A negative result usually means that the socket's buffer is full; the pause keeps the
        // loop from spinning until the second is up.
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(sent, burst.size());

    for (int i = 0; i < 50; ++i) {
        Client quitter(socketPath());
        ASSERT_TRUE(quitter.connected());
        ASSERT_TRUE(quitter.send("unplug 2"));  // no newline: never run
    }
    Client reader(socketPath());
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(reader.send("status\n"));
    const std::string reply = reader.line();
    EXPECT_EQ(reply.rfind("OK line 1", 0), 0u) << reply;
    // None of the fifty unfinished "unplug 2" lines was taken as a command when its connection
    // closed.
    EXPECT_NE(reply.find("line 2 plugged"), std::string::npos) << reply;

    // The flooder's own replies still come, in order.
    ::fcntl(flooder.fd(), F_SETFL, 0);
    EXPECT_EQ(flooder.line(), "OK");
    EXPECT_EQ(flooder.line(), "OK");
    EXPECT_EQ(flooder.line().rfind("ERR unknown command", 0), 0u);
}

TEST_F(ControlSocket, ServesSeveralClientsAndTurnsAwayTheExcess) {
    std::vector<std::unique_ptr<Client>> clients;
    // All 24 stay open while they are counted, so no place is freed for a later one.
    for (int i = 0; i < 24; ++i) clients.push_back(std::make_unique<Client>(socketPath()));
    int served = 0;
    for (auto& c : clients) {
        if (!c->connected()) continue;
        // A client turned away shows up as a failed send or as "(closed)" instead of a reply. Both
        // leave the count alone.
        if (c->send("status\n") && c->line().rfind("OK", 0) == 0) ++served;
    }
    EXPECT_EQ(served, 16);
    clients.clear();
    Client late(socketPath());
    ASSERT_TRUE(late.send("status\n"));
    EXPECT_EQ(late.line().rfind("OK", 0), 0u) << "closed connections free their places";
}

// Where the socket goes, and which folders the box refuses to use.
TEST_F(ClosedBoxTest, RefusesAFolderThatIsNotPrivate) {
    struct Case {
        const char* what;
        // Run just before its own case opens the box, so each folder is made only when needed.
        std::function<std::string()> prepare;  // returns the socket path to use
        bool opens;
    };
    // mkdir's mode is cut down by the process's umask, so the chmod that follows sets the exact
    // mode the case is about.
    const auto folder = [&](const char* name, mode_t mode) {
        const std::string f = dir_ / name;
        ::mkdir(f.c_str(), mode);
        ::chmod(f.c_str(), mode);
        return f + "/box.sock";
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a private folder", [&] { return folder("ok", 0700); }, true},
        {"a missing folder is created", [&] { return dir_ / "fresh/box.sock"; }, true},
        {"group may enter", [&] { return folder("g", 0750); }, false},
        {"everyone may write", [&] { return folder("w", 0777); }, false},
        {"a symbolic link to a private folder",
         [&] {
             // The target would be accepted by itself, which leaves the link as the only ground
             // for refusal.
             folder("target", 0700);
             ::symlink((dir_ / "target").c_str(), (dir_ / "link").c_str());
             return dir_ / "link/box.sock";
         },
         false},
        {"the parent is missing", [&] { return dir_ / "a/b/box.sock"; }, false},
        {"the path is too long for a socket", [&] { return dir_ / (std::string(120, 'x') + ".sock"); },
         false},
        {"a plain file sits at the socket path",
         [&] {
             const std::string p = folder("file", 0700);
             ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600));
             return p;
         },
         false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("REVAVADUDO_SOCKET", c.prepare().c_str(), 1);
        EXPECT_EQ(Qz_InitialCard(0, 0, 0) != 0, c.opens);
        // Called whether or not the box opened, so an open box does not carry over into the next
        // case.
        Qz_ReleaseCard();
    }
    if (::geteuid() == 0) {
        SCOPED_TRACE("a folder of another user");
        const std::string p = folder("other", 0700);
        // The mode stays 0700, as in the accepted case; only the owner differs. Giving a folder
        // away needs root, hence the condition.
        ASSERT_EQ(::chown((dir_ / "other").c_str(), 65534, 65534), 0);
        ::setenv("REVAVADUDO_SOCKET", p.c_str(), 1);
        EXPECT_EQ(Qz_InitialCard(0, 0, 0), 0);
    }
}

TEST(SocketLocation, FollowsTheEnvironment) {
    struct Case {
        // A null pointer leaves the variable unset, while "" sets it to nothing. Both must fall
        // through to the next choice, and a relative runtime folder is passed over as well.
        const char* socket;
        const char* runtime;
        std::string expected;
    };
    const std::string perUser = "/tmp/revavadudo-" + std::to_string(::geteuid()) + "/box.sock";
    // clang-format off
    const std::vector<Case> cases = {
        {"/x/y.sock", "/run/user/7", "/x/y.sock"},
        {nullptr, "/run/user/7", "/run/user/7/revavadudo/box.sock"},
        {"", "/run/user/7", "/run/user/7/revavadudo/box.sock"},
        {nullptr, nullptr, perUser},
        {nullptr, "relative/dir", perUser},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        c.socket ? ::setenv("REVAVADUDO_SOCKET", c.socket, 1) : ::unsetenv("REVAVADUDO_SOCKET");
        c.runtime ? ::setenv("XDG_RUNTIME_DIR", c.runtime, 1) : ::unsetenv("XDG_RUNTIME_DIR");
        const auto where = qzbox::SocketLocation::fromEnvironment();
        EXPECT_EQ(where.socketPath(), c.expected);
        EXPECT_EQ(where.lockPath(), c.expected + ".lock");
    }
    ::unsetenv("REVAVADUDO_SOCKET");
    ::unsetenv("XDG_RUNTIME_DIR");
}

// A watching client is sent each event as it happens, stamped with box time.
TEST_F(ControlSocket, AWatchingClientHearsEveryEventInOrder) {
    EXPECT_EQ(command("watch"), "ERR events are sent over the socket only");
    Client c(socketPath());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send("watch\n"));
    ASSERT_EQ(c.line(), "OK watching");
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    ASSERT_EQ(command("call 1 bell202 1 03151230 13800138000 张 三"), "OK");
    advance(6000);
    ASSERT_EQ(command("offhook 2"), "OK");
    std::vector<std::string> got;
    // Reads on past the six events checked below, until a seventh comes or two seconds pass in
    // silence.
    for (std::string l; got.size() < 7 && (l = c.line()) != "(none)";) got.push_back(l);
    // clang-format off
    const std::vector<std::string> expected = {
        "EVENT 0 1 ring-on",
        "EVENT 1000 1 ring-off",
        "EVENT 1500 1 cid-sent \"bell202\t13800138000\t张 三\"",
        // FSK takes about half a second; its end and decoding follow.
    };
    // clang-format on
    ASSERT_GE(got.size(), 6u);
    // These three times follow from the ring alone and are compared exactly. The message starts at
    // 1500 and takes about 680 ms, so its end near 2180 is matched only by the leading "21".
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), expected);
    // Bell 202 sends the message in about 680 ms; it is decoded at the block's end.
    EXPECT_EQ(got[3].rfind("EVENT 21", 0), 0u) << got[3];
    EXPECT_NE(got[3].find(" 1 cid-done"), std::string::npos) << got[3];
    EXPECT_NE(got[4].find(" 1 cid-decoded \"03-15 12:30\t13800138000\t张 三\""), std::string::npos) << got[4];
    EXPECT_EQ(got[5], "EVENT 6000 2 hook-off");

    ASSERT_TRUE(c.send("unwatch\n"));
    ASSERT_EQ(c.line(), "OK");
    ASSERT_EQ(command("onhook 2"), "OK");
    // Silence can only be shown by waiting out the full two seconds of line().
    EXPECT_EQ(c.line(), "(none)");
}

// A client that asks for levels is sent each line's level and spectrum every
// 50 ms of box time.
TEST_F(ControlSocket, LevelsAndSpectraAreSentOnlyWhileAsked) {
    EXPECT_EQ(command("levels"), "ERR levels are sent over the socket only");
    ASSERT_EQ(command("noise 1 off"), "OK");
    {
        Client c(socketPath());
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send("levels\n"));
        ASSERT_EQ(c.line(), "OK");
        ASSERT_EQ(command("tone 1 1000 1000 -20"), "OK");
        advance(100);
        std::vector<std::string> got;
        for (std::string l; got.size() < 4 && (l = c.line()) != "(none)";) got.push_back(l);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].rfind("LEVEL 50 1 -20 ", 0), 0u) << got[0];
        EXPECT_EQ(got[1].rfind("LEVEL 50 2 -55 ", 0), 0u) << got[1];
        EXPECT_EQ(got[2].rfind("LEVEL 100 1 -20 ", 0), 0u) << got[2];
        // 1000 Hz is bin 32 of 128: the 33rd number.
        std::vector<std::string> bins;
        std::string rest = got[2].substr(std::string("LEVEL 100 1 -20 ").size());
        // The last number has no comma after it: substr then takes the rest, and setting the
        // position to npos ends the loop.
        for (std::size_t at = 0; at != std::string::npos;) {
            const auto comma = rest.find(',', at);
            bins.push_back(rest.substr(at, comma == std::string::npos ? comma : comma - at));
            at = comma == std::string::npos ? comma : comma + 1;
        }
        ASSERT_EQ(bins.size(), 128u);
        EXPECT_EQ(bins[32], "-20");
        EXPECT_EQ(bins[100], "-100");
    }
}

// A client that asks for the state is sent it at once, then again only when
// a line's part of it changes: box time passing alone sends nothing.
TEST_F(ControlSocket, TheStateIsSentAtOnceAndThenOnlyWhenItChanges) {
    EXPECT_EQ(command("states"), "ERR the state is pushed over the socket only");
    Client c(socketPath());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send("states\n"));
    ASSERT_EQ(c.line(), "OK");
    const std::string first = c.line();
    ASSERT_EQ(first.rfind("STATE {\"protocol\":2,\"now_ms\":0,\"lines\":[{\"line\":1,\"plugged\":true,", 0), 0u)
        << first;
    EXPECT_NE(first.find("{\"line\":2,\"plugged\":true,"), std::string::npos) << first;
    advance(500);
    // Box time moves only by advance(), so the two real seconds spent waiting here do not change
    // now_ms.
    EXPECT_EQ(c.line(), "(none)");

    ASSERT_EQ(command("unplug 2"), "OK");
    const std::string second = c.line();
    // The stamp of 500 shows that the clock did move during the silence before, and that the new
    // state carries the time of the change.
    ASSERT_EQ(second.rfind("STATE {\"protocol\":2,\"now_ms\":500,\"lines\":[{\"line\":1,\"plugged\":true,", 0), 0u)
        << second;
    EXPECT_NE(second.find("{\"line\":2,\"plugged\":false,"), std::string::npos) << second;
    EXPECT_EQ(c.line(), "(none)");

    ASSERT_TRUE(c.send("unstates\n"));
    ASSERT_EQ(c.line(), "OK");
    ASSERT_EQ(command("plug 2"), "OK");
    EXPECT_EQ(c.line(), "(none)");
}
