// SPDX-License-Identifier: Apache-2.0
#include "Media.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>

namespace qzbox::media::test {
namespace {

// 4-bit IMA ADPCM of speech-like audio at 8 kHz (speechLike(): two tones
// and noise) comes back about 24 dB above its error.
constexpr double kAdpcmSnrFloorDb = 20.0;

void record(const std::string& path, const std::vector<std::int16_t>& signal) {
    auto sink = openRecording(path);
    ASSERT_NE(sink, nullptr);
    for (std::size_t at = 0; at < signal.size(); at += 160) {
        sink->write(signal.data() + at, std::min<std::size_t>(160, signal.size() - at));
        sink->keepUp(false, kWriterPatience);
    }
}

// What sox (an independent reader) decodes from a file, as 16-bit samples.
std::vector<std::int16_t> soxSamples(const std::string& path) {
    std::vector<std::int16_t> s;
    FILE* pipe = ::popen(("sox '" + path + "' -t s16 -L - 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return s;
    std::int16_t buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, sizeof buffer[0], 4096, pipe)) > 0) s.insert(s.end(), buffer, buffer + got);
    ::pclose(pipe);
    return s;
}

class ConvertTest : public ::testing::Test {
protected:
    TempDir dir;

    // A recording of seconds at dir/rec.wav, and the bytes its conversion
    // gives when nothing fails.
    std::string recordWithConversion(std::size_t seconds) {
        const std::string rec = dir / "rec.wav";
        record(rec, speechLike(8000 * seconds));
        EXPECT_TRUE(convertToWav(rec, rec + ".pcm"));
        return fileText(rec + ".pcm");
    }
};

TEST_F(ConvertTest, RoundTripKeepsEverySampleAboveTheSnrFloor) {
    const auto signal = speechLike(8000 * 2 + 1333);
    const std::string rec = dir / "rec.wav";
    const std::string wav = dir / "out.wav";
    record(rec, signal);
    ASSERT_TRUE(convertToWav(rec, wav));

    const auto out = readWav(wav);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(out.info.samplerate, 8000);
    EXPECT_EQ(out.info.channels, 1);
    ASSERT_EQ(out.samples.size(), signal.size()) << "exactly the fact count, no block padding";
    EXPECT_GT(snrDb(signal, out.samples), kAdpcmSnrFloorDb);

    // sox reads both files: it decodes the recording to the same samples as
    // we do (followed by the last block's padding, as sox does not always
    // heed the fact count) and sees the converted file as we wrote it.
    const auto soxRec = soxSamples(rec);
    ASSERT_GE(soxRec.size(), out.samples.size());
    EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.end(), soxRec.begin()));
    EXPECT_EQ(soxSamples(wav), out.samples);
    EXPECT_EQ(dir.entries(), 2U);
}

TEST_F(ConvertTest, SameFileIsConvertedInPlace) {
    const auto signal = speechLike(12345);
    const std::string rec = dir / "rec.wav";
    record(rec, signal);
    ASSERT_TRUE(convertToWav(rec, dir / "copy.wav"));
    ASSERT_TRUE(convertToWav(rec, rec));
    EXPECT_EQ(fileText(rec), fileText(dir / "copy.wav"));
    EXPECT_EQ(dir.entries(), 2U);
}

