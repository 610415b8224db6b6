// SPDX-License-Identifier: Apache-2.0
// A recording whose disk stops answering, played by a write that blocks
// until the test lets it go: the line, run under a lock as the box runs it,
// never waits for the disk; the recording is cut short once its queue is
// full, and says so. Also a recording whose file is removed under it.

#include "BoxCore.h"
#include "Log.h"
#include "Media.h"
#include "MediaTestSupport.h"
#include "QueuedSink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace qzbox::media::test {
namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// Writes of audio (beyond the header libsndfile writes at creation) wait
// until opened; the header's own later updates wait too.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    bool someoneWaits(std::chrono::seconds deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// The box's shape: a core under a lock, a thread advancing it 40 ms at a
// time while the line sounds, and queries from elsewhere.
class LineUnderLock {
public:
    LineUnderLock() { core_.setNoise(0, -20); }
    ~LineUnderLock() { stop(); }

    void start() {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                std::lock_guard lock(mutex_);
                core_.advance(320);
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    template <typename F>
    auto locked(F f) {
        std::lock_guard lock(mutex_);
        return f(core_);
    }
    // Runs f on a thread of its own; true when it returned before the deadline.
    template <typename F>
    static bool returns(F f) {
        auto done = std::async(std::launch::async, std::move(f));
        const bool inTime = done.wait_for(kDeadline) == std::future_status::ready;
        if (!inTime) std::abort();  // a hung query: nothing else to learn, and no way to end it
        return inTime;
    }

private:
    BoxCore core_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(StalledDiskTest, TheLineGoesOnAndTheRecordingIsCutShortWhenItsQueueIsFull) {
    TempDir dir;
    const std::string rec = dir / "stalled.wav";
    // Created before the disk stalls: its header is written by then.
    std::unique_ptr<RecordingSink> recording = openRecording(rec);
    ASSERT_NE(recording, nullptr);
    Gate gate;
    const FaultyDisk disk(nullptr, [&](std::size_t, off_t, int, std::size_t*) {
        gate.pass();
        return 0;
    });
    auto* raw = recording.get();

    LineUnderLock line;
    line.locked([&](BoxCore& c) { return c.setRecorder(0, std::move(recording)), true; });
    line.start();
    ASSERT_TRUE(gate.someoneWaits(kDeadline)) << "the writer reached the disk";

    // While it waits there: queries and commands on the line go on, and the
    // line runs until the queue is full.
    bool cut = false;
    for (int round = 0; round < 100000 && !cut; ++round) {
        EXPECT_TRUE(LineUnderLock::returns([&] {
            return line.locked([&](BoxCore& c) {
                c.armDtmf(0);
                c.setOffHook(1, round % 2 == 0);
                return c.state(0).recording && !c.ringing(0);
            });
        }));
        cut = line.locked([&](BoxCore&) { return !raw->error().empty(); });
        if (!cut) std::this_thread::yield();
    }
    ASSERT_TRUE(cut);
    EXPECT_EQ(raw->error(), "the disk stalled for more than 8 s");
    const std::uint64_t kept = raw->samplesWritten();
    EXPECT_LE(kept, QueuedSink::kCapacity);
    EXPECT_GT(kept, QueuedSink::kCapacity - 320) << "the queue took the audio up to the last block that fitted";

    // The disk comes back: the queue's audio reaches the file, and the
    // recording is reported as cut short.
    gate.open();
    line.stop();
    auto sink = line.locked([](BoxCore& c) { return c.releaseRecorder(0); });
    auto* finished = dynamic_cast<RecordingSink*>(sink.get());
    ASSERT_NE(finished, nullptr);
    EXPECT_FALSE(finished->finishWithin(kWriterPatience));
    EXPECT_EQ(finished->error(), "the disk stalled for more than 8 s");
    ASSERT_TRUE(convertToWav(rec, dir / "out.wav"));
    EXPECT_EQ(readWav(dir / "out.wav").samples.size(), kept);
}

// Finishing on a disk that does not come back gives up: the answer is false
// with the reason, the file is refused to a new recording until its writer
// has ended, and the writer still finishes it once the disk is back.
TEST(StalledDiskTest, FinishingGivesUpOnADiskThatMakesNoProgress) {
    TempDir dir;
    const std::string rec = dir / "frozen.wav";
    Gate gate;
    std::unique_ptr<RecordingSink> recording = openRecording(rec);
    ASSERT_NE(recording, nullptr);
    const FaultyDisk disk(nullptr, [&](std::size_t, off_t, int, std::size_t*) {
        gate.pass();
        return 0;
    });
    const auto signal = speechLike(4000, 3);
    recording->write(signal.data(), signal.size());
    recording->handOver();
    ASSERT_TRUE(gate.someoneWaits(kDeadline));

    EXPECT_FALSE(recording->finishWithin(std::chrono::milliseconds(50)));
    EXPECT_EQ(recording->error(), "the disk stalled: the file could not be finished");
    EXPECT_TRUE(QueuedSink::inFlight(rec));
    EXPECT_EQ(openRecording(rec), nullptr) << "its writer would overwrite a new recording's header";
    recording.reset();  // the writer goes on without it

    gate.open();
    bool ended = false;
    for (int i = 0; i < 3000 && !(ended = !QueuedSink::inFlight(rec)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls a deadline of 30 s
    ASSERT_TRUE(ended);
    ASSERT_TRUE(convertToWav(rec, dir / "out.wav"));
    EXPECT_EQ(readWav(dir / "out.wav").samples.size(), signal.size()) << "finished once the disk came back";
}

// The monitor's file takes the same queue: a stalled disk cuts it short,
// with one message, and the line's audio goes on being taken meanwhile.
TEST(StalledDiskTest, TheMonitorsFileIsCutShortWithOneMessage) {
    TempDir dir;
    const std::string file = dir / "monitor.wav";
    ::setenv("REVAVADUDO_MONITOR_FILE", file.c_str(), 1);
    auto monitor = openMonitor();
    ::unsetenv("REVAVADUDO_MONITOR_FILE");
    ASSERT_NE(dynamic_cast<QueuedSink*>(monitor.get()), nullptr);

    struct Said {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> messages;
    } said;
    setLogHandler(
        [](int, const char* message, void* user) {
            auto* s = static_cast<Said*>(user);
            std::lock_guard lock(s->mutex);
            s->messages.emplace_back(message);
            s->changed.notify_all();
        },
        &said);
    Gate gate;
    {
        const FaultyDisk disk(nullptr, [&](std::size_t, off_t, int, std::size_t*) {
            gate.pass();
            return 0;
        });
        const auto signal = speechLike(8000, 5);
        for (int second = 0; second < 12; ++second)
            monitor->write(signal.data(), signal.size());  // returns at once, the disk stuck or not
        std::unique_lock lock(said.mutex);
        EXPECT_TRUE(said.changed.wait_for(lock, kDeadline, [&] { return !said.messages.empty(); }));
        lock.unlock();
        gate.open();
        monitor.reset();
    }
    flushLog();
    setLogHandler(nullptr, nullptr);
    ASSERT_EQ(said.messages.size(), 1U);
    EXPECT_EQ(said.messages[0], "the monitor's file " + file + " was cut short: the disk stalled for more than 8 s.");
}

// The file, or its folder, removed while recording: the recording fails
// with the reason, at the latest when it is finished.
TEST(StalledDiskTest, ARemovedFileFailsTheRecording) {
    TempDir dir;
    const auto signal = speechLike(8000 * 3, 4);
    struct Case {
        const char* name;
        std::size_t removedAfter;  // samples
    };
    for (const Case& c : {Case{"beforeTheFirstHeaderUpdate", 4000}, Case{"afterIt", 12000}}) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = dir / c.name;
        std::filesystem::create_directory(folder);
        auto sink = openRecording(folder / "rec.wav");
        ASSERT_NE(sink, nullptr);
        sink->write(signal.data(), c.removedAfter);
        ASSERT_TRUE(settled(*sink));
        std::filesystem::remove_all(folder);
        for (std::size_t at = c.removedAfter; at < signal.size(); at += 160) sink->write(signal.data() + at, 160);
        EXPECT_FALSE(sink->finish());
        EXPECT_EQ(sink->error(), "the file was removed while it was being written");
    }
}

}  // namespace
}  // namespace qzbox::media::test
