// SPDX-License-Identifier: Apache-2.0
#include "WavConverter.h"

#include "AudioFileReader.h"
#include "FileIo.h"
#include "ImaBlockDecoder.h"
#include "Ports.h"
#include "ReplacingFile.h"
#include "WavLayout.h"

#include <fcntl.h>
#include <sched.h>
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

// The box's format is converted a chunk of blocks at a time. A long
// recording goes 512 KiB read and 2 MiB written a chunk, so that a thread
// waits for its turn to write only once per chunk; a short one goes 64 KiB
// at a time, in buffers that a process just started has at hand.
constexpr std::uint64_t kLongInputBytes = 2 * 1024 * 1024;
constexpr std::size_t kLongChunkBytes = 512 * 1024;
constexpr std::size_t kShortChunkBytes = 64 * 1024;

// Writes of 1 MiB take the page cache's large folios in few system calls.
// 2 MiB ones take folios of a huge page's size, which were slow to get in
// the first of a bench's rounds (up to 1.9 x cp); 256 KiB ones measured a
// fifth slower.
constexpr std::size_t kWriteBytes = 1024 * 1024;

bool writeInPieces(int fd, const void* buffer, std::size_t n, std::uint64_t offset) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    for (std::size_t done = 0; done < n; done += kWriteBytes) {
        if (!writeFully(fd, p + done, std::min(kWriteBytes, n - done), offset + done)) return false;
    }
    return true;
}

// Reads and decodes chunk k of a recording's whole blocks.
class ChunkDecoder final {
public:
    ChunkDecoder(int in, const WavLayout& layout, std::uint64_t whole, std::uint64_t total)
        : in_(in),
          layout_(layout),
          align_(layout.blockAlign),
          perBlock_(ImaBlockDecoder::samplesIn(align_)),
          whole_(whole),
          total_(total),
          blocksPerChunk_(static_cast<std::size_t>(std::min<std::uint64_t>(
              std::max<std::size_t>(1,
                                    (whole * align_ >= kLongInputBytes ? kLongChunkBytes : kShortChunkBytes) / align_),
              whole))) {}

    std::uint64_t chunks() const { return blocksPerChunk_ == 0 ? 0 : (whole_ + blocksPerChunk_ - 1) / blocksPerChunk_; }
    std::size_t bytesPerChunk() const { return blocksPerChunk_ * align_; }
    std::size_t samplesPerChunk() const { return blocksPerChunk_ * perBlock_; }
    // Where chunk k's first sample goes in the output.
    std::uint64_t firstSample(std::uint64_t k) const { return k * samplesPerChunk(); }

    // Decodes chunk k into samples through bytes (room for a chunk each) and
    // answers how many of them to keep (the fact count may end the audio
    // before the chunk does), or -1 when reading fails.
    std::int64_t decode(std::uint64_t k, std::uint8_t* bytes, std::int16_t* samples) const {
        const std::uint64_t b = k * blocksPerChunk_;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(blocksPerChunk_, whole_ - b));
        const std::uint64_t start = firstSample(k);
        if (start >= total_) return 0;
        if (!readFully(in_, bytes, n * align_, layout_.dataOffset + b * align_)) return -1;
        const std::size_t decoded = ImaBlockDecoder::decodeBlocks(bytes, n, align_, samples);
        const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(decoded, total_ - start));
        if constexpr (std::endian::native != std::endian::little) {
            for (std::size_t i = 0; i < keep; ++i) {
                const auto v = static_cast<std::uint16_t>(samples[i]);
                samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v << 8 | v >> 8));
            }
        }
        return static_cast<std::int64_t>(keep);
    }

private:
    int in_;
    const WavLayout& layout_;
    std::size_t align_;
    std::size_t perBlock_;
    std::uint64_t whole_;
    std::uint64_t total_;
    std::size_t blocksPerChunk_;
};

// Threads sharing a long recording's conversion: one per megabyte of input,
// up to the cores this process may run on (counted by a system call, not
// by reading a file), at most three. The kernel takes a file's writes one
// at a time; while one thread writes, two decode, which keeps the writes
// back to back (a fourth measured slower).
unsigned threadsFor(std::uint64_t inputBytes) {
    if (inputBytes < kLongInputBytes) return 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::clamp(cores, 1, 3)), inputBytes / (1024 * 1024)));
}

// Each thread takes the next chunk nobody has taken, decodes it, waits for
// the chunks before it to be written and writes it: the output is written
// in order, from the cache of the core that decoded it, while the other
// threads decode theirs. False when reading or writing fails.
bool writeChunks(const ChunkDecoder& decoder, int out, unsigned threads) {
    const std::uint64_t count = decoder.chunks();
    if (count == 0) return true;
    if (count > std::numeric_limits<std::uint32_t>::max() / 2) return false;
    constexpr std::uint32_t kFailed = std::numeric_limits<std::uint32_t>::max();
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> written{0};  // chunks written; kFailed once anything failed
    const auto work = [&] {
        const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[decoder.bytesPerChunk()]);
        const std::unique_ptr<std::int16_t[]> samples(new std::int16_t[decoder.samplesPerChunk()]);
        for (;;) {
            const std::uint32_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= count) return;
            const std::int64_t keep = decoder.decode(k, bytes.get(), samples.get());
            std::uint32_t w = written.load(std::memory_order_acquire);
            while (w != k && w != kFailed) {
                written.wait(w, std::memory_order_acquire);
                w = written.load(std::memory_order_acquire);
            }
            if (w == kFailed) return;
            const bool ok = keep >= 0 && writeInPieces(out, samples.get(), 2 * static_cast<std::size_t>(keep),
                                                       kHeaderBytes + 2 * decoder.firstSample(k));
            written.store(ok ? k + 1 : kFailed, std::memory_order_release);
            written.notify_all();
            if (!ok) return;
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to spare: those there are do it all
        }
    }
    work();
    for (std::thread& t : helpers) t.join();
    return written.load(std::memory_order_acquire) == count;
}

// Decodes the box's own format; false when reading or writing fails.
bool convertIma(int in, const WavLayout& layout, PcmWavWriter& out) {
    const std::size_t align = layout.blockAlign;
    const std::size_t perBlock = ImaBlockDecoder::samplesIn(align);
    const std::uint64_t whole = layout.dataBytes / align;
    const std::size_t tail = static_cast<std::size_t>(layout.dataBytes % align);
    const std::uint64_t total = layout.framesWithFact(whole * perBlock + ImaBlockDecoder::samplesIn(tail), perBlock);
    // More than a WAV header can count fails before anything is written.
    if (2 * total > std::numeric_limits<std::uint32_t>::max() - 36) return false;
    // The output's size is known: set aside at once, its blocks are not
    // looked for write by write, and a full disk fails before any work.
    if (!reserveSpace(out.fd(), kHeaderBytes + 2 * total)) return false;

    const ChunkDecoder decoder(in, layout, whole, total);
    if (!writeChunks(decoder, out.fd(), threadsFor(whole * align))) return false;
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
