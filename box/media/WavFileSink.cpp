// SPDX-License-Identifier: Apache-2.0
#include "WavFileSink.h"

#include "FileIo.h"
#include "ImaBlockDecoder.h"
#include "Ports.h"
#include "Sndfile.h"
#include "WavLayout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qzbox::media {

// Turns 16-bit samples into a WAV file by way of libsndfile, whose file access comes back through
// the vio callbacks here. Samples pass from write() through writeThrough() into libsndfile, and
// the encoded bytes return in vioWrite(), where ADPCM blocks wait in pending_ until flushPending()
// writes them. The first failure stays in error_ and stops further audio, and a failed write of
// audio lowers written_ to what the disk holds. The descriptor has to outlive libsndfile's handle,
// as closing that handle still writes.
std::unique_ptr<WavFileSink> WavFileSink::create(const std::string& path, int format) {
    const WritableFile opened = openRegularForWriting(path);
    if (opened.fd < 0) return nullptr;
    std::unique_ptr<WavFileSink> sink(new WavFileSink(opened.fd, format));
    struct stat st {};
    bool ok = ::fstat(opened.fd, &st) == 0;
    sink->device_ = st.st_dev;
    sink->inode_ = st.st_ino;
    if (ok) {
        SF_INFO info{};
        info.samplerate = kSampleRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | format;
        SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
        const Sndfile* sf = sndfile();
        sink->file_ = sf != nullptr ? sf->openVirtual(&io, SFM_WRITE, &info, sink.get()) : nullptr;
        // Reading the header back from disk gives the start of the audio. Until dataOffset_ is set
        // it is 0, and vioWrite() takes every byte for header and writes it straight through.
        const auto layout = sink->file_ != nullptr ? WavLayout::read(opened.fd) : std::nullopt;
        ok = layout && sink->error_ == 0;
        if (layout) sink->dataOffset_ = layout->dataOffset;
    }
    if (!ok) {
        // Both this and closing the handle may use the descriptor, so it is closed last.
        if (opened.created) removeIfSame(path, opened.fd);
        if (sink->file_ != nullptr) sndfile()->close(sink->file_);
        sink->file_ = nullptr;
        // Makes the destructor's finish() return at once instead of closing both a second time.
        sink->finished_ = true;
        ::close(sink->fd_);
        return nullptr;
    }
    return sink;
}

WavFileSink::WavFileSink(int fd, int format) : fd_(fd), format_(format) {
    // Reserved here, so that the device thread never allocates.
    if (format == SF_FORMAT_PCM_16)
        batch_.reserve(2 * kPcmBatch);
    else
        pending_.reserve(kAdpcmFlushBytes);
}

WavFileSink::~WavFileSink() { finish(); }

// Keeps the first error: the exchange succeeds just while error_ is 0. A zero errno becomes EIO,
// as 0 would read as no failure.
void WavFileSink::fail(int error) {
    int none = 0;
    error_.compare_exchange_strong(none, error != 0 ? error : EIO);
}

std::uint64_t WavFileSink::samplesOnDisk() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= dataOffset_) return 0;
    const auto bytes = static_cast<std::uint64_t>(st.st_size) - dataOffset_;
    if (format_ != SF_FORMAT_IMA_ADPCM) return bytes / 2;
    return bytes / kAdpcmBlockBytes * ImaBlockDecoder::samplesIn(kAdpcmBlockBytes) +
           ImaBlockDecoder::samplesIn(bytes % kAdpcmBlockBytes);
}

std::size_t WavFileSink::wholeSamples() const {
    return format_ == SF_FORMAT_PCM_16 ? kPcmBatch : ImaBlockDecoder::samplesIn(kAdpcmBlockBytes);
}

void WavFileSink::write(const std::int16_t* samples, std::size_t n) {
    if (finished_ || error_ != 0 || n == 0) return;
    if (format_ != SF_FORMAT_PCM_16) {
        writeThrough(samples, n);
        return;
    }
    batch_.insert(batch_.end(), samples, samples + n);
    if (batch_.size() >= kPcmBatch) {
        writeThrough(batch_.data(), batch_.size());
        batch_.clear();
    }
}

void WavFileSink::handOver() {
    if (finished_ || error_ != 0) return;
    if (!batch_.empty()) {
        writeThrough(batch_.data(), batch_.size());
        batch_.clear();
    }
    flushPending();
}

void WavFileSink::writeThrough(const std::int16_t* samples, std::size_t n) {
    // Counted before the call, because callbacks running inside it cap written_ at accepted_.
    accepted_ += n;
    const auto done = sndfile()->writeShort(file_, samples, static_cast<sf_count_t>(n));
    // A callback has already recorded the failure and may have lowered written_; going on would
    // overwrite that with accepted_.
    if (error_ != 0) return;
    if (done != static_cast<sf_count_t>(n) || sndfile()->error(file_) != SF_ERR_NO_ERROR) {
        fail(EIO);
        return;
    }
    written_ = accepted_;
    sinceHeader_ += n;
    if (sinceHeader_ >= kHeaderEvery) {
        sinceHeader_ = 0;
        if (stillNamed()) sndfile()->command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
}

bool WavFileSink::finish() {
    if (finished_) return error_ == 0;
    if (!batch_.empty() && error_ == 0) writeThrough(batch_.data(), batch_.size());
    batch_.clear();
    finished_ = true;
    stillNamed();
    // This can write the last partial block and the closing header through the callbacks, so fd_
    // and pending_ must still be usable.
    sndfile()->close(file_);
    file_ = nullptr;
    flushPending();
    if (format_ == SF_FORMAT_IMA_ADPCM) {
        // libsndfile counts the padding of the last block as audio.
        if (const auto layout = WavLayout::read(fd_); layout && layout->factFrames && layout->blockAlign > 4) {
            const std::uint64_t whole = layout->dataBytes / layout->blockAlign;
            const std::uint64_t held = whole * ImaBlockDecoder::samplesIn(layout->blockAlign) +
                                       ImaBlockDecoder::samplesIn(layout->dataBytes % layout->blockAlign);
            // 600 samples fill one block and part of a second: held is 1010, and the count written
            // is 600. After a failure held can be the smaller.
            const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(written_, held));
            const unsigned char le[4] = {static_cast<unsigned char>(frames), static_cast<unsigned char>(frames >> 8),
                                         static_cast<unsigned char>(frames >> 16),
                                         static_cast<unsigned char>(frames >> 24)};
            if (!writeFully(fd_, le, sizeof le, layout->factOffset)) fail(errno);
        }
    }
    if (::close(fd_) != 0) fail(errno);
    return error_ == 0;
}

