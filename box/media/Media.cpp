// SPDX-License-Identifier: Apache-2.0
#include "Media.h"

#include "AudioFileReader.h"
#include "Log.h"
#include "MonitorSink.h"
#include "QueuedSink.h"
#include "WavConverter.h"
#include "WavFileSink.h"

#include <cstdlib>
#include <exception>

namespace qzbox::media {
namespace {

// Opens recordings, captures, playback sources and the monitor's output, and turns standard
// exceptions into null, false or a sink that drops its audio. A file to be written gets a
// WavFileSink, which is handed to a QueuedSink whose thread does the writing. The monitor tries
// the file named in the environment or else the sound device, and falls back to DiscardingSink, so
// its caller gets a sink either way.
class DiscardingSink final : public SampleSink {
public:
    void write(const std::int16_t*, std::size_t) override {}
};

}  // namespace

std::unique_ptr<RecordingSink> openRecording(const std::string& path) {
    try {
        // Asked before create(), which empties a file already there and would destroy what the
        // other writer has recorded.
        if (QueuedSink::inFlight(path)) return nullptr;
        auto file = WavFileSink::create(path, SF_FORMAT_IMA_ADPCM);
        if (!file) return nullptr;
        // QueuedSink registers this pair while it writes, which is how inFlight() knows the file
        // under another name.
        const dev_t device = file->device();
        const ino_t inode = file->inode();
        return std::make_unique<QueuedSink>(std::move(file), std::string(), device, inode);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool isBeingWritten(const std::string& path) { return QueuedSink::inFlight(path); }

// The same steps as openRecording(), with 16-bit PCM in place of IMA ADPCM.
std::unique_ptr<RecordingSink> openCapture(const std::string& path) {
    try {
        if (QueuedSink::inFlight(path)) return nullptr;
        auto file = WavFileSink::create(path, SF_FORMAT_PCM_16);
        if (!file) return nullptr;
        const dev_t device = file->device();
        const ino_t inode = file->inode();
        return std::make_unique<QueuedSink>(std::move(file), std::string(), device, inode);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<SampleSource> openPlayback(const std::string& path, bool loop) {
    try {
        return AudioFileReader::open(path, loop, AudioFileReader::Formats::Wav);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<SampleSource> openFarEndAudio(const std::string& path) {
    try {
        return AudioFileReader::open(path, false, AudioFileReader::Formats::Any);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool convertToWav(const std::string& src, const std::string& dst) {
    try {
        return WavConverter::convert(src, dst);
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<SampleSink> openMonitor() {
    try {
        const char* file = std::getenv("REVAVADUDO_MONITOR_FILE");
        // A variable that is set but empty counts as unset, and the sound device is tried.
        if (file != nullptr && *file != '\0') {
            // A file already being written gives null without calling create(), and so ends in the
            // same warning and dropped audio as one that cannot be created.
            if (auto sink = QueuedSink::inFlight(file) ? nullptr : WavFileSink::create(file, SF_FORMAT_PCM_16)) {
                const dev_t device = sink->device();
                const ino_t inode = sink->inode();
                return std::make_unique<QueuedSink>(std::move(sink), "the monitor's file " + std::string(file), device,
                                                    inode);
            }
            qzlog(QZLOG_WARN, "the monitor has nowhere to play: cannot write %s", file);
            return std::make_unique<DiscardingSink>();
        }
        std::string reason;
        if (auto sink = MonitorSink::open(reason)) return sink;
        qzlog(QZLOG_WARN, "the monitor has nowhere to play: no sound device (%s)", reason.c_str());
        return std::make_unique<DiscardingSink>();
    } catch (const std::exception&) {
        // No warning is logged on this way out.
        return std::make_unique<DiscardingSink>();
    }
}

}  // namespace qzbox::media
