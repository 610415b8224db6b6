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
    // A wake costs far more than the audio it advances (about 60 us against
    // a few for 40 ms of two lines), so blocks are as long as the console's
    // 100 ms polls allow: a key or a ring change reaches it within one block.
    static constexpr int kBlockMs = 40;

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
