// SPDX-License-Identifier: Apache-2.0
#include "AudioFileReader.h"

#include "FileIo.h"
#include "Sndfile.h"
#include "WavLayout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace qzbox::media {
namespace {

// A read decodes about a second of a telephone-rate file: the decoder's
// set-up and the system calls are paid once a second, not once a block.
constexpr std::size_t kChunkFrames = 8192;

// Rounds half to even, as std::nearbyint does in the default rounding mode,
// without a call into libm (which then need not be loaded): adding and taking
// away 1.5 * 2^23 leaves no fraction below 2^22, and anything larger clamps.
std::int16_t toSample(float x) {
    // From 2^23 to 2^24 floats are 1 apart, so the addition itself rounds: 2.5 becomes 2 and 3.5
    // becomes 4. The order of operations matters; a build that lets the compiler reassociate
    // floats (-ffast-math) could cancel the shift.
    constexpr float kShift = 12582912.0F;
    const float s = (x * 32768.0F + kShift) - kShift;
    // Clamped before the cast, since converting an out-of-range float is undefined: full scale 1.0
    // gives 32768 and must become 32767.
    return static_cast<std::int16_t>(std::clamp(s, -32768.0F, 32767.0F));
}

// These codecs store whole blocks, so the decoder's frame count may include padding after the real
// end.
bool isBlockCodec(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_IMA_ADPCM || sub == SF_FORMAT_MS_ADPCM || sub == SF_FORMAT_GSM610;
}

}  // namespace

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::string& path, bool loop, Formats formats) {
    const int fd = openRegularForReading(path);
    if (fd < 0) return nullptr;
    return open(fd, loop, formats);
}

// Until the reader is built, each failing path must close fd by hand.
std::unique_ptr<AudioFileReader> AudioFileReader::open(int fd, bool loop, Formats formats) {
    const auto layout = WavLayout::read(fd);
    SF_INFO info{};
    // The library is not even asked for when the chunk reader refuses the file and only WAV is
    // taken.
    const Sndfile* sf = layout || formats == Formats::Any ? sndfile() : nullptr;
    // SF_FALSE leaves fd ours: closing the SNDFILE does not close it, which is why both are closed
    // here and in the destructor.
    SNDFILE* file = sf != nullptr ? sf->openFd(fd, SFM_READ, &info, SF_FALSE) : nullptr;
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    const int container = info.format & SF_FORMAT_TYPEMASK;
    const bool wav = container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX;
    std::int64_t frames = info.frames;
    // Trims the count to the fact chunk's; fill() then stops at frames_ and never hands out the
    // padding.
    if (layout && wav && isBlockCodec(info.format) && frames > 0)
        frames = static_cast<std::int64_t>(
            layout->framesWithFact(static_cast<std::uint64_t>(frames), layout->samplesPerBlock));
    // A WAV file is held to the chunk reader's checks whatever formats are taken.
    if ((wav ? !layout : formats != Formats::Any) || info.channels < 1 || info.channels > 64 ||
        info.samplerate < 1000 || info.samplerate > 384000 || frames <= 0) {
        sf->close(file);
        ::close(fd);
        return nullptr;
    }
    // The reader owns file and fd from here on, so the null return below closes both through its
    // destructor.
    std::unique_ptr<AudioFileReader> reader(new AudioFileReader(fd, file, info, frames, loop));
    if (info.samplerate != kSampleRate) {
        int error = 0;
        const Samplerate* src = samplerate();
        // One channel, because fill() mixes down before the converter sees anything.
        reader->converter_ = src != nullptr ? src->create(SRC_SINC_FASTEST, 1, &error) : nullptr;
        if (reader->converter_ == nullptr) return nullptr;
    }
    return reader;
}

AudioFileReader::AudioFileReader(int fd, SNDFILE* file, const SF_INFO& info, std::int64_t frames, bool loop)
    : fd_(fd),
      file_(file),
      channels_(info.channels),
      rate_(info.samplerate),
      frames_(frames),
      loop_(loop),
      interleaved_(kChunkFrames * static_cast<std::size_t>(info.channels)),
      out_(kChunkFrames) {
    // Both buffers get their full capacity now; clear() keeps it, so read() can resize out_ at
    // each pass without allocating.
    in_.reserve(kChunkFrames);
    out_.clear();
}

