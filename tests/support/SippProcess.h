// SPDX-License-Identifier: Apache-2.0
#pragma once
// SIPp as a test's SIP peer over the loopback, and a free UDP port for it.
// Needs QZ_SIPP (the program, or empty) and QZ_SIP_SCENARIOS (the folder of
// scenarios) defined by the test's target.

#include "Deadline.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Whether something holds the port on the loopback (type SOCK_DGRAM or
// SOCK_STREAM): binding it fails as in use.
inline bool portHeld(int port, int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool held = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return held;
}

// Waits until something holds the UDP (TCP) port on the loopback (SIPp has
// opened it), at most seconds; true once it does.
inline bool udpPortTaken(int port, int seconds) {
    return testwait::until([&] { return portHeld(port, SOCK_DGRAM); }, std::chrono::seconds(seconds));
}
inline bool tcpPortTaken(int port, int seconds) {
    return testwait::until([&] { return portHeld(port, SOCK_STREAM); }, std::chrono::seconds(seconds));
}

// Holds port for the rest of this process under a name in the abstract
// socket namespace, which no other test process can then take: two tests
// running side by side never hand out the same port between one's pick and
// its peer's bind. Nothing on disk; the kernel lets go at exit.
inline bool reservePort(int port) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "qz-tests-port-" + std::to_string(port);
    std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0) return true;  // fd kept open on purpose
    ::close(fd);
    return false;
}

// A port nobody holds now on the loopback, for UDP and TCP alike, and the
// three above it too (a line listens on both, and on TLS one above; SIPp's
// media takes the port and the one two above, for video); all four reserved
// for this process. Taken below the kernel's range for outgoing
// connections, so that a peer's own connection cannot land on it between the
// check and the bind, and below the box's RTP range (16384 up), where a call
// of a test running beside this one may take a port at any time.
inline int freePort() {
    static std::uint32_t seed = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
                                static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    constexpr int kLowest = 10000, kAbove = 16384 - 4;
    for (int tries = 0; tries < 200; ++tries) {
        seed = seed * 1664525u + 1013904223u;
        const int port = kLowest + static_cast<int>((seed >> 8) % (kAbove - kLowest));
        bool free = true;
        for (int p = port; p < port + 4 && free; ++p) free = !portHeld(p, SOCK_DGRAM) && !portHeld(p, SOCK_STREAM);
        // Reserved one by one: a block that overlaps another's is given up
        // where they meet, its lower ports staying reserved unused.
        for (int p = port; p < port + 4 && free; ++p) free = reservePort(p);
        if (free) return port;
    }
    return 0;
}

// Runs args[0] with args, in folder (unless empty), stdin at its end (a
// pipe nobody writes) and stdout and stderr into the file log; its pid.
inline pid_t spawnLogged(std::vector<std::string> args, const std::string& folder, const std::string& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in[2];
        if (::pipe(in) != 0) ::_exit(127);
        ::close(in[1]);
        ::dup2(in[0], 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// A log file's text.
inline std::string logText(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Whether SIPp is there to run.
inline bool haveSipp() { return !std::string(QZ_SIPP).empty() && ::access(QZ_SIPP, X_OK) == 0; }

// SIPp running one call of a scenario against the box, in the test's folder:
// calling the box at boxPort from ip, or (listenPort set) waiting there for
// the box's call. extra: more of SIPp's options (-t t1 for TCP).
class Sipp final {
public:
    Sipp(const std::string& scenario, const std::string& folder, int boxPort, const std::string& ip = "127.0.0.1",
         int listenPort = 0, int calls = 1, const std::vector<std::string>& extra = {}) {
        const std::string sf = std::string(QZ_SIP_SCENARIOS) + "/" + scenario;
        const std::string mp = std::to_string(freePort());
        log_ = folder + "/sipp-" + scenario + ".log";
        const std::string& log = log_;
        std::vector<std::string> args{QZ_SIPP,
                                      "-sf",
                                      sf,
                                      "-m",
                                      std::to_string(calls),
                                      "-l",
                                      "1",
                                      "-i",
                                      ip,
                                      "-mi",
                                      ip,
                                      "-mp",
                                      mp,
                                      "-nostdin",
                                      "-timeout",
                                      "30s",
                                      "-timeout_error",
                                      "-max_retrans",
                                      "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (listenPort != 0) {
            args.insert(args.end(), {"-p", std::to_string(listenPort)});
        } else {
            // The box on the loopback of the caller's family ([::1] for an IPv6 caller).
            const std::string box = ip.find(':') != std::string::npos ? "[::1]" : "127.0.0.1";
            args.insert(args.begin() + 1, box + ":" + std::to_string(boxPort));
        }
        pid_ = spawnLogged(std::move(args), folder, log);
    }
    ~Sipp() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Its exit status, or -1 when it did not end in time.
    int wait(int seconds) {
        int status = 0;
        const bool ended =
            testwait::until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(seconds));
        if (!ended) return -1;
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What it printed, for a failure's message.
    std::string output() const { return logText(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
    bool done_ = false;
};
