#pragma once
// The box's audio files and sound output. Paths here are in the file system's
// encoding; the entry points convert them from code page 936 before calling.
// Nothing here throws.

#include "Ports.h"

#include <memory>
#include <string>

namespace qzbox::media {

// Creates (or replaces) a recording at path: WAV, 8 kHz mono, IMA ADPCM.
// Null when the folder does not exist or the file cannot be created, and
// then nothing is created. The header is brought up to date at least once a
// second of audio; destroying the sink finalises the file.
std::unique_ptr<SampleSink> openRecording(const std::string& path);

// Opens a file for playback: the box's recordings and the usual telephony
// WAV encodings at any rate, converted to 8 kHz mono. loop: start again at
// the end, until destroyed. Null when it cannot be opened or decoded.
std::unique_ptr<SampleSource> openPlayback(const std::string& path, bool loop);

// Converts a recording (or anything openPlayback accepts) into a 16-bit PCM
// WAV, 8 kHz mono, at dst, through a temporary file in dst's folder renamed
// into place. False on any failure, and dst is then as it was.
bool convertToWav(const std::string& src, const std::string& dst);

// The monitor's sound output: ALSA's default device, or, when the
// environment names a file in REVAVADUDO_MONITOR_FILE, a 16-bit WAV there
// (so that a test can hear what the monitor plays). Never null: without a
// sound device it says so once on stderr and drops the audio.
// write() never blocks.
std::unique_ptr<SampleSink> openMonitor();

}  // namespace qzbox::media
