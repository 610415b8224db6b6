// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reads a sound file through libsndfile as 8 kHz mono 16-bit audio: channels
// mixed down to their mean, other rates converted with libsamplerate. It
// decodes as it goes (8192 frames at a time), so a file of any length costs
// the same memory, and the decoder is called about once a second.
// ADPCM and GSM files end at their fact count, not at the padding of their
// last block.

#include "Ports.h"

#include <samplerate.h>
#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qzbox::media {

class AudioFileReader final : public SampleSource {
public:
    // Which files are taken: WAV only (playback and conversion), or every
    // format libsndfile reads (far-end audio: FLAC, Ogg, AIFF, AU, W64, ...).
    enum class Formats { Wav, Any };

    // Null when the file is not a regular file of those formats that
    // libsndfile decodes, is a WAV file cut short, or holds no audio. loop:
    // start again at the end, for ever. Never waits on a FIFO.
    static std::unique_ptr<AudioFileReader> open(const std::string& path, bool loop, Formats formats = Formats::Wav);
    // The same from a regular file open for reading, which it takes over
    // (and closes, even when it answers null).
    static std::unique_ptr<AudioFileReader> open(int fd, bool loop, Formats formats);

    ~AudioFileReader() override;
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // Fewer than n: the file has ended, or a read failed (failed() says).
    std::size_t read(std::int16_t* out, std::size_t n) override;
    bool failed() const { return failed_; }

private:
    AudioFileReader(int fd, SNDFILE* file, const SF_INFO& info, std::int64_t frames, bool loop);
    // The next input frames, mixed to mono, into in_; false at the end.
    bool fill();

    int fd_;
    SNDFILE* file_;
    int channels_;
    int rate_;
    std::int64_t frames_;
    bool loop_;
    std::int64_t position_ = 0;
    SRC_STATE* converter_ = nullptr;
    std::vector<float> interleaved_;
    std::vector<float> in_;
    std::size_t inUsed_ = 0;
    std::vector<float> out_;
    std::size_t outUsed_ = 0;
    bool inputEnded_ = false;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace qzbox::media