// No links left means that the data goes when the descriptor closes. Checked through fd_, so a
// renamed file still passes. Also false after an earlier failure.
bool WavFileSink::stillNamed() {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
        written_ = std::min<std::uint64_t>(written_, samplesOnDisk());
        fail(ENOENT);
    }
    return error_ == 0;
}

std::string WavFileSink::error() const {
    const int error = error_;
    return error == 0 ? std::string() : writeFailure(error);
}

std::uint64_t WavFileSink::samplesWritten() const { return written_; }

// stat() follows symbolic links, so a link to the file matches too. The identity was saved in
// create(), so this works after finish().
bool WavFileSink::sameFile(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

// Held blocks count as written, so that libsndfile sees the length its own writes should have
// given.
sf_count_t WavFileSink::vioLength(void* self) {
    const auto* sink = static_cast<WavFileSink*>(self);
    struct stat st {};
    if (::fstat(sink->fd_, &st) != 0) return -1;
    const auto held = static_cast<sf_count_t>(sink->pendingAt_ + sink->pending_.size());
    return sink->pending_.empty() ? st.st_size : std::max<sf_count_t>(st.st_size, held);
}

// Moves only position_: reads and writes here pass explicit offsets. A target before the start is
// refused and leaves position_ as it was.
sf_count_t WavFileSink::vioSeek(sf_count_t offset, int whence, void* self) {
    auto* sink = static_cast<WavFileSink*>(self);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<sf_count_t>(sink->position_);
    else if (whence == SEEK_END)
        base = vioLength(self);
    if (base < 0 || base + offset < 0) return -1;
    sink->position_ = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

sf_count_t WavFileSink::vioRead(void* buffer, sf_count_t n, void* self) {
    auto* sink = static_cast<WavFileSink*>(self);
    // The held blocks go out first, or a read over them would miss their bytes.
    if (!sink->flushPending()) return 0;
    sf_count_t got = 0;
    while (got < n) {
        const ssize_t r = fileIo().pread(sink->fd_, static_cast<char*>(buffer) + got, static_cast<std::size_t>(n - got),
                                         static_cast<off_t>(sink->position_));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
        sink->position_ += static_cast<std::uint64_t>(r);
    }
    return got;
}

sf_count_t WavFileSink::vioWrite(const void* buffer, sf_count_t n, void* self) {
    auto* sink = static_cast<WavFileSink*>(self);
    const auto count = static_cast<std::size_t>(n);
    const bool audio = sink->dataOffset_ != 0 && sink->position_ >= sink->dataOffset_;
    // After a failure only the header may still be brought up to date, so
    // that it counts what reached the disk.
    if (sink->error_ != 0 && sink->position_ + count > sink->dataOffset_ && sink->dataOffset_ != 0) return 0;
    if (audio && sink->format_ == SF_FORMAT_IMA_ADPCM) {
        // Blocks are held until the hand-over ends, and written in one call.
        if (!sink->pending_.empty() && sink->position_ != sink->pendingAt_ + sink->pending_.size() &&
            !sink->flushPending())
            return 0;
        if (sink->pending_.size() + count > kAdpcmFlushBytes && !sink->flushPending()) return 0;
        if (sink->pending_.empty()) sink->pendingAt_ = sink->position_;
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        sink->pending_.insert(sink->pending_.end(), bytes, bytes + count);
        sink->position_ += count;
        return n;
    }
    // The header never counts audio that is not yet on disk.
    if (!sink->flushPending()) return 0;
    if (!writeFully(sink->fd_, buffer, count, sink->position_)) {
        sink->fail(errno);
        // The disk holds only whole samples given so far, and maybe not all.
        if (sink->position_ + count > sink->dataOffset_)
            sink->written_ = std::min(sink->accepted_, sink->samplesOnDisk());
        return 0;
    }
    sink->position_ += count;
    return n;
}

bool WavFileSink::flushPending() {
    if (pending_.empty()) return true;
    const bool ok = writeFully(fd_, pending_.data(), pending_.size(), pendingAt_);
    // Dropped on failure too: the same blocks are not tried again.
    pending_.clear();
    if (!ok) {
        fail(errno);
        // accepted_ is the cap because a padded last block on disk counts as more samples than
        // were given.
        written_ = std::min(accepted_, samplesOnDisk());
    }
    return ok;
}

sf_count_t WavFileSink::vioTell(void* self) {
    return static_cast<sf_count_t>(static_cast<WavFileSink*>(self)->position_);
}

}  // namespace qzbox::media
