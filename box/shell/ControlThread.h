// SPDX-License-Identifier: Apache-2.0
#pragma once
// Serves the control socket on a thread of its own, apart from the device
// thread: a command that opens a file (play) can then never hold up the
// box's time, and the socket sleeps until a client or an idle deadline
// needs it.

#include "ControlServer.h"
#include "StopSignal.h"

#include <functional>
#include <thread>

namespace qzbox {

class ControlThread final {
public:
    // publisher: what subscribed clients are sent, every kWatchMs; analysis:
    // told whenever whether some client wants levels changes.
    ControlThread(ControlServer& server, ControlServer::Publisher publisher, std::function<void(bool)> analysis);
    static constexpr int kWatchMs = 100;
    ~ControlThread();  // stops and joins
    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;

private:
    void run();

    ControlServer& server_;
    ControlServer::Publisher publisher_;
    std::function<void(bool)> analysis_;
    bool analysing_ = false;
    StopSignal stop_;
    std::thread thread_;
};

}  // namespace qzbox