// The fast decoder against libsndfile's decoding of the same bytes.
struct DecodeCase {
    const char* name;
    ImaFile file;
    std::size_t expected;  // samples in the converted file
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class FastDecoderTest : public ConvertTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(FastDecoderTest, MatchesLibsndfileSampleForSample) {
    const DecodeCase& c = GetParam();
    const std::string src = dir / "in.wav";
    putFile(src, imaWav(c.file));
    ASSERT_TRUE(convertToWav(src, dir / "out.wav"));
    const auto ours = readWav(dir / "out.wav");
    const auto theirs = readWav(src);
    ASSERT_TRUE(ours.ok && theirs.ok);
    ASSERT_EQ(ours.samples.size(), c.expected);
    ASSERT_GE(theirs.samples.size(), c.expected);
    for (std::size_t i = 0; i < c.expected; ++i) ASSERT_EQ(ours.samples[i], theirs.samples[i]) << "sample " << i;
}

ImaFile blocks(std::size_t count, unsigned align, long fact, std::size_t extraBytes = 0, unsigned seed = 7) {
    ImaFile f;
    f.blockAlign = align;
    f.fact = fact;
    // Random bytes reach every nibble and out-of-range step indexes.
    f.data = randomBytes(count * align + extraBytes, seed);
    return f;
}

INSTANTIATE_TEST_SUITE_P(Blocks, FastDecoderTest,
                         ::testing::Values(DecodeCase{"wholeBlocks", blocks(9, 256, -1), 9 * 505},
                                           DecodeCase{"oddFactInLastBlock", blocks(4, 256, 1701), 1701},
                                           DecodeCase{"factBeforeLastBlockIgnored", blocks(4, 256, 1001), 4 * 505},
                                           DecodeCase{"factOfOne", blocks(1, 256, 1), 1},
                                           DecodeCase{"factBeyondData", blocks(2, 256, 99999), 2 * 505},
                                           DecodeCase{"cutLastBlock", blocks(3, 256, -1, 100), 3 * 505 + 193},
                                           DecodeCase{"cutLastBlockWithFact", blocks(3, 256, 1700, 100), 1700},
                                           DecodeCase{"blockAlign1024", blocks(5, 1024, 4 * 2041 + 17), 4 * 2041 + 17},
                                           DecodeCase{"tinyBlocks", blocks(300, 8, -1), 300 * 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertTest, FastDecoderMatchesLibsndfileOnOurRecordings) {
    // The last, nine minutes, is decoded by threads side by side.
    for (const std::size_t n : {1UL, 504UL, 505UL, 506UL, 8000UL * 3 + 77, 8000UL * 540 + 77}) {
        SCOPED_TRACE(n);
        const auto signal = speechLike(n, static_cast<unsigned>(n));
        record(dir / "rec.wav", signal);
        ASSERT_TRUE(convertToWav(dir / "rec.wav", dir / "out.wav"));
        const auto ours = readWav(dir / "out.wav");
        auto theirs = readWav(dir / "rec.wav");
        ASSERT_GE(theirs.samples.size(), n);
        theirs.samples.resize(n);
        EXPECT_EQ(ours.samples, theirs.samples);
    }
}

// A recording process killed mid-recording leaves a file that converts,
// short of at most the last second.
TEST_F(ConvertTest, RecordingKilledMidWayConvertsShortOfAtMostOneSecond) {
    const auto signal = speechLike(8000 * 3 + 2600, 3);
    const std::string complete = dir / "complete.wav";
    record(complete, signal);
    ASSERT_TRUE(convertToWav(complete, dir / "complete-out.wav"));
    const auto whole = readWav(dir / "complete-out.wav").samples;

    const std::string killed = dir / "killed.wav";
    const char done = killAfterAnswer([&](const std::function<void(char)>& answer) {
        auto sink = openRecording(killed);
        for (std::size_t at = 0; sink && at < signal.size(); at += 160) {
            sink->write(signal.data() + at, std::min<std::size_t>(160, signal.size() - at));
            sink->keepUp(false, kWriterPatience);
        }
        answer(sink && settled(*sink) ? 'y' : 'n');
    });
    ASSERT_EQ(done, 'y');

    ASSERT_TRUE(convertToWav(killed, dir / "killed-out.wav"));
    const auto part = readWav(dir / "killed-out.wav").samples;
    EXPECT_GE(part.size() + 8000, signal.size());
    ASSERT_LE(part.size(), whole.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin())) << "a prefix of the whole recording";
}

// Bad inputs: each answers false and leaves dst as it was, with no file left behind.
struct BadInput {
    const char* name;
    std::string bytes;  // the source's content; "<dir>" makes it a folder, "<none>" leaves it missing
};

std::vector<BadInput> badInputs() {
    ImaFile good;
    good.fact = 505;
    good.data = randomBytes(256, 1);
    const std::string valid = imaWav(good);
    auto with = [](ImaFile f, auto change) {
        change(f);
        return imaWav(f);
    };
    return {
        {"missing", "<none>"},
        {"folder", "<dir>"},
        {"empty", ""},
        {"text", "this is not a sound file at all, just some words"},
        {"riffOnly", "RIFF\x04\0\0\0WAVE"},
        {"headerCutShort", valid.substr(0, 30)},
        {"dataCutShort", valid.substr(0, valid.size() - 40)},
        {"noFmtChunk", "RIFF" + le32(12) + "WAVEdata" + le32(4) + "abcd"},
        {"dataSizeBeyondFile", with(good, [](ImaFile& f) { f.dataSize = 0x7FFFFFF0; })},
        {"noData", with(good, [](ImaFile& f) { f.data.clear(); })},
        {"wrongSamplesPerBlock", with(good, [](ImaFile& f) { f.samplesPerBlock = 100; })},
        {"blockAlignZero", with(good,
                                [](ImaFile& f) {
                                    f.blockAlign = 0;
                                    f.samplesPerBlock = 1;
                                })},
        {"zeroChannels", with(good,
                              [](ImaFile& f) {
                                  f.channels = 0;
                                  f.samplesPerBlock = 505;
                              })},
        {"zeroRate", with(good, [](ImaFile& f) { f.rate = 0; })},
        {"unknownEncoding",
         [&] {
             std::string s = valid;
             s[20] = 0x55;  // an encoding libsndfile does not decode
             return s;
         }()},
    };
}

TEST_F(ConvertTest, BadInputsFailAndLeaveTheDestinationAlone) {
    const std::string dst = dir / "dst.wav";
    putFile(dst, "previous content");
    for (const BadInput& c : badInputs()) {
        SCOPED_TRACE(c.name);
        const std::string src = dir / "src.wav";
        std::filesystem::remove_all(src);
        if (std::string(c.bytes) == "<dir>")
            std::filesystem::create_directory(src);
        else if (std::string(c.bytes) != "<none>")
            putFile(src, c.bytes);
        EXPECT_FALSE(convertToWav(src, dst));
        EXPECT_EQ(fileText(dst), "previous content");
        EXPECT_EQ(dir.entries(), std::string(c.bytes) == "<none>" ? 1U : 2U);
    }
}

TEST_F(ConvertTest, UnwritableDestinationsFail) {
    const std::string rec = dir / "rec.wav";
    record(rec, speechLike(4000));
    std::filesystem::create_directory(dir / "folder");
    for (const std::string& dst : {dir / "missing/out.wav", dir / "folder", dir / "folder/", std::string()}) {
        SCOPED_TRACE(dst);
        EXPECT_FALSE(convertToWav(rec, dst));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
    EXPECT_EQ(dir.entries(), 2U);
}

// A full disk, played by a file size limit in a child process.
TEST_F(ConvertTest, FullDiskFailsAndLeavesTheDestinationAlone) {
    const std::string rec = dir / "rec.wav";
    const std::string dst = dir / "dst.wav";
    record(rec, speechLike(8000 * 10));
    putFile(dst, "previous content");
    const int status = exitStatusOfChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return convertToWav(rec, dst) ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "the conversion reported success (1) or died (-1)";
    EXPECT_EQ(fileText(dst), "previous content");
    EXPECT_EQ(dir.entries(), 2U);
}

// Where the file system has no nameless files, ReplacingFile falls back to
// a hidden named one: played here by refusing O_TMPFILE.
class NoNamelessFiles final {
public:
    NoNamelessFiles() : saved_(fileIo()) {
        fileIo().openTemporary = [](const char* path, int flags, mode_t mode) {
            if ((flags & O_TMPFILE) == O_TMPFILE) {
                errno = EOPNOTSUPP;
                return -1;
            }
            return ::open(path, flags, mode);
        };
    }
    ~NoNamelessFiles() { fileIo() = saved_; }
    NoNamelessFiles(const NoNamelessFiles&) = delete;
    NoNamelessFiles& operator=(const NoNamelessFiles&) = delete;

private:
    FileIo saved_;
};

struct ModeCase {
    mode_t mode;
    uid_t uid;  // -1: the test's own
    gid_t gid;
};

// The replaced file keeps its mode, and its owner and group where the
// caller may give them (as root), whichever kind of temporary file is used.
TEST_F(ConvertTest, ReplacedDestinationKeepsItsModeAndOwner) {
    const std::string rec = dir / "rec.wav";
    record(rec, speechLike(2000));
    const bool root = ::geteuid() == 0;
    std::vector<ModeCase> cases = {{0600, uid_t(-1), gid_t(-1)},
                                   {0640, uid_t(-1), gid_t(-1)},
                                   {0604, uid_t(-1), gid_t(-1)},
                                   {0660, uid_t(-1), gid_t(-1)}};
    if (root) cases.push_back({0640, 1234, 5678});
    for (const bool nameless : {true, false}) {
        for (const ModeCase& c : cases) {
            SCOPED_TRACE((nameless ? "nameless, mode " : "named, mode ") + std::to_string(c.mode) + ", owner " +
                         std::to_string(int(c.uid)));
            const std::string dst = dir / "dst.wav";
            putFile(dst, "previous content");
            ASSERT_EQ(::chmod(dst.c_str(), c.mode), 0);
            ASSERT_EQ(::chown(dst.c_str(), c.uid, c.gid), 0);
            const Entry before = entryAt(dst);
            std::unique_ptr<NoNamelessFiles> named;
            if (!nameless) named = std::make_unique<NoNamelessFiles>();
            ASSERT_TRUE(convertToWav(rec, dst));
            const Entry after = entryAt(dst);
            EXPECT_EQ(after.mode, before.mode);
            EXPECT_EQ(after.uid, before.uid);
            EXPECT_EQ(after.gid, before.gid);
            EXPECT_EQ(readWav(dst).samples.size(), 2000U);
            EXPECT_EQ(dir.entries(), 2U);
        }
    }
}

// A conversion killed mid-way leaves no temporary file: it had no name.
TEST_F(ConvertTest, KilledConversionLeavesNothingBehind) {
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0) GTEST_SKIP() << "this file system has no nameless files (O_TMPFILE)";
    ::close(probe);
    const std::string rec = dir / "rec.wav";
    const std::string dst = dir / "dst.wav";
    record(rec, speechLike(8000 * 20));
    putFile(dst, "previous content");
    const ChildResult result = inChild([&] {
        // Killed as its second write begins, with the first chunk written.
        static const FaultyDisk disk(nullptr, [](std::size_t, off_t, int call, std::size_t*) {
            if (call == 2) ::raise(SIGKILL);
            return 0;
        });
        return convertToWav(rec, dst);
    });
    EXPECT_EQ(result, ChildResult::Died);
    EXPECT_EQ(fileText(dst), "previous content");
    EXPECT_EQ(dir.entries(), 2U);
}

struct IoCase {
    const char* name;
    FaultyDisk::Rule read;
    FaultyDisk::Rule write;
    bool converts;
};

// Lets through what lies below limit, then fails with error.
FaultyDisk::Rule failBeyond(std::uint64_t limit, int error) {
    return [=](std::size_t n, off_t offset, int, std::size_t* partial) {
        const auto from = static_cast<std::uint64_t>(offset);
        if (from + n <= limit) return 0;
        *partial = from < limit ? limit - from : 0;
        return error;
    };
}

// Every call moves only half of what it was asked (short reads and writes are legal).
int halfAtATime(std::size_t n, off_t, int, std::size_t* partial) {
    *partial = n / 2;
    return n > 1 ? EAGAIN : 0;
}

// Reads and writes that fail part-way, through the I/O seam: each answers
// false and leaves dst as it was; short ones that go on are carried on. A
// recording of nine minutes (2.3 MB) is shared among threads: a failure in
// any share fails the whole.
TEST_F(ConvertTest, FailedReadsAndWritesLeaveTheDestinationAlone) {
    for (const std::size_t seconds : {70UL, 540UL}) {
        SCOPED_TRACE(seconds);
        const std::string rec = dir / "rec.wav";
        const std::string expected = recordWithConversion(seconds);
        const std::uint64_t in = fileText(rec).size();
        const std::uint64_t out = expected.size();
        // clang-format off
        const std::vector<IoCase> cases = {
            {"readErrorNearTheEnd", failBeyond(in - 7000, EIO), nullptr, false},
            {"readErrorAtTheStart", failBeyond(0, EIO), nullptr, false},
            {"diskFullInTheFirstHalf", nullptr, failBeyond(out / 3, ENOSPC), false},
            {"writeErrorInTheSecondHalf", nullptr, failBeyond(out * 3 / 4 + 1, EIO), false},
            {"finalHeaderWriteFails", nullptr,
             [](std::size_t, off_t offset, int, std::size_t*) { return offset == 0 ? ENOSPC : 0; }, false},
            {"shortReadsGoOn", halfAtATime, nullptr, true},
            {"shortWritesGoOn", nullptr, halfAtATime, true},
        };
        // clang-format on
        const std::string dst = dir / "dst.wav";
        for (const IoCase& c : cases) {
            SCOPED_TRACE(c.name);
            putFile(dst, "previous content");
            ::chmod(dst.c_str(), 0600);
            const Entry before = entryAt(dst);
            bool converted = false;
            {
                const FaultyDisk disk(c.read, c.write);
                converted = convertToWav(rec, dst);
            }
            EXPECT_EQ(converted, c.converts);
            if (c.converts)
                EXPECT_EQ(fileText(dst), expected);
            else
                EXPECT_EQ(entryAt(dst), before);
            EXPECT_EQ(dir.entries(), 3U);
        }
        ::unlink(dst.c_str());
    }
}

// The output's space is set aside before it is written. Where the file
// system cannot (or a call is interrupted) the conversion writes it all the
// same; where the disk has not the room, it fails at once and dst stays.
class RefusedPreallocation final {
public:
    RefusedPreallocation(int error, int times) : saved_(fileIo()) {
        error_() = error;
        times_() = times;
        calls_() = 0;
        fileIo().fallocate = [](int fd, int mode, off_t offset, off_t length) {
            if (calls_()++ < times_()) {
                errno = error_();
                return -1;
            }
            return ::fallocate(fd, mode, offset, length);
        };
    }
    ~RefusedPreallocation() { fileIo() = saved_; }
    RefusedPreallocation(const RefusedPreallocation&) = delete;
    RefusedPreallocation& operator=(const RefusedPreallocation&) = delete;
    static int calls() { return calls_(); }

private:
    static int& error_() {
        static int e = 0;
        return e;
    }
    static int& times_() {
        static int t = 0;
        return t;
    }
    static int& calls_() {
        static int c = 0;
        return c;
    }
    FileIo saved_;
};

struct PreallocationCase {
    const char* name;
    int error;
    int times;
    bool converts;
};

TEST_F(ConvertTest, SpaceNotSetAsideIsWrittenAnywayUnlessTheDiskIsFull) {
    // clang-format off
    const std::vector<PreallocationCase> cases = {
        {"notSupported", EOPNOTSUPP, 1, true},
        {"notImplemented", ENOSYS, 1, true},
        {"interruptedTwice", EINTR, 2, true},
        {"diskFull", ENOSPC, 1, false},
        {"quotaUsedUp", EDQUOT, 1, false},
        {"fileTooLarge", EFBIG, 1, false},
    };
    // clang-format on
    // One thread, and shared among threads (2.3 MB of input).
    for (const std::size_t seconds : {70UL, 540UL}) {
        SCOPED_TRACE(seconds);
        const std::string rec = dir / "rec.wav";
        const std::string expected = recordWithConversion(seconds);
        ASSERT_EQ(expected.size(), 44 + 2 * 8000 * seconds);
        const std::string dst = dir / "dst.wav";
        for (const PreallocationCase& c : cases) {
            SCOPED_TRACE(c.name);
            putFile(dst, "previous content");
            bool converted = false;
            int calls = 0;
            {
                const RefusedPreallocation refused(c.error, c.times);
                converted = convertToWav(rec, dst);
                calls = RefusedPreallocation::calls();
            }
            EXPECT_EQ(converted, c.converts);
            EXPECT_EQ(calls, c.error == EINTR ? c.times + 1 : 1);
            EXPECT_EQ(fileText(dst), c.converts ? expected : std::string("previous content"));
            EXPECT_EQ(dir.entries(), 3U);
        }
        ::unlink(dst.c_str());
    }
}

}  // namespace
}  // namespace qzbox::media::test
