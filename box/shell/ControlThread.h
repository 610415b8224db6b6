#pragma once
// Serves the control socket on a thread of its own, apart from the device
// thread: a command that opens a file (play) can then never hold up the
// box's time, and the socket sleeps until a client or an idle deadline
// needs it.

#include "StopSignal.h"

#include <thread>

namespace qzbox {

class ControlServer;

class ControlThread final {
public:
    explicit ControlThread(ControlServer& server);
    ~ControlThread();  // stops and joins
    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;

private:
    void run();

    ControlServer& server_;
    StopSignal stop_;
    std::thread thread_;
};

}  // namespace qzbox
