// SPDX-License-Identifier: Apache-2.0
// Recordings that end badly: a process killed at any moment, a disk that
// fills or fails, and a recording's owner learning of it.

#include "Deadline.h"
#include "ImaBlockDecoder.h"
#include "Media.h"
#include "MediaTestSupport.h"
#include "WavFileSink.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qzbox::media::test {
namespace {

// Where libsndfile starts the audio of a box recording: RIFF header (12),
// fmt chunk (8 + 20), fact chunk (8 + 4), data chunk header (8).
constexpr std::uint64_t kDataOffset = 60;
constexpr std::size_t kBlockSamples = 505;

void writeInPieces(SampleSink& sink, const std::vector<std::int16_t>& signal, std::size_t n) {
    for (std::size_t at = 0; at < n; at += 160) {
        sink.write(signal.data() + at, std::min<std::size_t>(160, n - at));
        if (auto* recording = dynamic_cast<RecordingSink*>(&sink)) recording->keepUp(false, kWriterPatience);
    }
}

// The whole signal recorded and converted: what every cut recording must be a prefix of.
std::vector<std::int16_t> reference(const TempDir& dir, const std::vector<std::int16_t>& signal) {
    {
        auto sink = openRecording(dir / "whole.wav");
        EXPECT_NE(sink, nullptr);
        if (sink) writeInPieces(*sink, signal, signal.size());
    }
    EXPECT_TRUE(convertToWav(dir / "whole.wav", dir / "whole-out.wav"));
    return readWav(dir / "whole-out.wav").samples;
}

bool isPrefix(const std::vector<std::int16_t>& part, const std::vector<std::int16_t>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(RecordingTest, LayoutOfABoxRecordingIsAsTheseTestsAssume) {
    TempDir dir;
    auto sink = openRecording(dir / "rec.wav");
    ASSERT_NE(sink, nullptr);
    const std::string bytes = fileText(dir / "rec.wav");
    ASSERT_EQ(bytes.size(), kDataOffset);
    EXPECT_EQ(bytes.substr(kDataOffset - 8, 4), "data");
}

// A recording killed after n samples holds whole blocks, at most two short
// of n (the one held back to be written with the next, and the one being
// filled), and converts to exactly those: whether the kill came before its
// first block was whole (no audio), before the first header update (up to
// 7999 samples), just after it, or past a later one.
TEST(RecordingTest, KilledRecordingConvertsToTheWholeBlocksWritten) {
    TempDir dir;
    const auto signal = speechLike(13000, 5);
    const auto whole = reference(dir, signal);
    for (const std::size_t n : {0UL, 504UL, 505UL, 1010UL, 1515UL, 2020UL, 3535UL, 7999UL, 8000UL, 8080UL, 8100UL,
                                12119UL, 12120UL, 12345UL}) {
        SCOPED_TRACE("killed after " + std::to_string(n) + " samples");
        const std::string rec = dir / "killed.wav";
        const char done = killAfterAnswer([&](const std::function<void(char)>& answer) {
            auto sink = openRecording(rec);
            if (sink) writeInPieces(*sink, signal, n);
            answer(sink && settled(*sink) ? 'y' : 'n');
        });
        ASSERT_EQ(done, 'y');

        std::filesystem::remove(dir / "out.wav");
        ASSERT_TRUE(convertToWav(rec, dir / "out.wav")) << "even with no block whole yet";
        const auto out = readWav(dir / "out.wav").samples;
        EXPECT_EQ(out.size() % kBlockSamples, 0U);
        if (n < 2 * kBlockSamples) {
            EXPECT_EQ(out.size(), n / kBlockSamples * kBlockSamples)
                << "the first block goes out as soon as it is whole";
        }
        EXPECT_LE(out.size(), n);
        EXPECT_LT(n - std::min(n, out.size()), 2 * kBlockSamples);
        EXPECT_TRUE(isPrefix(out, whole));
    }
}

struct Outcome {
    bool finished = false;
    std::uint64_t samples = 0;
    std::string error;
};

// Records n samples of signal in a child process whose disk was first set
// up by disk; the sink's own account of it comes back through a pipe.
Outcome recordInChild(const std::string& rec, const std::vector<std::int16_t>& signal,
                      const std::function<void()>& disk) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        ::alarm(20);
        disk();
        auto sink = openRecording(rec);
        std::string said = "x 0 no sink";
        if (sink) {
            writeInPieces(*sink, signal, signal.size());
            const bool finished = sink->finish();
            said = std::string(finished ? "1 " : "0 ") + std::to_string(sink->samplesWritten()) + " " + sink->error();
        }
        [[maybe_unused]] const auto w = ::write(pipe[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    Outcome o;
    std::istringstream in(said);
    std::string finished;
    in >> finished >> o.samples;
    std::getline(in >> std::ws, o.error);
    o.finished = finished == "1";
    return o;
}

// A write rule failing with error every write that reaches beyond limit
// bytes of file, after letting through what fits below it.
FaultyDisk::Rule failBeyond(std::uint64_t limit, int error) {
    return [=](std::size_t n, off_t offset, int, std::size_t* partial) {
        const auto end = static_cast<std::uint64_t>(offset) + n;
        if (end <= limit) return 0;
        *partial = static_cast<std::uint64_t>(offset) < limit ? limit - static_cast<std::uint64_t>(offset) : 0;
        return error;
    };
}

struct FailureCase {
    const char* name;
    std::function<void()> disk;  // run in the recording's process
    const char* sentence;
    std::uint64_t samples;  // what the file holds, and the sink says it holds
};

TEST(RecordingTest, FailedRecordingSaysWhyAndHowMuchReachedTheFile) {
    TempDir dir;
    const auto signal = speechLike(16000, 9);
    const auto whole = reference(dir, signal);
    // Kept alive in the child, where disk() installs it.
    static std::unique_ptr<FaultyDisk> faulty;
    const auto failing = [](std::uint64_t limit, int error) {
        return [=] { faulty = std::make_unique<FaultyDisk>(nullptr, failBeyond(limit, error)); };
    };
    // clang-format off
    const std::vector<FailureCase> cases = {
        {"diskFullAfterTenBlocks", failing(kDataOffset + 10 * 256, ENOSPC), "the disk is full", 10 * 505},
        {"diskFullInsideABlock", failing(kDataOffset + 5 * 256 + 100, ENOSPC), "the disk is full",
         5 * 505 + ImaBlockDecoder::samplesIn(100)},
        {"quotaUsedUp", failing(kDataOffset + 3 * 256, EDQUOT), "the disk quota is used up", 3 * 505},
        {"inputOutputError", failing(kDataOffset + 256, EIO), "the disk failed to write (input/output error)",
         505},
        // The kernel's own refusal, not the seam: a file size limit.
        {"fileSizeLimit",
         [] {
             ::signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{kDataOffset + 20 * 256 + 100, kDataOffset + 20 * 256 + 100};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         "the file has reached the largest size allowed", 20 * 505 + ImaBlockDecoder::samplesIn(100)},
    };
    // clang-format on
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rec = dir / "rec.wav";
        const Outcome o = recordInChild(rec, signal, c.disk);
        EXPECT_FALSE(o.finished);
        EXPECT_EQ(o.error, c.sentence);
        EXPECT_EQ(o.samples, c.samples);
        std::filesystem::remove(dir / "out.wav");
        ASSERT_TRUE(convertToWav(rec, dir / "out.wav"));
        const auto out = readWav(dir / "out.wav").samples;
        EXPECT_EQ(out.size(), c.samples) << "the file holds what the sink says";
        EXPECT_TRUE(isPrefix(out, whole));
    }
}

TEST(RecordingTest, HealthyRecordingSaysSoAndCountsEverySample) {
    TempDir dir;
    const auto signal = speechLike(9001, 4);
    const Outcome o = recordInChild(dir / "rec.wav", signal, [] {});
    EXPECT_TRUE(o.finished);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.samples, signal.size());
}

// A recording and the monitor's file are each written at most ten times a
// second, header updates included, whatever the size of the pieces given.
TEST(RecordingTest, EachFileIsWrittenAtMostTenTimesASecond) {
    TempDir dir;
    const auto signal = speechLike(8000 * 10, 6);
    for (const int format : {SF_FORMAT_IMA_ADPCM, SF_FORMAT_PCM_16}) {
        SCOPED_TRACE(format == SF_FORMAT_PCM_16 ? "16-bit PCM" : "IMA ADPCM");
        auto sink = WavFileSink::create(dir / "rec.wav", format);
        ASSERT_NE(sink, nullptr);
        int writes = 0;
        {
            const FaultyDisk disk(nullptr, [&](std::size_t, off_t, int, std::size_t*) {
                ++writes;
                return 0;
            });
            for (std::size_t at = 0; at < signal.size(); at += 80) sink->write(signal.data() + at, 80);
        }
        EXPECT_LE(writes, 100);
        EXPECT_GE(writes, 10) << "and the audio does reach the file as it comes";
        EXPECT_TRUE(sink->finish());
    }
}

// A recording's writer is woken at the end of an advance of the line, once
// its first block is whole and then whenever two more are: what is not yet
// on disk stays under two blocks, however the line is advanced, and the
// blocks go out in fewer writes than there are advances.
TEST(RecordingTest, WriterKeepsTheDiskWithinTwoBlocksInFewWrites) {
    TempDir dir;
    const auto signal = speechLike(8000 * 5, 7);
    for (const std::size_t piece : {160UL, 800UL, 960UL}) {
        SCOPED_TRACE(std::to_string(piece) + " samples an advance");
        const std::string rec = dir / ("rec-" + std::to_string(piece) + ".wav");
        std::atomic<int> audioWrites{0};
        const FaultyDisk disk(nullptr, [&](std::size_t, off_t offset, int, std::size_t*) {
            if (static_cast<std::uint64_t>(offset) >= kDataOffset) ++audioWrites;
            return 0;
        });
        auto sink = openRecording(rec);
        ASSERT_NE(sink, nullptr);
        const auto onDisk = [&] {
            const auto bytes = std::filesystem::file_size(rec);
            return bytes <= kDataOffset ? 0 : (bytes - kDataOffset) / 256 * kBlockSamples;
        };
        for (std::size_t at = 0; at + piece <= signal.size(); at += piece) {
            sink->write(signal.data() + at, piece);
            sink->handOver();
            const std::size_t given = at + piece;
            testwait::until([&] { return given - onDisk() < 2 * kBlockSamples; }, std::chrono::seconds(10));
            ASSERT_LT(given - onDisk(), 2 * kBlockSamples) << "after " << given << " samples";
        }
        EXPECT_LE(audioWrites.load(), static_cast<int>(signal.size() / (2 * kBlockSamples)) + 1);
        EXPECT_TRUE(sink->finish());
    }
}

// The cores the thread named qzbox-writer may run on (none found: empty).
std::vector<int> writerCores() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "qzbox-writer") continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(std::stoi(task.path().filename().string()), sizeof set, &set) != 0) return {};
        std::vector<int> cores;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cores.push_back(c);
        return cores;
    }
    return {};
}

