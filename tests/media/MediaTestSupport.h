// SPDX-License-Identifier: Apache-2.0
#pragma once
// Helpers for the media tests: a private temporary folder, generated
// signals, and WAV files read and written through libsndfile or built byte
// by byte (for the malformed ones).

#include <grp.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "FileIo.h"
#include "Media.h"
#include "QueuedSink.h"
#include "TempFolder.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qzbox::media::test {

using TempDir = ::TempFolder;

// Two tones and a little noise, like speech in level if not in content.
inline std::vector<std::int16_t> speechLike(std::size_t n, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        s[i] = static_cast<std::int16_t>(std::lrint(5000.0 * std::sin(2 * M_PI * 440.0 * t) +
                                                    3000.0 * std::sin(2 * M_PI * 1230.0 * t) + noise(random)));
    }
    return s;
}

inline std::vector<float> sine(std::size_t frames, int rate, double hz, double amplitude) {
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return s;
}

// Signal-to-noise ratio of got against want, in dB, over the common length.
inline double snrDb(const std::vector<std::int16_t>& want, const std::vector<std::int16_t>& got) {
    double signal = 0;
    double error = 0;
    for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
        signal += double(want[i]) * want[i];
        error += (double(want[i]) - got[i]) * (double(want[i]) - got[i]);
    }
    return 10 * std::log10(signal / std::max(error, 1.0));
}

// Level of the tone at hz relative to the whole signal's power, in dB (0: a pure tone).
inline double toneShareDb(const std::vector<std::int16_t>& s, double hz) {
    double re = 0, im = 0, power = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        re += s[i] * std::cos(2 * M_PI * hz * static_cast<double>(i) / 8000.0);
        im += s[i] * std::sin(2 * M_PI * hz * static_cast<double>(i) / 8000.0);
        power += double(s[i]) * s[i];
    }
    const double tone = 2 * (re * re + im * im) / static_cast<double>(s.size());
    return 10 * std::log10(std::max(tone, 1e-9) / std::max(power, 1e-9));
}

struct WavInfo {
    SF_INFO info{};
    std::vector<std::int16_t> samples;  // interleaved
    bool ok = false;
};

inline WavInfo readWav(const std::string& path) {
    WavInfo w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
    if (f == nullptr) return w;
    w.samples.resize(static_cast<std::size_t>(w.info.frames * w.info.channels));
    const sf_count_t got = sf_readf_short(f, w.samples.data(), w.info.frames);
    w.samples.resize(static_cast<std::size_t>(got * w.info.channels));
    sf_close(f);
    w.ok = true;
    return w;
}

