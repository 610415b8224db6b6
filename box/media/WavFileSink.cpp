#include "WavFileSink.h"

#include "ImaBlockDecoder.h"
#include "Ports.h"
#include "WavLayout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace qzbox::media {

std::unique_ptr<WavFileSink> WavFileSink::create(const std::string& path, int format)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<WavFileSink>(new WavFileSink(fd, file, format));
}

WavFileSink::WavFileSink(int fd, SNDFILE* file, int format) : fd_(fd), file_(file), format_(format) {}

WavFileSink::~WavFileSink()
{
    sf_close(file_);
    if (format_ == SF_FORMAT_IMA_ADPCM) {
        // libsndfile counts the padding of the last block as audio.
        if (const auto layout = WavLayout::read(fd_); layout && layout->factFrames &&
                                                      layout->blockAlign > 4) {
            const std::uint64_t whole = layout->dataBytes / layout->blockAlign;
            const std::uint64_t held =
                whole * ImaBlockDecoder::samplesIn(layout->blockAlign) +
                ImaBlockDecoder::samplesIn(layout->dataBytes % layout->blockAlign);
            const auto frames = static_cast<std::uint32_t>(std::min(written_, held));
            const unsigned char le[4] = {
                static_cast<unsigned char>(frames), static_cast<unsigned char>(frames >> 8),
                static_cast<unsigned char>(frames >> 16), static_cast<unsigned char>(frames >> 24)};
            [[maybe_unused]] const ssize_t ignored =
                ::pwrite(fd_, le, sizeof le, static_cast<off_t>(layout->factOffset));
        }
    }
    ::close(fd_);
}

void WavFileSink::write(const std::int16_t* samples, std::size_t n)
{
    if (failed_ || n == 0)
        return;
    const auto done = sf_write_short(file_, samples, static_cast<sf_count_t>(n));
    if (done != static_cast<sf_count_t>(n) || sf_error(file_) != SF_ERR_NO_ERROR) {
        failed_ = true;
        return;
    }
    written_ += n;
    sinceHeader_ += n;
    if (sinceHeader_ >= kHeaderEvery) {
        sinceHeader_ = 0;
        sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
}

}  // namespace qzbox::media
