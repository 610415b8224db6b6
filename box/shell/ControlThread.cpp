#include "ControlThread.h"

#include "ControlServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace qzbox {

ControlThread::ControlThread(ControlServer& server)
    : server_(server), stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (stopFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        ::close(stopFd_);
        throw;
    }
}

ControlThread::~ControlThread() {
    const std::uint64_t one = 1;
    while (::write(stopFd_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(stopFd_);
}

void ControlThread::run() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stopFd_, POLLIN, 0});
        server_.pollFds(fds);
        const std::int64_t wait = server_.msUntilExpiry();
        const int ready = ::poll(fds.data(), fds.size(), wait < 0 ? -1 : static_cast<int>(wait) + 1);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && fds[0].revents) return;
        // The socket keeps being served whatever one command ran into.
        try {
            if (ready > 0) server_.service(fds.data() + 1, fds.size() - 1);
            server_.expire();
        } catch (...) {
        }
    }
}

}  // namespace qzbox