inline bool writeWav(const std::string& path, int format, int rate, int channels,
                     const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    const bool ok = sf_writef_float(f, interleaved.data(), frames) == frames;
    sf_close(f);
    return ok;
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void putFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A test's patience with a recording's writer that makes no progress (a
// loaded machine, a sanitizer): far beyond any healthy delay.
inline constexpr std::chrono::seconds kWriterPatience{10};

// Waits until a recording's writer has taken all it was given (whole blocks
// on disk, as a process killed now would leave them); false when the writer
// made no progress for 10 s.
inline bool settled(SampleSink& sink) {
    auto* queued = dynamic_cast<QueuedSink*>(&sink);
    return queued == nullptr || queued->settle(kWriterPatience);
}

// Little-endian pieces for WAV files built by hand.
inline std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

struct ImaFile {
    unsigned channels = 1;
    unsigned rate = 8000;
    unsigned blockAlign = 256;
    int samplesPerBlock = -1;  // -1: the right value
    long fact = -1;            // -1: no fact chunk
    std::string data;          // the data chunk's bytes
    long dataSize = -1;        // -1: data.size()
};

inline std::string imaWav(const ImaFile& f) {
    const unsigned spb =
        f.samplesPerBlock >= 0 ? unsigned(f.samplesPerBlock) : 2 * (f.blockAlign - 4 * f.channels) / f.channels + 1;
    std::string fmt = le16(0x11) + le16(f.channels) + le32(f.rate) + le32(f.rate * f.blockAlign / spb) +
                      le16(f.blockAlign) + le16(4) + le16(2) + le16(spb);
    std::string body = "WAVEfmt " + le32(std::uint32_t(fmt.size())) + fmt;
    if (f.fact >= 0) body += "fact" + le32(4) + le32(std::uint32_t(f.fact));
    body += "data" + le32(std::uint32_t(f.dataSize >= 0 ? std::uint32_t(f.dataSize) : f.data.size())) + f.data;
    return "RIFF" + le32(std::uint32_t(body.size())) + body;
}

inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

// What an entry in a folder is: its type and mode, its owner, its device
// numbers, its content when a regular file and its text when a symlink.
// Compared before and after a call to see that the call left it alone.
struct Entry {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    dev_t rdev = 0;
    std::string content;
    std::string link;
    bool operator==(const Entry&) const = default;
};

inline Entry entryAt(const std::string& path) {
    Entry e;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return e;
    e.exists = true;
    e.mode = st.st_mode;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.rdev = st.st_rdev;
    if (S_ISREG(st.st_mode)) e.content = fileText(path);
    if (S_ISLNK(st.st_mode)) {
        char text[4096];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        e.link.assign(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return e;
}

inline std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << (e.exists ? "" : "(none) ") << "mode " << std::oct << e.mode << std::dec << " owner " << e.uid << ":"
              << e.gid << " " << e.content.size() << " bytes" << (e.link.empty() ? "" : " -> " + e.link);
}

// The nobody user, whom a test running as root becomes to meet the
// permission checks that root passes.
inline constexpr uid_t kNobody = 65534;

// How a call made in a child process ended.
enum class ChildResult { False, True, Died };

inline const char* describe(ChildResult r) {
    return r == ChildResult::True ? "true" : r == ChildResult::False ? "false" : "died or hung";
}

// Runs call in a forked child, so that a call that blocks cannot hang the
// test: the child is killed after kDeadlineSeconds (SIGALRM), which reads
// as Died. unprivileged: as root, the child first becomes nobody.
inline ChildResult inChild(const std::function<bool()>& call, bool unprivileged = false) {
    constexpr unsigned kDeadlineSeconds = 20;
    const int status = exitStatusOfChild(
        [&] {
            if (unprivileged && ::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                return 3;
            return call() ? 1 : 0;
        },
        kDeadlineSeconds);
    if (status < 0 || status > 1) return ChildResult::Died;
    return status == 1 ? ChildResult::True : ChildResult::False;
}

// A disk that fails on demand: replaces fileIo()'s reads and writes for its
// lifetime. A rule gets the call's size and offset and the count of calls
// so far (from 1), and answers an errno to fail with, or 0 to let it
// through; a positive limit in *partial lets that many bytes through first.
class FaultyDisk final {
public:
    using Rule = std::function<int(std::size_t n, off_t offset, int call, std::size_t* partial)>;

    FaultyDisk(Rule read, Rule write) : saved_(fileIo()), read_(std::move(read)), write_(std::move(write)) {
        current() = this;
        fileIo().pread = [](int fd, void* b, std::size_t n, off_t o) {
            return current()->apply(current()->read_, ++current()->reads_, n, o,
                                    [&](std::size_t k) { return current()->saved_.pread(fd, b, k, o); });
        };
        fileIo().pwrite = [](int fd, const void* b, std::size_t n, off_t o) {
            return current()->apply(current()->write_, ++current()->writes_, n, o,
                                    [&](std::size_t k) { return current()->saved_.pwrite(fd, b, k, o); });
        };
    }
    ~FaultyDisk() {
        fileIo() = saved_;
        current() = nullptr;
    }
    FaultyDisk(const FaultyDisk&) = delete;
    FaultyDisk& operator=(const FaultyDisk&) = delete;

private:
    static FaultyDisk*& current() {
        static FaultyDisk* disk = nullptr;
        return disk;
    }

    template <typename Do>
    ssize_t apply(const Rule& rule, int call, std::size_t n, off_t offset, Do real) {
        std::size_t partial = 0;
        const int error = rule ? rule(n, offset, call, &partial) : 0;
        if (error == 0) return real(n);
        if (partial > 0 && partial < n) return real(partial);
        errno = error;
        return -1;
    }

    FileIo saved_;
    Rule read_;
    Rule write_;
    std::atomic<int> reads_ = 0;  // conversions read and write on several threads
    std::atomic<int> writes_ = 0;
};

}  // namespace qzbox::media::test