// The writer runs on the core of the thread that wakes it, and follows that
// thread when it moves to another core.
TEST(RecordingTest, WriterRunsWhereItIsWokenFrom) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c)
        if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    if (cores.size() < 2) GTEST_SKIP() << "one core only";

    TempDir dir;
    const auto signal = speechLike(8000, 8);
    std::thread feeder([&] {
        const auto moveTo = [](int core) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(core, &one);
            return ::sched_setaffinity(0, sizeof one, &one) == 0;
        };
        ASSERT_TRUE(moveTo(cores[0]));
        auto sink = openRecording(dir / "rec.wav");
        ASSERT_NE(sink, nullptr);
        // Bound once running, before anything woke it.
        testwait::until([&] { return writerCores() == std::vector<int>{cores[0]}; }, std::chrono::seconds(10));
        EXPECT_EQ(writerCores(), std::vector<int>{cores[0]}) << "made on core " << cores[0];
        std::size_t at = 0;
        for (const int core : {cores[1], cores[0]}) {
            SCOPED_TRACE("woken from core " + std::to_string(core));
            ASSERT_TRUE(moveTo(core));
            sink->write(signal.data() + at, 2000);
            sink->handOver();
            at += 2000;
            EXPECT_EQ(writerCores(), std::vector<int>{core});
        }
        EXPECT_TRUE(sink->finish());
    });
    feeder.join();
}

