#include "WavConverter.h"

#include "AudioFileReader.h"
#include "ImaBlockDecoder.h"
#include "Ports.h"
#include "ReplacingFile.h"
#include "WavLayout.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace qzbox::media {
namespace {

constexpr std::size_t kReadBytes = 256 * 1024;

class Descriptor final {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

SndfilePtr openOutput(int fd)
{
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    return SndfilePtr(sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE));
}

bool writeAll(SNDFILE* out, const std::int16_t* samples, std::size_t n)
{
    return sf_write_short(out, samples, static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n) &&
           sf_error(out) == SF_ERR_NO_ERROR;
}

// Reads exactly n bytes at offset; false on a short read.
bool readAt(int fd, std::uint8_t* buffer, std::size_t n, std::uint64_t offset)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, buffer, n, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        buffer += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Decodes the box's own format block by block; returns the samples written,
// or -1 when reading or writing fails.
std::int64_t convertIma(int in, const WavLayout& layout, SNDFILE* out)
{
    const std::size_t align = layout.blockAlign;
    const std::uint64_t whole = layout.dataBytes / align;
    const std::size_t tail = static_cast<std::size_t>(layout.dataBytes % align);
    const std::uint64_t total = layout.framesWithFact(
        whole * ImaBlockDecoder::samplesIn(align) + ImaBlockDecoder::samplesIn(tail),
        ImaBlockDecoder::samplesIn(align));

    const std::size_t blocksPerRead = std::max<std::size_t>(1, kReadBytes / align);
    std::vector<std::uint8_t> bytes(blocksPerRead * align);
    std::vector<std::int16_t> samples(blocksPerRead * ImaBlockDecoder::samplesIn(align));
    std::uint64_t offset = layout.dataOffset;
    std::uint64_t left = layout.dataBytes;
    std::uint64_t remaining = total;
    while (remaining > 0 && left > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
        if (!readAt(in, bytes.data(), chunk, offset))
            return -1;
        std::size_t decoded = ImaBlockDecoder::decodeBlocks(bytes.data(), chunk / align, align, samples.data());
        if (chunk % align != 0)
            decoded += ImaBlockDecoder::decode(bytes.data() + chunk - chunk % align, chunk % align,
                                               samples.data() + decoded);
        const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(decoded, remaining));
        if (!writeAll(out, samples.data(), keep))
            return -1;
        remaining -= keep;
        offset += chunk;
        left -= chunk;
    }
    return static_cast<std::int64_t>(total - remaining);
}

std::int64_t convertOther(const std::string& src, SNDFILE* out)
{
    const auto reader = AudioFileReader::open(src, false);
    if (!reader)
        return -1;
    std::vector<std::int16_t> samples(16384);
    std::int64_t total = 0;
    for (;;) {
        const std::size_t got = reader->read(samples.data(), samples.size());
        if (!writeAll(out, samples.data(), got))
            return -1;
        total += static_cast<std::int64_t>(got);
        if (got < samples.size())
            break;
    }
    return reader->failed() ? -1 : total;
}

}  // namespace

bool WavConverter::convert(const std::string& src, const std::string& dst)
{
    const Descriptor in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return false;
    const auto layout = WavLayout::read(in.get());
    if (!layout)
        return false;

    ReplacingFile target(dst);
    if (target.fd() < 0)
        return false;
    std::int64_t written = -1;
    {
        const SndfilePtr out = openOutput(target.fd());
        if (!out)
            return false;
        written = layout->isMonoImaAt8k() ? convertIma(in.get(), *layout, out.get())
                                          : convertOther(src, out.get());
    }
    if (written <= 0)
        return false;
    // libsndfile does not report a header it could not write on closing, so
    // the finished file is read back: a full disk shows here.
    const auto result = WavLayout::read(target.fd());
    if (!result || result->formatTag != kWavePcm || result->channels != 1 ||
        result->sampleRate != kSampleRate || result->bitsPerSample != 16 ||
        result->dataBytes != 2 * static_cast<std::uint64_t>(written))
        return false;
    return target.commit();
}

}  // namespace qzbox::media
