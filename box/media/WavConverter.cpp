// SPDX-License-Identifier: Apache-2.0
#include "WavConverter.h"

#include "AudioFileReader.h"
#include "FileIo.h"
#include "ImaBlockDecoder.h"
#include "Ports.h"
#include "ReplacingFile.h"
#include "WavLayout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace qzbox::media {
namespace {

// 256 ADPCM blocks a read decode to about 256 KB of PCM, written as they
// are: input and output stay within a core's cache, in few system calls.
// Buffers are never larger than the input needs.
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::size_t kHeaderBytes = 44;

class Descriptor final {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void putLe(std::uint8_t* p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The result: a canonical 44-byte header and the samples, written in large
// pieces through fileIo() so that every failing write is seen (libsndfile
// does not report a header it could not write on closing).
class PcmWavWriter final {
public:
    explicit PcmWavWriter(int fd) : fd_(fd) {}

    bool write(const std::int16_t* samples, std::size_t n) {
        if constexpr (std::endian::native == std::endian::little) {
            // Whole chunks (a read's 32 blocks come to 31.6 KiB) go out as
            // they are; only small pieces are gathered, copied whole.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
            if (buffer_.empty() && 2 * n >= kBufferBytes / 2) {
                if (!writeFully(fd_, bytes, 2 * n, end_)) return false;
                end_ += 2 * n;
                return true;
            }
            buffer_.insert(buffer_.end(), bytes, bytes + 2 * n);
            return buffer_.size() < kBufferBytes || flush();
        }
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint16_t>(samples[i]);
            buffer_.push_back(static_cast<std::uint8_t>(v));
            buffer_.push_back(static_cast<std::uint8_t>(v >> 8));
            if (buffer_.size() >= kBufferBytes && !flush()) return false;
        }
        return true;
    }

    // Writes the rest and then the header; false on any failure, or when
    // the data outgrows what a WAV header can count.
    bool finish() {
        if (!flush()) return false;
        const std::uint64_t data = end_ - kHeaderBytes;
        if (data > std::numeric_limits<std::uint32_t>::max() - 36) return false;
        std::array<std::uint8_t, kHeaderBytes> h{};
        const auto text = [&](std::size_t at, const char* s) { std::copy(s, s + 4, h.begin() + at); };
        text(0, "RIFF");
        putLe(&h[4], static_cast<std::uint32_t>(36 + data), 4);
        text(8, "WAVE");
        text(12, "fmt ");
        putLe(&h[16], 16, 4);
        putLe(&h[20], kWavePcm, 2);
        putLe(&h[22], 1, 2);
        putLe(&h[24], kSampleRate, 4);
        putLe(&h[28], 2 * kSampleRate, 4);
        putLe(&h[32], 2, 2);
        putLe(&h[34], 16, 2);
        text(36, "data");
        putLe(&h[40], static_cast<std::uint32_t>(data), 4);
        return writeFully(fd_, h.data(), h.size(), 0);
    }

    std::uint64_t samples() const { return (end_ - kHeaderBytes + buffer_.size()) / 2; }
    int fd() const { return fd_; }
    // n samples were written in place, straight after those written so far.
    void advance(std::uint64_t n) { end_ += 2 * n; }

private:
    static constexpr std::size_t kBufferBytes = 256 * 1024;

    bool flush() {
        if (!writeFully(fd_, buffer_.data(), buffer_.size(), end_)) return false;
        end_ += buffer_.size();
        buffer_.clear();
        return true;
    }

    int fd_;
    std::uint64_t end_ = kHeaderBytes;  // the header is written last, once the size is known
    std::vector<std::uint8_t> buffer_;
};

// Whole blocks [0, whole) of the box's format, a read's worth at a time,
// each taken from next by whichever worker is free, decoded and written at
// its own place in the output: a worker the system holds back leaves the
// rest to the others instead of a fixed share that all then wait for.
// Stops early once stop is set; false when reading or writing fails.
bool decodeReads(int in, int out, const WavLayout& layout, std::uint64_t whole, std::uint64_t total,
                 std::atomic<std::uint64_t>& next, const std::atomic<bool>& stop) {
    const std::size_t align = layout.blockAlign;
    const std::size_t perBlock = ImaBlockDecoder::samplesIn(align);
    if (whole == 0) return true;
    // Filled before use: not zeroed first.
    const auto blocksPerRead =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(1, kReadBytes / align), whole));
    const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[blocksPerRead * align]);
    const std::unique_ptr<std::int16_t[]> samples(new std::int16_t[blocksPerRead * perBlock]);
    while (!stop.load(std::memory_order_relaxed)) {
        const std::uint64_t b = next.fetch_add(blocksPerRead, std::memory_order_relaxed);
        if (b >= whole) return true;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(blocksPerRead, whole - b));
        const std::uint64_t start = b * perBlock;
        if (start >= total) return true;
        if (!readFully(in, bytes.get(), n * align, layout.dataOffset + b * align)) return false;
        const std::size_t decoded = ImaBlockDecoder::decodeBlocks(bytes.get(), n, align, samples.get());
        const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(decoded, total - start));
        if constexpr (std::endian::native != std::endian::little) {
            for (std::size_t i = 0; i < keep; ++i) {
                const auto v = static_cast<std::uint16_t>(samples[i]);
                samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v << 8 | v >> 8));
            }
        }
        if (!writeFully(out, samples.get(), 2 * keep, kHeaderBytes + 2 * start)) return false;
    }
    return true;
}

