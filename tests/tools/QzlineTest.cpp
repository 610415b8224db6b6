// SPDX-License-Identifier: Apache-2.0
// qzline as a user runs it, against a box on the real clock.
#include "BoxFixture.h"
#include "ControlClient.h"
#include "QzlineProcess.h"
#include "SocketLocation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

class Qzline : public ClosedBoxTest {
protected:
    void SetUp() override {
        ClosedBoxTest::SetUp();
        QzBox_SetVirtualClock(0);
    }
    TempFolder io_;
};

}  // namespace

TEST_F(Qzline, DrivesTheOpenBoxOnTheRealClock) {
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    ASSERT_NE(Qz_ReadyReceiveDtmf(0, 1), 0);

    Outcome r = runQzline(io_, {"offhook", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(within(std::chrono::seconds(2), [] { return Qz_PhoneIsPickUp(0, 0) == 0; }));

    r = runQzline(io_, {"ring", "2", "--count", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(within(std::chrono::seconds(2), [] { return Qz_PhoneIsRing(0, 1) != 0; }));

    r = runQzline(io_, {"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("line 1: plugged, off hook"), std::string::npos) << r.out;

    r = runQzline(io_, {"dial", "2", "7#"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int> keys;
    within(std::chrono::seconds(3), [&] {
        for (int k; (k = Qz_GetDtmfStr(0, 1)) != 255;) keys.push_back(k);
        return keys.size() >= 2;
    });
    EXPECT_EQ(keys, (std::vector<int>{7, 11}));

    r = runQzline(io_, {"plug", "3"});
    EXPECT_EQ(r.status, 2) << "a value is checked before the box is asked";
    EXPECT_EQ(r.err, "qzline: LINE: the line must be 1 or 2\n");

    r = runQzline(io_, {"play", "1", (io_ / "missing.wav")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot find the file"), std::string::npos) << r.err;
}

TEST_F(Qzline, SaysSoWhenNoBoxIsOpenOrTheCommandIsWrong) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string noBox = "qzline: no box is open at " + socketPath() + "\n";
    // clang-format off
    const std::vector<Case> cases = {
        {{"status"}, 3, noBox},
        {{"offhook", "1"}, 3, noBox},
        {{"demo"}, 3, noBox},
        {{}, 2, "qzline: no command given; see qzline --help\n"},
        {{"jump", "1"}, 2, "qzline: unknown command 'jump'; see qzline --help\n"},
        {{"call", "1"}, 2, "qzline: --number is required\n"},
        {{"ring", "1", "--volume", "3"}, 2, "qzline: unknown option --volume\n"},
        {{"ring", "1", "--count"}, 2, "qzline: --count: 1 required N missing\n"},
        {{"plug"}, 2, "qzline: LINE is required\n"},
        // Values are checked before connecting: no box is open here.
        {{"call", "1", "--number", "123", "--time", "01010101 999"}, 2,
         "qzline: --time: the time must be MMDDHHMM or -\n"},
        {{"ring", "1", "--count="}, 2, "qzline: --count: 1 required N missing\n"},
        {{"dial", "1", "12x"}, 2, "qzline: KEYS: the keys must be 1 to 64 of 0-9 * # A-D\n"},
        {{"tone", "2", "440", "--dbm0", "loud"}, 2, "qzline: --dbm0: the level must be a number from -90 to 3\n"},
        {{"call", "1", "--number", "1", "--standard", "dtmf", "--name", "Li"}, 2,
         "qzline: DTMF caller ID carries no name\n"},
        {{"--socket", "", "status"}, 2, "qzline: --socket: the socket path '' names no file\n"},
        {{"--help"}, 0, ""},
        {{"call", "--help"}, 0, ""},
        {{"--version"}, 0, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const Outcome r = runQzline(io_, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    const Outcome help = runQzline(io_, {"--help"});
    EXPECT_NE(help.out.find("Usage: qzline"), std::string::npos);
    EXPECT_NE(help.out.find("  3  no box is open"), std::string::npos) << help.out;
    EXPECT_EQ(runQzline(io_, {"--version"}).out, "qzline " QZ_PROJECT_VERSION "\n");
}

// Against an open box: what it accepts (0), what it refuses (1), and --socket
// in place of the variable.
TEST_F(Qzline, ExitsWithWhatTheBoxSaid) {
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    const std::string elsewhere = io_ / "elsewhere.sock";
    struct Case {
        std::vector<std::string> args;
        const char* socketVariable;
        int status;
        std::string err;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"offhook", "1"}, nullptr, 0, ""},
        {{"ring", "1"}, nullptr, 1, "qzline: line 1 is off hook: hang it up first\n"},
        {{"call", "1", "-n", "1"}, nullptr, 1, "qzline: line 1 is off hook: hang it up first\n"},
        {{"onhook", "1"}, elsewhere.c_str(), 3, "qzline: no box is open at " + elsewhere + "\n"},
        {{"--socket", socketPath(), "onhook", "1"}, elsewhere.c_str(), 0, ""},
        {{"ring", "1", "-c", "1", "--socket", socketPath()}, elsewhere.c_str(), 0, ""},
        {{"--socket", elsewhere, "status"}, nullptr, 3, "qzline: no box is open at " + elsewhere + "\n"},
        {{"--socket", io_ / "no folder/box.sock", "status"}, nullptr, 3,
         "qzline: no box is open at " + io_ / "no folder/box.sock" + "\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Outcome r = runQzline(io_, c.args, c.socketVariable);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Qzline, SendsTheCallAsTheProtocolHasIt) {
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    ASSERT_NE(Qz_ReadyReceiveCid(0, 0), 0);
    const Outcome r = runQzline(
        io_, {"call", "1", "--number", "13800138000", "--name", "张 \"三\"", "--time", "03151230", "--count", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    char time[16] = {}, number[32] = {}, name[32] = {};
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return Qz_GetCidStr(0, 0, time, number, name) != 0; }));
    EXPECT_STREQ(time, "03-15 12:30");
    EXPECT_STREQ(number, "13800138000");
    EXPECT_STREQ(name, "\xD5\xC5 \"\xC8\xFD\"");  // 张 "三" in code page 936
}

// A settings file attaches each line it names, with its settings; a row the
// box refuses is told with its place, and the others still attach. A FIFO
// or a device in place of the file is refused without waiting on it.
TEST_F(Qzline, AttachesTheLinesASettingsFileNames) {
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    // A UDP port free now.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(fd);
    const std::string settings = io_ / "lines settings";
    std::ofstream(settings) << "# line 1 takes calls from this machine\n"
                               "1 127.0.0.1:"
                            << ntohs(a.sin_port)
                            << " cid=v23   ring=800/3200  # V.23, a short cadence\n"
                               "\n"
                               "2 cid=nothing\n";
    Outcome r = runQzline(io_, {"attach", "--settings", settings});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qzline: " + settings + ":4: the standard must be bell202, v23 or dtmf\n");
    char reply[8192];
    QzBox_Command("state", reply, sizeof reply);
    EXPECT_NE(std::string(reply).find("\"caller_id\":\"v23\",\"ring_ms\":[800,3200]"), std::string::npos) << reply;
    EXPECT_NE(std::string(reply).find("\"sip\":null}]"), std::string::npos) << "line 2 is not attached: " << reply;

    const std::string fifo = io_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r = runQzline(io_, {"attach", "--settings", fifo});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qzline: " + fifo + ": not a regular file of at most 64 KiB\n");
    r = runQzline(io_, {"attach", "1", "--settings", settings});
    EXPECT_EQ(r.status, 2) << "LINE or --settings, not both";
}

// A FIFO with no writer would block whoever opens it: the box refuses it at
// once, and its time and a running recording go on.
TEST_F(Qzline, AFifoToPlayIsRefusedWhileTheBoxKeepsTime) {
    const std::string fifo = io_ / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string rec = io_ / "rec.wav";
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(Qz_StartRecordFile(0, 0, rec.c_str()), 0);

    const Outcome r = runQzline(io_, {"play", "1", fifo});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qzline: the file cannot be opened or decoded\n");
    EXPECT_EQ(Qz_StartPlayFile(0, 0, fifo.c_str(), 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_NE(Qz_StopRecordFile(0, 0), 0);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(Qz_ReleaseCard(), 0);

    const std::string wav = io_ / "rec-pcm.wav";
    ASSERT_NE(Qz_ConvertRecordFileToWavFile(rec.c_str(), wav.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(wav.c_str(), &st), 0);
    const long recordedMs = static_cast<long>((st.st_size - 44) / 2 / 8);
    EXPECT_GT(recordedMs, elapsed - 300) << "the recording kept the wall's time";
    struct stat fst {};
    ASSERT_EQ(::lstat(fifo.c_str(), &fst), 0);
    EXPECT_TRUE(S_ISFIFO(fst.st_mode));
}

namespace {

// How often the box's device thread has gone to sleep and woken since it
// started: voluntary context switches from /proc; -1 when it is not found.
long deviceThreadWakes() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "qzbox-device") continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
        }
    }
    return -1;
}

}  // namespace

// With nothing sounding but line noise the box sleeps, whether or not
// reception is armed, and still answers as if it had run all along.
TEST_F(Qzline, AnIdleBoxSleepsAndKeepsItsTime) {
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    ASSERT_NE(Qz_ReadyReceiveDtmf(0, 0), 0);
    ASSERT_NE(Qz_ReadyReceiveCid(0, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long before = deviceThreadWakes();
    ASSERT_GE(before, 0) << "no device thread";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // 15 blocks of a busy box
    EXPECT_LE(deviceThreadWakes() - before, 1);

    // Ringing is a signal, not sound: the cadence comes from the clock.
    ASSERT_NE(QzBox_Command("ring 2 1", nullptr, 0), 0);
    EXPECT_TRUE(within(std::chrono::seconds(1), [] { return Qz_PhoneIsRing(0, 1) != 0; }));
    EXPECT_TRUE(within(std::chrono::seconds(3), [] { return Qz_PhoneIsRing(0, 1) == 0; }));

    // Sound wakes it, and the keys it carries arrive (polled this often, the
    // polls compute the audio themselves and the thread's blocks wait).
    const long idle = deviceThreadWakes();
    ASSERT_NE(QzBox_Command("dial 1 42", nullptr, 0), 0);
    std::vector<int> keys;
    within(std::chrono::seconds(3), [&] {
        for (int k; (k = Qz_GetDtmfStr(0, 0)) != 255;) keys.push_back(k);
        return keys.size() >= 2;
    });
    EXPECT_EQ(keys, (std::vector<int>{4, 2}));
    EXPECT_GE(deviceThreadWakes() - idle, 1);
}

namespace {

// A listening socket that never accepts: what a stopped box (SIGSTOP) looks
// like from outside.
class DeafListener final {
public:
    explicit DeafListener(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ok_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 0) == 0;
    }
    ~DeafListener() {
        for (int fd : queued_) ::close(fd);
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Connects until its queue is full, as callers of a stopped box would.
    bool fill(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                const bool full = errno == EAGAIN;
                ::close(fd);
                return full;
            }
            queued_.push_back(fd);
        }
        return false;
    }

private:
    int fd_;
    bool ok_ = false;
    std::vector<int> queued_;
};

}  // namespace

// A socket nobody serves gives up at the deadline and says so, whether the
// connection is never taken (a full queue) or taken and never answered.
TEST_F(Qzline, SaysNoBoxAnswersWhenTheListenerTakesNothing) {
    const std::string full = io_ / "full.sock";
    DeafListener fullListener(full);
    ASSERT_TRUE(fullListener.ok());
    ASSERT_TRUE(fullListener.fill(full));
    QzlineProcess waiting(io_, {"--socket", full, "status"});
    const std::string silent = io_ / "silent.sock";
    DeafListener silentListener(silent);
    ASSERT_TRUE(silentListener.ok());
    TempFolder io2;
    QzlineProcess sent(io2, {"--socket", silent, "offhook", "1"});

    Outcome r = waiting.finish();
    EXPECT_EQ(r.status, 3) << "nothing was sent";
    EXPECT_EQ(r.err, "qzline: no box answers at " + full + "\n");
    r = sent.finish();
    EXPECT_EQ(r.status, 1) << "the line was sent: the box may still act on it";
    EXPECT_EQ(r.err, "qzline: no box answers at " + silent + "\n");
}

// A box with every place taken says so before it closes the connection;
// a client that writes only after the close still reads why.
TEST_F(Qzline, ABusyBoxIsReportedAsBusy) {
    const std::string path = io_ / "busy.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::string error;
    auto client = qzbox::ControlClient::connect(qzbox::SocketLocation(path), error);
    ASSERT_NE(client, nullptr) << error;
    const int served = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    const std::string busy = "ERR the box is busy: 16 clients are connected; try again later\n";
    ASSERT_EQ(::send(served, busy.data(), busy.size(), MSG_NOSIGNAL), static_cast<ssize_t>(busy.size()));
    ::close(served);
    std::string reply;
    EXPECT_TRUE(client->request("state", reply, error)) << error;
    EXPECT_EQ(reply + "\n", busy);
    ::close(listener);

    // The same from the real box, its 16 places held by watchers.
    ASSERT_NE(Qz_InitialCard(0, 0, 0), 0);
    std::vector<std::unique_ptr<qzbox::ControlClient>> watchers;
    for (int i = 0; i < 16; ++i) {
        watchers.push_back(qzbox::ControlClient::connect(qzbox::SocketLocation(socketPath()), error));
        ASSERT_NE(watchers.back(), nullptr) << error;
        ASSERT_TRUE(watchers.back()->request("watch", reply, error)) << error;
        ASSERT_EQ(reply.substr(0, 2), "OK");
    }
    const Outcome r = runQzline(io_, {"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qzline: the box is busy: 16 clients are connected; try again later\n");
}

// A box stopped by a signal takes connections into its queue and answers
// none: qzline gives up at its deadline instead of waiting as long as the box
// stays stopped, and reaches the box again once it runs.
TEST_F(Qzline, AStoppedBoxIsToldApartAndReachedOnceItRuns) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("REVAVADUDO_SOCKET=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("REVAVADUDO_SOCKET=" + socketPath());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char path[] = BOX_HOST_PATH;
    char* argv[] = {path, nullptr};
    pid_t host = 0;
    ASSERT_EQ(posix_spawn(&host, BOX_HOST_PATH, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Whatever fails below, the host does not stay behind stopped.
    struct Reaper {
        pid_t& pid;
        ~Reaper() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{host};
    char said[8] = {};
    pollfd ready{out[0], POLLIN, 0};
    ASSERT_GT(::poll(&ready, 1, 20'000), 0);
    ASSERT_EQ(::read(out[0], said, 5), 5);
    EXPECT_STREQ(said, "open\n");

    ASSERT_EQ(::kill(host, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(host, &status, WUNTRACED), host);
    ASSERT_TRUE(WIFSTOPPED(status));
    Outcome r = runQzline(io_, {"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qzline: no box answers at " + socketPath() + "\n");

    ASSERT_EQ(::kill(host, SIGCONT), 0);
    r = runQzline(io_, {"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("line 1: plugged"), std::string::npos) << r.out;
    ::close(in[1]);
    ASSERT_EQ(::waitpid(host, &status, 0), host);
    host = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(out[0]);
}
