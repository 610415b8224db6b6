#pragma once
// The box's audio files and sound output. Paths here are in the file system's
// encoding; the entry points convert them from code page 936 before calling.
// Nothing here throws.
//
// The box's recording format: RIFF/WAVE, 8 kHz, mono, 4-bit IMA ADPCM
// (format tag 0x0011) in blocks of 256 bytes holding 505 samples, with a
// fact chunk giving the number of samples recorded.

#include "Ports.h"

#include <memory>
#include <string>

namespace qzbox::media {

// Creates (or replaces) a recording at path: WAV, 8 kHz mono, IMA ADPCM.
// Null when the folder does not exist or the file cannot be created, and
// then nothing is created. The header is brought up to date at least once a
// second of audio (every half second), so a process killed mid-recording
// leaves a file that converts short of at most that; destroying the sink
// finalises the file, its fact chunk then counting exactly the samples
// written. write() encodes in memory and writes a 256-byte block every
// 63 ms of audio: cheap enough for the device thread. A write that fails
// (full disk) ends the recording at what fitted.
std::unique_ptr<SampleSink> openRecording(const std::string& path);

// Opens a file for playback: the box's recordings and any WAV file that
// libsndfile decodes (PCM 8/16/24/32-bit and float, A-law, mu-law, IMA and
// MS ADPCM, GSM 6.10, ...) at any rate and channel count, mixed down to mono
// and converted to 8 kHz with libsamplerate. Block-coded files end at their
// fact count. loop: start again at the end, until destroyed. Null when it
// cannot be opened or decoded, is cut short (its data chunk runs past the
// end of the file) or holds no audio. The file is decoded as it is read, a
// thousand frames at a time: memory does not grow with the file.
std::unique_ptr<SampleSource> openPlayback(const std::string& path, bool loop);

// Converts a recording (or anything openPlayback accepts) into a 16-bit PCM
// WAV, 8 kHz mono, at dst, through a temporary file in dst's folder renamed
// into place. The result holds exactly the recording's samples (its fact
// count, not the padding of the last block). False on any failure (missing,
// empty, cut short or malformed input, a folder, an unwritable destination,
// a full disk), and dst is then as it was. src and dst may be the same file.
// The box's own format has a decoder of its own, sample-exact with
// libsndfile's and about three times as fast as sox; libsndfile reads every
// other format and writes the result. The result is not fsync'ed.
bool convertToWav(const std::string& src, const std::string& dst);

// The monitor's sound output: ALSA's default device, or, when the
// environment names a file in REVAVADUDO_MONITOR_FILE, a 16-bit WAV there
// (so that a test can hear what the monitor plays). Never null: without a
// sound device it says so once on stderr and drops the audio.
// write() never blocks: it copies into a ring buffer that a thread of the
// monitor's own plays, with under 200 ms of delay.
std::unique_ptr<SampleSink> openMonitor();

}  // namespace qzbox::media
