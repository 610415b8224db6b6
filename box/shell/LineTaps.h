// SPDX-License-Identifier: Apache-2.0
#pragma once
// Each line's capture (the protocol's tap): the line's exact audio, as
// BoxCore::setTap gives it, into a 16-bit WAV, both lines at once. The core
// holds the sink and only queues into it on the device thread; files are
// opened, finished and waited for here, outside the core's lock, so that a
// slow disk holds up only the command that waits for it. Thread-safe.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace qzbox {

class BoxCore;
class CoreLock;
class SampleSink;
namespace media {
class RecordingSink;
}

class LineTaps final {
public:
    LineTaps(BoxCore& core, CoreLock& lock) : core_(core), lock_(lock) {}
    LineTaps(const LineTaps&) = delete;
    LineTaps& operator=(const LineTaps&) = delete;

    // Starts line's capture into path (Media.h's openCapture), replacing the
    // one it had. Empty, or one sentence saying why not; nothing changes then.
    std::string start(int line, const std::string& path);
    // Stops line's capture and finishes its file. Empty, or why the file
    // was cut short (it keeps what reached the disk).
    std::string stop(int line);
    // For a clock that runs faster than real time: waits for the writers as
    // RecordingSink::keepUp does. Never with the core's lock held.
    void keepUp(bool all, std::chrono::milliseconds stall);
    // Stops and finishes both (the box closes).
    void stopAll();

    // How long finishing waits for a writer that makes no progress.
    static constexpr std::chrono::milliseconds kPatience{2000};

private:
    std::string finish(int line, std::unique_ptr<SampleSink> sink);

    BoxCore& core_;
    CoreLock& lock_;
    std::mutex mutex_;                                    // taken before the core's lock, never after it
    media::RecordingSink* taps_[2] = {nullptr, nullptr};  // owned by the core; guarded by mutex_
};

}  // namespace qzbox
