// SPDX-License-Identifier: Apache-2.0
#pragma once
// A recording (or the monitor's file) written by a thread of its own. The
// device thread, holding the core's lock, only copies the samples into a
// ring of kCapacity samples (about 8 s), and at the end of an advance raises
// an eventfd once the file can take its first whole piece
// (RecordingSink::wholeSamples), then each time two more are whole: a wake
// costs far more than the samples it moves. The writer thread hands them to
// the file's sink, which does every system call of the file. A disk that
// stalls longer than the ring holds cuts the recording short at what the
// ring took: the line, and everything waiting on the core, goes on.

#include "CoreFollower.h"
#include "Media.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace qzbox::media {

class QueuedSink final : public RecordingSink {
public:
    static constexpr std::size_t kCapacity = std::size_t{1} << 16;  // samples: 8.2 s

    // what: for the monitor's file, what to call it in the one warning
    // given when it is cut short ("" gives none: a recording's owner says
    // it). Throws std::system_error when no thread or eventfd can be had.
    // device, inode: the file's, to refuse it to any other writer while
    // this one, or its writer left stuck on the disk, may still write there.
    QueuedSink(std::unique_ptr<RecordingSink> file, std::string what, dev_t device = 0, ino_t inode = 0);
    // Finishes as finish() does; a writer still stuck on the disk then is
    // left to end on its own, and its file is refused to new recordings
    // until it has (see inFlight).
    ~QueuedSink() override;
    QueuedSink(const QueuedSink&) = delete;
    QueuedSink& operator=(const QueuedSink&) = delete;

    // Never blocks, allocates or touches a file.
    void write(const std::int16_t* samples, std::size_t n) override;
    void handOver() override;
    bool finish() override { return finishWithin(kPatience); }
    bool finishWithin(std::chrono::milliseconds stall) override;
    std::string error() const override;
    std::uint64_t samplesWritten() const override;
    bool sameFile(const std::string& path) const override;
    void keepUp(bool all, std::chrono::milliseconds stall) override;
    // Waits until everything written so far is in the file's sink (whole
    // blocks on disk), or stall passes with no progress. For tests.
    bool settle(std::chrono::milliseconds stall);

    // How long the writer may go without progress before finishing gives up.
    static constexpr std::chrono::milliseconds kPatience{2000};

    // Whether path is a file a writer of this process has open or has
    // left stuck on its disk (see the constructor's device and inode).
    static bool inFlight(const std::string& path);

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> s);
    void wakeWriter();

    std::shared_ptr<Shared> shared_;
    std::thread writer_;
    std::uint64_t head_ = 0;  // the device thread's own copy
    std::size_t wholeSamples_ = 1;
    std::uint64_t wokenFor_ = 0;  // whole pieces due at the last wake
    std::uint64_t lastWake_ = 0;
    std::unique_ptr<CoreFollower> follower_;
    bool finished_ = false;
    bool whole_ = false;
    std::uint64_t gaveUpAt_ = ~std::uint64_t{0};  // keepUp's last wait in vain
};

}  // namespace qzbox::media
