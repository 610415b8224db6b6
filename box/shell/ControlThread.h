#pragma once
// Serves the control socket on a thread of its own, apart from the device
// thread: a command that opens a file (play) can then never hold up the
// box's time, and the socket sleeps until a client or an idle deadline
// needs it.

#include "ControlServer.h"
#include "StopSignal.h"

#include <thread>

namespace qzbox {

class ControlThread final {
public:
    // publisher: the events for watching clients, sent every kWatchMs.
    ControlThread(ControlServer& server, ControlServer::Publisher publisher);
    static constexpr int kWatchMs = 50;
    ~ControlThread();  // stops and joins
    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;

private:
    void run();

    ControlServer& server_;
    ControlServer::Publisher publisher_;
    StopSignal stop_;
    std::thread thread_;
};

}  // namespace qzbox
