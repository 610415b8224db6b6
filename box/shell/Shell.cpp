// SPDX-License-Identifier: Apache-2.0
#include "Shell.h"

#include "BoxCore.h"
#include "BoxLock.h"
#include "CommandInterpreter.h"
#include "ControlServer.h"
#include "ControlThread.h"
#include "DeviceThread.h"
#include "LineTaps.h"
#include "Log.h"
#include "Media.h"
#include "SipGateway.h"
#include "SipLinePort.h"
#include "SocketLocation.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace qzbox {
namespace {

pid_t gOpener = 0;

// A forked child that exits without exec must not close its parent's box.
void closeAtExit() {
    if (::getpid() == gOpener) Shell::instance().close();
}

// A normal exit closes the box so that a running recording is finalised. Exit
// handlers run in reverse order of registration, objects with static storage
// included: registering again after each first use of a media facility makes
// the close run before that facility's own statics are torn down.
void registerExitHook() { std::atexit(closeAtExit); }

std::once_flag gExitAtOpen;
std::once_flag gExitAfterRecording;
std::once_flag gExitAfterPlayback;
std::once_flag gExitAfterMonitor;

}  // namespace

Shell& Shell::instance() {
    // Never destroyed: the exit hook above closes it, whatever the order in
    // which the program's statics go.
    static Shell* const shell = new Shell;
    return *shell;
}

Shell::Shell() = default;
Shell::~Shell() = default;

template <typename F, typename R>
R Shell::withCore(F f, R idle) {
    std::lock_guard lock(core_mutex_.caughtUp());
    return core_ ? f(*core_) : idle;
}

bool Shell::open() {
    const bool opened = openLocked();
    // What opening said reaches the program before it acts on the answer.
    flushLog();
    return opened;
}

bool Shell::openLocked() {
    std::lock_guard life(lifecycle_);
    if (open_) return true;
    try {
        // A box on the virtual clock is private to its process unless asked
        // for a socket, so that tests and simulators never meet.
        const char* named = std::getenv("REVAVADUDO_SOCKET");
        const bool serve = !virtualClock_ || (named != nullptr && *named != '\0');
        const auto location = SocketLocation::fromEnvironment();
        std::string error;
        std::unique_ptr<BoxLock> lock;
        if (serve) {
            if (!location.prepareFolder(error)) {
                qzlog(QZLOG_WARN, "the box stays closed: %s.", error.c_str());
                return false;
            }
            lock = BoxLock::acquire(location.lockPath(), error);
            if (!lock) {
                qzlog(QZLOG_WARN, "the box stays closed: %s.", error.c_str());
                return false;
            }
        }
        auto core = std::make_unique<BoxCore>();
        core->setWallClock(virtualClock_ && startTime_ ? *startTime_ : static_cast<std::int64_t>(std::time(nullptr)));
        auto interpreter = std::make_unique<CommandInterpreter>(*core, core_mutex_);
        interpreter->setSip([this](bool create) { return sipSide(create); });
        auto taps = std::make_unique<LineTaps>(*core, core_mutex_);
        interpreter->setTaps(taps.get());
        std::unique_ptr<ControlServer> server;
        if (serve) {
            server = ControlServer::listen(
                location.socketPath(),
                [raw = interpreter.get()](std::string_view line, ClientSession& session) {
                    return raw->run(line, &session);
                },
                error);
            if (!server) {
                qzlog(QZLOG_WARN, "the box stays closed: %s.", error.c_str());
                return false;
            }
        }
        {
            std::lock_guard lock(core_mutex_);
            core_ = std::move(core);
            core_mutex_.attach(core_.get(), !virtualClock_);
        }
        interpreter_ = std::move(interpreter);
        taps_ = std::move(taps);
        server_ = std::move(server);
        lock_ = std::move(lock);
        try {
            if (!virtualClock_) thread_ = std::make_unique<DeviceThread>(core_mutex_);
            if (server_) {
                control_ = std::make_unique<ControlThread>(
                    *server_, [raw = interpreter_.get()](ClientSession& session) { return raw->eventsFor(session); },
                    [raw = interpreter_.get()](bool on) { raw->setAnalysis(on); });
            }
        } catch (...) {
            thread_.reset();
            server_.reset();
            interpreter_.reset();
            taps_.reset();
            std::lock_guard lock(core_mutex_.caughtUp());
            core_mutex_.attach(nullptr, false);
            core_.reset();
            lock_.reset();
            throw;
        }
        socketPath_ = serve ? location.socketPath() : std::string();
        open_ = true;
        gOpener = ::getpid();
        std::call_once(gExitAtOpen, registerExitHook);
        qzlog(QZLOG_DEBUG, "the box is open on the %s clock, %s%s.", virtualClock_ ? "virtual" : "real",
              serve ? "its socket at " : "with no socket", socketPath_.c_str());
        return true;
    } catch (const std::exception& e) {
        qzlog(QZLOG_WARN, "the box stays closed: %s.", e.what());
        return false;
    }
}

