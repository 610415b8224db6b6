#pragma once
// A sink that writes a WAV file through libsndfile: the box's recordings
// (IMA ADPCM) and the monitor's file (16-bit PCM). The header is brought up
// to date every half second of audio, so a process killed mid-write leaves
// a file that reads back to within that half second and one ADPCM block.
// Destroying the sink finalises the file; for ADPCM its fact chunk then
// holds the samples written, not the padding of the last block.

#include "Ports.h"

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qzbox::media {

class WavFileSink final : public SampleSink {
public:
    // format: SF_FORMAT_IMA_ADPCM or SF_FORMAT_PCM_16. Null, and nothing
    // created, when the file cannot be created.
    static std::unique_ptr<WavFileSink> create(const std::string& path, int format);

    ~WavFileSink() override;
    WavFileSink(const WavFileSink&) = delete;
    WavFileSink& operator=(const WavFileSink&) = delete;

    // Cheap: libsndfile encodes into its block buffer and writes a block
    // (256 bytes, 63 ms of ADPCM) at a time; a failed write (full disk)
    // ends the recording at what fitted.
    void write(const std::int16_t* samples, std::size_t n) override;

    static constexpr std::uint64_t kHeaderEvery = 4000;  // samples: half a second

private:
    WavFileSink(int fd, SNDFILE* file, int format);

    int fd_;
    SNDFILE* file_;
    int format_;
    std::uint64_t written_ = 0;
    std::uint64_t sinceHeader_ = 0;
    bool failed_ = false;
};

}  // namespace qzbox::media
