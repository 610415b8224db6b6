// SPDX-License-Identifier: Apache-2.0
#pragma once
// libre's event loop on a thread of its own, and the one way other threads
// hand it work. A job waits a bounded time for its answer: one the loop has
// not begun by then is cancelled (it never runs later), one it has begun
// finishes on its own and is reported as pending. So no caller waits for
// long, and nothing is done after a failure was reported.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

struct mqueue;

namespace qzbox::sip {

class SipLoop final {
public:
    SipLoop() = default;
    ~SipLoop();  // stops the loop (see stop)
    SipLoop(const SipLoop&) = delete;
    SipLoop& operator=(const SipLoop&) = delete;

    // Starts the thread once; false when libre could not start.
    bool start();
    // Runs last on the loop (to close what it owns), then ends it; waits
    // for the thread.
    void stop(std::function<void()> last);
    bool running() const { return running_; }

    struct Result {
        enum class Outcome { Done, Pending, Cancelled } outcome = Outcome::Cancelled;
        std::string text;  // the job's answer, when Done
    };
    Result run(std::function<std::string()> job, std::chrono::milliseconds wait);

private:
    std::thread thread_;
    ::mqueue* mq_ = nullptr;
    bool running_ = false;
};

}  // namespace qzbox::sip