bool Shell::close() {
    const bool closed = closeLocked();
    // A program that exits next still gets every message, unless stderr or
    // its handler is stuck; and, as before it opened, runs no thread of ours.
    if (flushLog()) endLogThread();
    return closed;
}

bool Shell::closeLocked() {
    std::lock_guard life(lifecycle_);
    if (!open_) return false;
    control_.reset();
    std::unique_ptr<sip::Gateway> sip;
    {
        std::lock_guard lock(sipMutex_);
        sip = std::move(sip_);
    }
    sip.reset();  // its calls end while the core still runs
    thread_.reset();
    server_.reset();
    interpreter_.reset();
    // Its files end while the core still holds the lines' last audio.
    taps_->stopAll();
    taps_.reset();
    std::unique_ptr<BoxCore> core;
    {
        std::lock_guard lock(core_mutex_.caughtUp());
        core_mutex_.attach(nullptr, false);
        core = std::move(core_);
    }
    for (int line = 0; line < kLineCount; ++line) {
        recording_[line] = nullptr;
        finishRecording(line, core->releaseRecorder(line));
    }
    core.reset();
    monitor_.reset();
    monitorLine_ = -1;
    lock_.reset();
    socketPath_.clear();
    startTime_.reset();
    open_ = false;
    qzlog(QZLOG_DEBUG, "the box is closed.");
    return true;
}

sip::Gateway* Shell::sipSide(bool create) {
    std::lock_guard lock(sipMutex_);
    if (!sip_ && create) {
        std::lock_guard core(core_mutex_);
        if (core_) {
            std::array<std::unique_ptr<sip::LinePort>, kLineCount> ports;
            for (int line = 0; line < kLineCount; ++line) {
                ports[static_cast<std::size_t>(line)] = std::make_unique<SipLinePort>(*core_, core_mutex_, line);
            }
            sip_ = std::make_unique<sip::Gateway>(std::move(ports));
        }
    }
    return sip_.get();
}

bool Shell::setVirtualClock(bool on) {
    std::lock_guard life(lifecycle_);
    if (open_) return false;
    virtualClock_ = on;
    return true;
}

bool Shell::setStartTime(std::int64_t secondsSinceEpoch) {
    std::lock_guard life(lifecycle_);
    if (!open_) {
        startTime_ = secondsSinceEpoch;
        return true;
    }
    if (!virtualClock_) return false;
    std::lock_guard lock(core_mutex_.caughtUp());
    core_->setWallClock(secondsSinceEpoch - static_cast<std::int64_t>(core_->now() / kSampleRate));
    return true;
}

bool Shell::advance(long ms) {
    std::lock_guard life(lifecycle_);
    if (!open_ || !virtualClock_ || ms < 0) return false;
    // In blocks, so that other threads' queries get in between.
    constexpr long kStepMs = CoreLock::kMonitorBlockMs;
    for (long done = 0; done < ms; done += kStepMs) {
        const long step = ms - done < kStepMs ? ms - done : kStepMs;
        {
            std::lock_guard lock(core_mutex_.caughtUp());
            core_->advance(static_cast<std::size_t>(step) * kSampleRate / 1000);
        }
        keepFilesUp(done + step >= ms);
    }
    return true;
}

// Virtual time outruns any disk: the files' writers are waited for here,
// outside the core's lock, unless their disk has stalled: at each step while
// more than half a queue waits, and for all of it at the end, so that the
// files hold what the lines carried when QzBox_Advance returns.
void Shell::keepFilesUp(bool all) {
    for (auto* recording : recording_) {
        if (recording != nullptr) recording->keepUp(all, kWriterPatience);
    }
    if (auto* file = dynamic_cast<media::RecordingSink*>(monitor_.get())) file->keepUp(all, kWriterPatience);
    taps_->keepUp(all, kWriterPatience);
}

std::string Shell::command(std::string_view line) {
    std::lock_guard life(lifecycle_);
    if (!open_) return "ERR no box is open";
    return interpreter_->run(line);
}

std::string Shell::socketPath() {
    std::lock_guard life(lifecycle_);
    return socketPath_;
}

bool Shell::ringing(int line) {
    if (const auto seen = core_mutex_.glance(CoreLock::Query::Ringing, line)) return *seen;
    return withCore([line](BoxCore& c) { return c.ringing(line); }, false);
}

bool Shell::onHook(int line) {
    if (const auto seen = core_mutex_.glance(CoreLock::Query::OnHook, line)) return *seen;
    return withCore([line](BoxCore& c) { return c.onHook(line); }, true);
}

int Shell::takeKey(int line) {
    return withCore([line](BoxCore& c) { return c.takeKey(line); }, 255);
}

