// SPDX-License-Identifier: Apache-2.0
#pragma once
// The box in this process: opened by Qz_InitialCard, closed by Qz_ReleaseCard
// or at the program's normal exit. While open it holds the core, the device
// thread (on the real clock), and the exclusive lock and the control socket
// (on the real clock, or when $REVAVADUDO_SOCKET names one). Lines are 0 and 1 here;
// the entry points check them. Every member is thread-safe; the queries take
// the core's lock only, which the device thread holds for one block at most.

#include "CoreLock.h"

#include <chrono>
#include <cstdint>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qzbox {

class BoxCore;
class BoxLock;
class CommandInterpreter;
class ControlServer;
class ControlThread;
class DeviceThread;
class LineTaps;
class SampleSink;
struct CallerId;
namespace media {
class RecordingSink;
}
namespace sip {
class Gateway;
}

class Shell final {
public:
    static Shell& instance();

    // True when the box is open now (opening it, or it was already open).
    bool open();
    // True when it was open.
    bool close();
    // Takes effect at the next open; false while open.
    bool setVirtualClock(bool on);
    // Moves the virtual clock; false unless open on the virtual clock.
    bool advance(long ms);
    // The wall time the virtual clock shows (see QzBox_SetStartTime).
    bool setStartTime(std::int64_t secondsSinceEpoch);
    // One line of the control protocol, in-process.
    std::string command(std::string_view line);
    // The control socket's path while open, else empty.
    std::string socketPath();

    // Queries: an idle answer when closed.
    bool ringing(int line);
    bool onHook(int line);
    int takeKey(int line);  // 255: none
    std::optional<CallerId> takeCid(int line);
    bool silentFor(int line, int ms);  // closed: false
    bool playing(int line);

    // Commands: false when closed (stops: false when closed, else true).
    bool armDtmf(int line);
    bool armCid(int line);
    bool startRecording(int line, const std::string& path);
    bool stopRecording(int line);
    bool startPlayback(int line, const std::string& path, bool loop);
    bool stopPlayback(int line);
    bool startMonitor(int line);
    bool stopMonitor();

    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

private:
    Shell();
    ~Shell();
    template <typename F, typename R>
    R withCore(F f, R idle);
    bool openLocked();
    bool closeLocked();
    void keepFilesUp(bool all);

    // How long finishing a recording, or a virtual clock's step, waits for
    // a file's writer that makes no progress (a frozen disk).
    static constexpr std::chrono::milliseconds kWriterPatience{2000};

    std::mutex lifecycle_;           // open, close, and the commands that start things
    CoreLock core_mutex_;            // also keeps the core's time on the real clock; taken as caughtUp()
    std::unique_ptr<BoxCore> core_;  // guarded by core_mutex_
    std::unique_ptr<BoxLock> lock_;
    std::unique_ptr<LineTaps> taps_;  // made with the core, ended before it
    std::unique_ptr<CommandInterpreter> interpreter_;
    std::unique_ptr<ControlServer> server_;
    std::unique_ptr<DeviceThread> thread_;  // on the real clock only
    std::unique_ptr<ControlThread> control_;
    // Finishes a recording taken from the core, waiting at most
    // kWriterPatience for a writer that makes no progress; false, and one
    // warning (Log.h), when it was cut short or could not be finished.
    static bool finishRecording(int line, std::unique_ptr<SampleSink> sink);

    // The SIP side, made by the first attach and ended by close.
    sip::Gateway* sipSide(bool create);
    std::mutex sipMutex_;
    std::unique_ptr<sip::Gateway> sip_;  // guarded by sipMutex_

    // The recorders the core holds (owned there), for advance() to wait
    // for outside the core's lock; guarded by lifecycle_.
    media::RecordingSink* recording_[2] = {nullptr, nullptr};
    std::unique_ptr<SampleSink> monitor_;
    int monitorLine_ = -1;
    bool virtualClock_ = false;
    std::optional<std::int64_t> startTime_;
    bool open_ = false;
    std::string socketPath_;
};

}  // namespace qzbox
