// SPDX-License-Identifier: Apache-2.0
#pragma once
// The box's audio files and sound output. Paths here are in the file system's
// encoding; the entry points convert them from code page 936 before calling.
// Nothing here throws.
//
// The box's recording format: RIFF/WAVE, 8 kHz, mono, 4-bit IMA ADPCM
// (format tag 0x0011) in blocks of 256 bytes holding 505 samples, with a
// fact chunk giving the number of samples recorded.
//
// What these functions are pointed at is never harmed: they only ever
// write, truncate or replace a regular file, never wait on a FIFO, and
// never remove anything they did not create. A device, a FIFO, a socket,
// a folder or a dangling symlink is refused and left exactly as it is; a
// symlink to a regular file is followed, and stays a symlink.

#include "Ports.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace qzbox::media {

// A recording in progress, which can tell its owner whether it failed.
// error(), samplesWritten() and sameFile() may be called from any thread,
// alongside write(); finish() only where write() may not run meanwhile.
class RecordingSink : public SampleSink {
public:
    // Finalises the file now (header and fact count) and closes it; later
    // writes are dropped. True when every sample written is in the file.
    // The destructor finishes a sink not finished yet.
    virtual bool finish() = 0;
    // As finish(), but gives up once the file makes no progress for stall
    // (a frozen disk): false, and error() says so.
    virtual bool finishWithin(std::chrono::milliseconds) { return finish(); }
    // Outside the core's lock, for a clock that runs faster than real time:
    // waits while audio is still to be written (all: any; else more than
    // half of what the queue holds, until a quarter is left), unless the
    // file makes no progress for stall. Having waited in vain, it waits
    // again only once the file has moved on.
    virtual void keepUp(bool, std::chrono::milliseconds) {}
    // Empty while nothing has failed; otherwise one sentence saying why the
    // recording stopped short, such as "the disk is full". A failure is
    // final: the file keeps what reached the disk, and later writes are
    // dropped.
    virtual std::string error() const = 0;
    // Samples in the recording: all those written, or, after a failure,
    // those that reached the file (which converts to exactly that many).
    virtual std::uint64_t samplesWritten() const = 0;
    // Whether path names the file being recorded (the same device and
    // inode, through any link), to refuse a second recording into it.
    virtual bool sameFile(const std::string& path) const = 0;
    // Samples the file takes in at a time: fewer are held until more come.
    virtual std::size_t wholeSamples() const { return 1; }
};

// Creates (or empties and reuses) a recording at path: WAV, 8 kHz mono, IMA
// ADPCM. An existing regular file keeps its mode and owner. Null when the
// folder does not exist, the file cannot be created or written, or path
// is not a regular file (see above), or a file another recording, a
// capture or the monitor writes, or one whose earlier recording still
// waits on its disk (isBeingWritten); nothing is then created, and nothing
// that was there changes. The header, with its data chunk, is written at once.
// write() only copies into a queue (QueuedSink.h); a thread of the
// recording's own is woken when the first 256-byte block is whole, and then
// whenever two more are, and writes every whole block it was given in one
// call. The header is brought up to date every second, and the conversion
// recovers the whole blocks on disk beyond it, so a process killed
// mid-recording leaves a file that converts short of at most the last 1009
// samples written (two blocks less one sample), or to no audio at all
// before the first block.
// A write that fails (full disk), a disk that stalls longer than the queue
// holds and a file removed while recording end the recording at what it
// kept, and error() says why.
std::unique_ptr<RecordingSink> openRecording(const std::string& path);

// Whether a recording, a capture or the monitor's file of this process
// writes path (the same file, by any name), or its writer was left stuck
// on the disk and has not ended yet.
bool isBeingWritten(const std::string& path);

// Opens a file for playback (Qz_StartPlayFile): the box's recordings and
// any WAV file that libsndfile decodes (PCM 8/16/24/32-bit and float,
// A-law, mu-law, IMA and MS ADPCM, GSM 6.10, ...) at any rate and channel
// count, mixed down to mono and converted to 8 kHz with libsamplerate.
// Block-coded files end at their fact count. loop: start again at the end,
// until destroyed. Null when it is not a regular file, cannot be opened or
// decoded, is cut short (its data chunk runs past the end of the file) or
// holds no audio. The file is decoded as it is read, a thousand frames at
// a time: memory does not grow with the file.
std::unique_ptr<SampleSource> openPlayback(const std::string& path, bool loop);

// Opens far-end audio (qzline play): as openPlayback, played once, but
// from any format libsndfile reads, such as FLAC, Ogg Vorbis, AIFF, AU and
// W64 besides WAV.
std::unique_ptr<SampleSource> openFarEndAudio(const std::string& path);

// Converts a recording (or anything openPlayback accepts) into a 16-bit PCM
// WAV, 8 kHz mono, at dst. The result holds exactly the recording's samples
// (its fact count, not the padding of the last block); a recording whose
// writer was killed gives its whole blocks on disk. It is written as a
// nameless file in dst's folder (a hidden temporary file where the file
// system has none) and renamed into place, so a conversion killed mid-way
// leaves nothing behind. A dst that exists must be a regular file the
// caller may write; it keeps its mode (and its owner and group where
// permitted). A symlink dst is written through: its final target is
// replaced and the link stays. False on any failure (missing, empty, cut
// short or malformed input, an input that is not a regular file, a
// refused destination, a failed read or write, a full disk), and dst is
// then as it was. src and dst may be the same file. The box's own format
// has a decoder of its own, sample-exact with libsndfile's and about three
// times as fast as sox; libsndfile reads every other format. The result is
// not fsync'ed.
bool convertToWav(const std::string& src, const std::string& dst);

// A capture of a line's exact audio (qzline tap): a 16-bit PCM WAV, 8 kHz
// mono, at path, created and refused as openRecording's file is. write()
// only copies into a queue (QueuedSink.h) that a thread of the capture's
// own writes, a tenth of a second at a time, the header every second.
std::unique_ptr<RecordingSink> openCapture(const std::string& path);

// The monitor's sound output: ALSA's default device, or, when the
// environment names a file in REVAVADUDO_MONITOR_FILE, a 16-bit WAV there
// (so that a test can hear what the monitor plays), created as openRecording
// creates its file. Never null: without a sound device, or when the file is
// refused, it says so once on stderr and drops the audio.
// write() never blocks: it copies into a ring buffer that a thread of the
// monitor's own plays, with under 200 ms of delay.
std::unique_ptr<SampleSink> openMonitor();

}  // namespace qzbox::media