// The closing header is the last write of all: its failure too says the
// recording is not whole.
TEST(RecordingTest, FailedClosingHeaderIsReported) {
    TempDir dir;
    auto sink = openRecording(dir / "rec.wav");
    ASSERT_NE(sink, nullptr);
    const auto signal = speechLike(1000);
    writeInPieces(*sink, signal, signal.size());
    ASSERT_TRUE(settled(*sink));
    FaultyDisk disk(nullptr, [](std::size_t, off_t offset, int, std::size_t*) { return offset == 0 ? ENOSPC : 0; });
    EXPECT_FALSE(sink->finish());
    EXPECT_EQ(sink->error(), "the disk is full");
    EXPECT_FALSE(sink->finish()) << "and keeps saying so";
}

TEST(RecordingTest, SameFileKnowsTheRecordingUnderEveryName) {
    TempDir dir;
    auto sink = openRecording(dir / "rec.wav");
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(::symlink("rec.wav", (dir / "link.wav").c_str()), 0);
    ASSERT_EQ(::link((dir / "rec.wav").c_str(), (dir / "hard.wav").c_str()), 0);
    putFile(dir / "other.wav", "x");
    // clang-format off
    const std::vector<std::pair<std::string, bool>> cases = {
        {dir / "rec.wav", true},  {dir / "./rec.wav", true},   {dir / "link.wav", true},
        {dir / "hard.wav", true}, {dir / "other.wav", false}, {dir / "missing.wav", false},
    };
    // clang-format on
    for (const auto& [path, same] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(sink->sameFile(path), same);
    }
}

}  // namespace
}  // namespace qzbox::media::test
