// SPDX-License-Identifier: Apache-2.0
#include "LineTaps.h"

#include "BoxCore.h"
#include "CoreLock.h"
#include "Log.h"
#include "Media.h"

namespace qzbox {

// Swaps sinks in and out of the core under its lock and leaves opening, finishing and waiting for
// files to mutex_ alone. The core owns each sink while taps_ keeps a raw pointer to it, so mutex_
// is held from the swap until taps_ matches again. A sink that setTap hands back goes to finish(),
// which waits for its file and destroys it.
std::string LineTaps::start(int line, const std::string& path) {
    std::lock_guard taps(mutex_);
    // Two lines into one file would interleave their blocks; the line's own
    // file is finished before it is emptied again, not after.
    const int other = 1 - line;
    if (taps_[other] != nullptr && taps_[other]->sameFile(path)) {
        return "line " + std::to_string(other + 1) + " is tapped into that file";
    }
    if (taps_[line] != nullptr && taps_[line]->sameFile(path)) {
        std::unique_ptr<SampleSink> same;
        {
            std::lock_guard lock(lock_.caughtUp());
            same = core_.setTap(line, nullptr);
        }
        // finish() destroys the sink, and a return below would otherwise leave keepUp() a dangling
        // pointer.
        taps_[line] = nullptr;
        finish(line, std::move(same));
    }
    if (media::isBeingWritten(path))
        return "that file is being written: by a recording, the monitor or a stalled writer";
    std::unique_ptr<media::RecordingSink> sink = media::openCapture(path);
    if (!sink) return "the file cannot be written: a regular file in an existing folder is needed";
    // Taken before the move into the core, which leaves sink null.
    media::RecordingSink* const raw = sink.get();
    std::unique_ptr<SampleSink> previous;
    {
        std::lock_guard lock(lock_.caughtUp());
        previous = core_.setTap(line, std::move(sink));
    }
    taps_[line] = raw;
    // A cut-short predecessor is only logged; the empty answer below speaks for the new capture.
    finish(line, std::move(previous));
    return {};
}

std::string LineTaps::stop(int line) {
    std::lock_guard taps(mutex_);
    std::unique_ptr<SampleSink> sink;
    {
        std::lock_guard lock(lock_.caughtUp());
        sink = core_.setTap(line, nullptr);
    }
    taps_[line] = nullptr;
    return finish(line, std::move(sink));
}

void LineTaps::keepUp(bool all, std::chrono::milliseconds stall) {
    // Held through the waits, so that start() and stop() cannot destroy a sink in use here.
    std::lock_guard taps(mutex_);
    for (auto* tap : taps_) {
        if (tap != nullptr) tap->keepUp(all, stall);
    }
}

void LineTaps::stopAll() {
    for (int line = 0; line < kLineCount; ++line) stop(line);
}

std::string LineTaps::finish(int line, std::unique_ptr<SampleSink> sink) {
    auto* file = dynamic_cast<media::RecordingSink*>(sink.get());
    // A null sink ends here too, so stopping a line without a capture succeeds.
    if (file == nullptr) return {};
    const bool whole = file->finishWithin(kPatience);
    std::string error = file->error();
    if (whole && error.empty()) return {};
    // Not finished within kPatience, yet the writer reported no error of its own.
    if (error.empty()) error = "its file could not be finished";
    qzlog(QZLOG_WARN, "the tap of line %d was cut short after %.1f s: %s.", line + 1,
          static_cast<double>(file->samplesWritten()) / kSampleRate, error.c_str());
    return "the tap was cut short: " + error;
}

}  // namespace qzbox
