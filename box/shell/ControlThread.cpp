// SPDX-License-Identifier: Apache-2.0
#include "ControlThread.h"

#include "ControlServer.h"
#include "FaultNote.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace qzbox {

// Runs one loop that polls the stop signal and the server's descriptors, serves what is ready,
// expires clients, switches analysis and publishes. The thread starts last in the constructor,
// once the members run() reads are set. The destructor raises the stop signal before joining,
// which ends even an endless poll().
ControlThread::ControlThread(ControlServer& server, ControlServer::Publisher publisher,
                             std::function<void(bool)> analysis)
    : server_(server), publisher_(std::move(publisher)), analysis_(std::move(analysis)) {
    thread_ = std::thread([this] { run(); });
}

ControlThread::~ControlThread() {
    stop_.raise();
    thread_.join();
}

void ControlThread::run() {
    std::vector<pollfd> fds;
    FaultNote fault("the control thread");
    for (;;) {
        fds.clear();
        fds.push_back({stop_.fd(), POLLIN, 0});
        server_.pollFds(fds);
        std::int64_t wait = server_.msUntilExpiry();
        if (server_.anySubscribed() && (wait < 0 || wait > kWatchMs)) wait = kWatchMs;
        // One millisecond more, so that the wake falls past the deadline: a wait of 100 sleeps up
        // to 101.
        const int ready = ::poll(fds.data(), fds.size(), wait < 0 ? -1 : static_cast<int>(wait) + 1);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && fds[0].revents) return;
        // The socket keeps being served whatever one command ran into.
        try {
            if (ready > 0) server_.service(fds.data() + 1, fds.size() - 1);
            server_.expire();
            if (server_.anyLevels() != analysing_) {
                // Flipped before the call, so an analysis_ that throws is not called again for the
                // same change.
                analysing_ = !analysing_;
                analysis_(analysing_);
            }
            if (server_.anySubscribed()) server_.publish(publisher_);
        } catch (...) {
            fault.caught();
        }
    }
}

}  // namespace qzbox