std::optional<CallerId> Shell::takeCid(int line) {
    return withCore([line](BoxCore& c) { return c.takeCid(line); }, std::optional<CallerId>{});
}

bool Shell::silentFor(int line, int ms) {
    if (const auto seen = core_mutex_.glance(CoreLock::Query::Silent, line, ms)) return *seen;
    return withCore([line, ms](BoxCore& c) { return c.silentFor(line, ms); }, false);
}

bool Shell::playing(int line) {
    if (const auto seen = core_mutex_.glance(CoreLock::Query::Playing, line)) return *seen;
    return withCore([line](BoxCore& c) { return c.playing(line); }, false);
}

bool Shell::armDtmf(int line) {
    return withCore([line](BoxCore& c) { return c.armDtmf(line), true; }, false);
}

bool Shell::armCid(int line) {
    return withCore([line](BoxCore& c) { return c.armCid(line), true; }, false);
}

bool Shell::startRecording(int line, const std::string& path) {
    std::unique_ptr<SampleSink> previous;
    {
        std::lock_guard life(lifecycle_);
        if (!open_) return false;
        const media::RecordingSink* mine = nullptr;
        {
            std::lock_guard lock(core_mutex_.caughtUp());
            mine = dynamic_cast<const media::RecordingSink*>(core_->recorder(line));
        }
        // Looked at outside the core's lock: it asks the file system. Any
        // other writer of the file (the other line's recording, a tap, the
        // monitor) makes openRecording refuse it.
        if (mine != nullptr && mine->sameFile(path)) {
            // Started again into its own file: the old recording's last
            // header must land before the file is emptied, not after.
            std::unique_ptr<SampleSink> same;
            {
                std::lock_guard lock(core_mutex_.caughtUp());
                same = core_->releaseRecorder(line);
            }
            recording_[line] = nullptr;
            finishRecording(line, std::move(same));
        }
        auto sink = media::openRecording(path);
        std::call_once(gExitAfterRecording, registerExitHook);
        if (!sink) return false;
        recording_[line] = sink.get();
        std::lock_guard lock(core_mutex_.caughtUp());
        previous = core_->releaseRecorder(line);
        core_->setRecorder(line, std::move(sink), path);
    }
    finishRecording(line, std::move(previous));
    return true;
}

bool Shell::stopRecording(int line) {
    std::unique_ptr<SampleSink> sink;
    {
        std::lock_guard life(lifecycle_);
        if (!open_) return false;
        recording_[line] = nullptr;
        std::lock_guard lock(core_mutex_.caughtUp());
        sink = core_->releaseRecorder(line);
    }
    // Finished outside every lock of the box: a stalled disk keeps only
    // this call waiting, and for kWriterPatience at most.
    return finishRecording(line, std::move(sink));
}

bool Shell::finishRecording(int line, std::unique_ptr<SampleSink> sink) {
    auto* recording = dynamic_cast<media::RecordingSink*>(sink.get());
    if (recording == nullptr) return true;
    const bool whole = recording->finishWithin(kWriterPatience);
    const std::string error = recording->error();
    if (whole && error.empty()) return true;
    qzlog(QZLOG_WARN, "the recording of line %d was cut short after %.1f s: %s.", line + 1,
          static_cast<double>(recording->samplesWritten()) / kSampleRate,
          error.empty() ? "its file could not be finished" : error.c_str());
    return false;
}

bool Shell::startPlayback(int line, const std::string& path, bool loop) {
    std::lock_guard life(lifecycle_);
    if (!open_) return false;
    auto source = media::openPlayback(path, loop);
    std::call_once(gExitAfterPlayback, registerExitHook);
    if (!source) return false;
    std::lock_guard lock(core_mutex_.caughtUp());
    core_->setPlayback(line, std::move(source), path, loop);
    return true;
}

bool Shell::stopPlayback(int line) {
    std::lock_guard life(lifecycle_);
    return withCore([line](BoxCore& c) { return c.setPlayback(line, nullptr), true; }, false);
}

bool Shell::startMonitor(int line) {
    std::lock_guard life(lifecycle_);
    if (!open_) return false;
    if (!monitor_) {
        monitor_ = media::openMonitor();
        std::call_once(gExitAfterMonitor, registerExitHook);
        if (!monitor_) return false;
    }
    std::lock_guard lock(core_mutex_.caughtUp());
    if (monitorLine_ >= 0) core_->setMonitor(monitorLine_, nullptr);
    core_->setMonitor(line, monitor_.get());
    monitorLine_ = line;
    return true;
}

bool Shell::stopMonitor() {
    std::lock_guard life(lifecycle_);
    if (!open_) return false;
    {
        std::lock_guard lock(core_mutex_.caughtUp());
        if (monitorLine_ >= 0) core_->setMonitor(monitorLine_, nullptr);
    }
    monitorLine_ = -1;
    monitor_.reset();
    return true;
}

}  // namespace qzbox
