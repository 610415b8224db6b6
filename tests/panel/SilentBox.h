// SPDX-License-Identifier: Apache-2.0
#pragma once
// A box that takes connections and reads what comes, and never answers: a
// box that hangs, for seeing that the panel does not hang with it. Given
// answers, it replies to each line it has one for: a box of another version.
// Listens at a socket path of the test's own.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class SilentBox final {
public:
    // The reply to a line (without newlines); empty: none.
    using Answers = std::function<std::string(const std::string& line)>;

    explicit SilentBox(const std::string& path, Answers answers = {}) : answers_(std::move(answers)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (listener_ < 0 || path.size() >= sizeof(addr.sun_path) || ::pipe2(stop_, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot make a silent box");
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(listener_, 8) != 0) {
            throw std::runtime_error("cannot listen at " + path);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~SilentBox() {
        ::close(stop_[1]);
        thread_.join();
        ::close(stop_[0]);
        ::close(listener_);
    }
    SilentBox(const SilentBox&) = delete;
    SilentBox& operator=(const SilentBox&) = delete;

    // Everything received on every connection, in the order it came.
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void run() {
        std::vector<int> clients;
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const int c : clients) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                if (const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) clients.push_back(c);
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                char buf[512];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
                if (n <= 0) {
                    pending_.erase(fds[i].fd);
                    ::close(fds[i].fd);
                    std::erase(clients, fds[i].fd);
                    continue;
                }
                std::lock_guard lock(mutex_);
                received_.append(buf, static_cast<std::size_t>(n));
                if (!answers_) continue;
                std::string& pending = pending_[fds[i].fd];
                pending.append(buf, static_cast<std::size_t>(n));
                for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                    const std::string reply = answers_(pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                    if (reply.empty()) continue;
                    const std::string out = reply + "\n";
                    [[maybe_unused]] const ssize_t sent = ::send(fds[i].fd, out.data(), out.size(), MSG_NOSIGNAL);
                }
            }
        }
        for (const int c : clients) ::close(c);
    }

    Answers answers_;
    std::map<int, std::string> pending_;  // each connection's unfinished line
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string received_;
};
