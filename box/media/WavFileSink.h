// SPDX-License-Identifier: Apache-2.0
#pragma once
// A sink that writes a WAV file through libsndfile: the box's recordings
// (IMA ADPCM) and the monitor's file (16-bit PCM). ADPCM blocks (256
// bytes, 505 samples) are written two at a time, and the header is brought
// up to date every second of audio: at most ten writes a second. A process
// killed mid-write leaves its whole blocks on disk, which the conversion
// recovers. finish() (or destruction) finalises the file; for ADPCM its
// fact chunk then holds the samples written, not the padding of the last
// block.
//
// libsndfile writes through this class (virtual I/O over fileIo()), so
// that every failed write is seen, the closing header's too.

#include "Media.h"

#include <sndfile.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qzbox::media {

class WavFileSink final : public RecordingSink {
public:
    // format: SF_FORMAT_IMA_ADPCM or SF_FORMAT_PCM_16. Null when path is
    // refused (see openRegularForWriting) or the header cannot be written;
    // a file this call created is then removed, and nothing else is.
    static std::unique_ptr<WavFileSink> create(const std::string& path, int format);

    ~WavFileSink() override;
    WavFileSink(const WavFileSink&) = delete;
    WavFileSink& operator=(const WavFileSink&) = delete;

    // Cheap: libsndfile encodes into its block buffer, and whole blocks
    // are held for handOver(). After a failed write (full disk) it drops
    // everything.
    void write(const std::int16_t* samples, std::size_t n) override;
    // What was given so far goes out now, in one write: the whole blocks
    // of ADPCM, all of 16-bit PCM.
    void handOver() override;
    std::size_t wholeSamples() const override;
    bool finish() override;
    std::string error() const override;
    std::uint64_t samplesWritten() const override;
    bool sameFile(const std::string& path) const override;
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

    static constexpr std::uint64_t kHeaderEvery = 8000;  // samples: a second
    // Few writes a second, the header's included: between hand-overs,
    // 16-bit PCM (the monitor's file) goes to the file 125 ms at a time,
    // not at each 10 ms the line gives, and ADPCM 64 blocks (4 s) at a time.
    static constexpr std::size_t kPcmBatch = 1000;
    static constexpr std::size_t kAdpcmBlockBytes = 256;  // libsndfile's for 8 kHz mono
    static constexpr std::size_t kAdpcmFlushBytes = 64 * kAdpcmBlockBytes;

private:
    WavFileSink(int fd, int format);
    void fail(int error);
    void writeThrough(const std::int16_t* samples, std::size_t n);
    // Writes the blocks held back; false (and the sink failed) when that fails.
    bool flushPending();
    // Fails the sink when the file has no name left; false then.
    bool stillNamed();
    // Samples in the file as it is on disk.
    std::uint64_t samplesOnDisk() const;

    static sf_count_t vioLength(void* self);
    static sf_count_t vioSeek(sf_count_t offset, int whence, void* self);
    static sf_count_t vioRead(void* buffer, sf_count_t n, void* self);
    static sf_count_t vioWrite(const void* buffer, sf_count_t n, void* self);
    static sf_count_t vioTell(void* self);

    int fd_;
    SNDFILE* file_ = nullptr;
    int format_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint64_t position_ = 0;    // libsndfile's, in the file
    std::uint64_t dataOffset_ = 0;  // where the audio starts
    std::uint64_t sinceHeader_ = 0;
    std::uint64_t accepted_ = 0;  // samples given to libsndfile
    bool finished_ = false;
    std::vector<std::int16_t> batch_;
    std::vector<unsigned char> pending_;  // whole ADPCM blocks not yet written
    std::uint64_t pendingAt_ = 0;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<int> error_{0};  // the errno of the first failure
};

}  // namespace qzbox::media
