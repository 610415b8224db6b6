#pragma once
// On the real clock, the thread that advances the core in blocks at absolute
// deadlines of the monotonic clock, so that the box's time never drifts from
// the wall's. It opens no file and serves no socket: nothing can hold it up.

#include "StopSignal.h"

#include <mutex>
#include <thread>

namespace qzbox {

class BoxCore;

class DeviceThread final {
public:
    // A wake costs far more than the audio it advances (about 60 us against
    // a few for 40 ms of two lines), so blocks are as long as the console's
    // 100 ms polls allow: a key or a ring change reaches it within one block.
    static constexpr int kBlockMs = 40;

    DeviceThread(BoxCore& core, std::mutex& mutex);
    ~DeviceThread();  // stops and joins
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

private:
    void run();

    BoxCore& core_;
    std::mutex& mutex_;
    StopSignal stop_;
    std::thread thread_;
};

}  // namespace qzbox
