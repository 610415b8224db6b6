// SPDX-License-Identifier: Apache-2.0
#pragma once
// qzline run as a process, as a user runs it: to its end, or started and
// watched while the test drives the box.
#include "TempFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The real clock moves on its own: wait for a condition with a deadline.
template <typename F>
bool within(std::chrono::milliseconds limit, F condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// qzline with args, its output collected through files in folder.
// socketVariable, when given, replaces $REVAVADUDO_SOCKET for qzline alone.
class QzlineProcess final {
public:
    QzlineProcess(const TempFolder& folder, const std::vector<std::string>& args, const char* socketVariable = nullptr)
        : out_(folder / "out.txt"), err_(folder / "err.txt") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> all = {QZLINE_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (!socketVariable || std::string(*e).rfind("REVAVADUDO_SOCKET=", 0) != 0) env.emplace_back(*e);
        }
        if (socketVariable) env.push_back(std::string("REVAVADUDO_SOCKET=") + socketVariable);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, QZLINE_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~QzlineProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    QzlineProcess(const QzlineProcess&) = delete;
    QzlineProcess& operator=(const QzlineProcess&) = delete;

    // Whether it still runs (false once finish() has reaped it).
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = 0;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    std::string out() const { return slurp(out_); }
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // Waits for its end.
    Outcome finish() {
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return {status_, slurp(out_), slurp(err_)};
    }

private:
    std::string out_;
    std::string err_;
    pid_t pid_ = 0;
    int status_ = -1;
};

inline Outcome runQzline(const TempFolder& folder, const std::vector<std::string>& args,
                         const char* socketVariable = nullptr) {
    return QzlineProcess(folder, args, socketVariable).finish();
}
