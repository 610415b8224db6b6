#pragma once
// The open box's one thread: it serves the control socket and, on the real
// clock, advances the core in blocks at absolute deadlines of the monotonic
// clock, so that the box's time never drifts from the wall's.

#include <mutex>
#include <thread>

namespace qzbox {

class BoxCore;
class ControlServer;

class DeviceThread final {
public:
    // Each wake costs far more than the audio it advances, so the block is as
    // long as the 100 ms polls of the console allow.
    static constexpr int kBlockMs = 20;

    // realTime false: the core stays where it is (a virtual clock moves it);
    // the thread only serves the socket. server may be null.
    DeviceThread(BoxCore& core, std::mutex& mutex, ControlServer* server, bool realTime);
    ~DeviceThread();  // stops and joins
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

private:
    void run();

    BoxCore& core_;
    std::mutex& mutex_;
    ControlServer* server_;
    bool realTime_;
    int stopFd_;
    std::thread thread_;
};

}  // namespace qzbox