// Threads sharing a conversion: one per megabyte of input, up to the cores
// there are (at most four). Decoding is what one core spends most on, so a
// long recording converts at nearer the speed of the disk.
unsigned workersFor(std::uint64_t inputBytes) {
    constexpr std::uint64_t kBytesPerWorker = 1024 * 1024;
    // Counting the cores reads a file: not for a recording that one thread takes.
    if (inputBytes < 2 * kBytesPerWorker) return 1;
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
    return static_cast<unsigned>(std::clamp<std::uint64_t>(inputBytes / kBytesPerWorker, 1, cores));
}

// Decodes the box's own format; false when reading or writing fails.
bool convertIma(int in, const WavLayout& layout, PcmWavWriter& out) {
    const std::size_t align = layout.blockAlign;
    const std::size_t perBlock = ImaBlockDecoder::samplesIn(align);
    const std::uint64_t whole = layout.dataBytes / align;
    const std::size_t tail = static_cast<std::size_t>(layout.dataBytes % align);
    const std::uint64_t total = layout.framesWithFact(whole * perBlock + ImaBlockDecoder::samplesIn(tail), perBlock);

    const unsigned workers = workersFor(whole * align);
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> next{0};
    const auto work = [&] {
        if (!decodeReads(in, out.fd(), layout, whole, total, next, failed)) failed = true;
    };
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to spare: those there are do it all
        }
    }
    work();
    for (std::thread& t : threads) t.join();
    if (failed) return false;
    std::uint64_t done = std::min<std::uint64_t>(whole * perBlock, total);
    out.advance(done);

    if (tail != 0 && done < total) {
        std::vector<std::uint8_t> bytes(tail);
        std::vector<std::int16_t> samples(ImaBlockDecoder::samplesIn(tail));
        if (!readFully(in, bytes.data(), tail, layout.dataOffset + whole * align)) return false;
        const std::size_t decoded = ImaBlockDecoder::decode(bytes.data(), tail, samples.data());
        const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(decoded, total - done));
        if (!out.write(samples.data(), keep)) return false;
        done += keep;
    }
    return done == total;
}

bool convertOther(int in, PcmWavWriter& out) {
    const int fd = ::fcntl(in, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto reader = AudioFileReader::open(fd, false, AudioFileReader::Formats::Wav);
    if (!reader) return false;
    std::vector<std::int16_t> samples(16384);
    for (;;) {
        const std::size_t got = reader->read(samples.data(), samples.size());
        if (!out.write(samples.data(), got)) return false;
        if (got < samples.size()) break;
    }
    return !reader->failed();
}

}  // namespace

bool WavConverter::convert(const std::string& src, const std::string& dst) {
    const Descriptor in(openRegularForReading(src));
    if (in.get() < 0) return false;
    const auto layout = WavLayout::read(in.get());
    if (!layout) return false;

    ReplacingFile target(dst);
    if (target.fd() < 0) return false;
    PcmWavWriter out(target.fd());
    const bool converted = layout->isMonoImaAt8k() ? convertIma(in.get(), *layout, out) : convertOther(in.get(), out);
    // A box recording killed before its first block was whole holds no
    // audio, and says so: it converts to none. Any other file without
    // audio is refused.
    const bool saysEmpty = layout->isMonoImaAt8k() && layout->factFrames == 0U && layout->dataBytes == 0;
    if (!converted || (out.samples() == 0 && !saysEmpty) || !out.finish()) return false;
    return target.commit();
}

}  // namespace qzbox::media