AudioFileReader::~AudioFileReader() {
    if (converter_ != nullptr) samplerate()->destroy(converter_);
    sndfile()->close(file_);
    ::close(fd_);
}

// To be called once in_ is used up, as it discards whatever is left there.
bool AudioFileReader::fill() {
    in_.clear();
    inUsed_ = 0;
    // When looping, the file goes back to frame 0 but the converter is not reset, so it hears the
    // seam as continuous input.
    if (position_ >= frames_) {
        if (!loop_) return false;
        if (sndfile()->seek(file_, 0, SEEK_SET) != 0) {
            failed_ = true;
            return false;
        }
        position_ = 0;
    }
    // Never asks past frames_: for 10000 frames the reads are 8192, then 1808.
    const auto want = static_cast<sf_count_t>(std::min<std::int64_t>(kChunkFrames, frames_ - position_));
    const sf_count_t got = sndfile()->readfFloat(file_, interleaved_.data(), want);
    // Frames were still due, so getting none is a failure and not the end. A short read is kept,
    // and the next call goes on from there.
    if (got <= 0) {
        failed_ = true;
        return false;
    }
    position_ += got;
    const auto channels = static_cast<std::size_t>(channels_);
    for (std::size_t f = 0; f < static_cast<std::size_t>(got); ++f) {
        float sum = 0.0F;
        for (std::size_t c = 0; c < channels; ++c) sum += interleaved_[f * channels + c];
        in_.push_back(sum / static_cast<float>(channels));
    }
    return true;
}

std::size_t AudioFileReader::read(std::int16_t* out, std::size_t n) {
    // ended_ is final: once set, later calls return 0. Without a converter, samples go straight
    // from in_ to out.
    std::size_t produced = 0;
    while (produced < n && !ended_) {
        if (converter_ == nullptr) {
            if (inUsed_ == in_.size() && !fill()) {
                ended_ = true;
                break;
            }
            const std::size_t take = std::min(n - produced, in_.size() - inUsed_);
            for (std::size_t i = 0; i < take; ++i) out[produced++] = toSample(in_[inUsed_++]);
            continue;
        }
        // Output left from an earlier call goes first; the converter runs again only when it is
        // used up.
        if (outUsed_ < out_.size()) {
            const std::size_t take = std::min(n - produced, out_.size() - outUsed_);
            for (std::size_t i = 0; i < take; ++i) out[produced++] = toSample(out_[outUsed_++]);
            continue;
        }
        // inputEnded_ stops further calls to fill(), but not the loop: the converter still holds a
        // tail to be drawn out, after a failed read too.
        if (inUsed_ == in_.size() && !inputEnded_ && !fill()) inputEnded_ = true;
        out_.resize(kChunkFrames);
        SRC_DATA data{};
        data.data_in = in_.data() + inUsed_;
        data.input_frames = static_cast<long>(in_.size() - inUsed_);
        data.data_out = out_.data();
        data.output_frames = static_cast<long>(out_.size());
        // Output rate over input rate: at 44100 Hz it is about 0.181, so 8192 frames in give some
        // 1486 out.
        data.src_ratio = static_cast<double>(kSampleRate) / rate_;
        data.end_of_input = inputEnded_ ? 1 : 0;
        if (samplerate()->process(converter_, &data) != 0) {
            failed_ = true;
            ended_ = true;
            break;
        }
        // The converter may leave input unused; inUsed_ keeps the rest for the next pass.
        inUsed_ += static_cast<std::size_t>(data.input_frames_used);
        out_.resize(static_cast<std::size_t>(data.output_frames_gen));
        outUsed_ = 0;
        // Done only when the input is over, all of it is consumed and the converter has nothing
        // more to give; stopping sooner would clip the end.
        if (inputEnded_ && data.output_frames_gen == 0 && inUsed_ == in_.size()) ended_ = true;
    }
    return produced;
}

}  // namespace qzbox::media
