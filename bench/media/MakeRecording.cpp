// SPDX-License-Identifier: Apache-2.0
// media_make_recording PATH SECONDS: writes a recording of the box's format
// through the recorder, 20 ms at a time as the line delivers it.

#include "Media.h"
#include "SpeechLike.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH SECONDS\n", argv[0]);
        return 2;
    }
    const long seconds = std::strtol(argv[2], nullptr, 10);
    auto sink = qzbox::media::openRecording(argv[1]);
    if (!sink || seconds <= 0) {
        std::fprintf(stderr, "cannot record into %s\n", argv[1]);
        return 1;
    }
    const auto minute = qzbox::media::bench::speechLike(8000 * 60);
    // Faster than real time: the recorder's writer thread is waited for.
    for (long s = 0; s < seconds; ++s) {
        for (std::size_t at = 0; at < 8000; at += 160) sink->write(minute.data() + (s % 60) * 8000 + at, 160);
        sink->keepUp(false, std::chrono::seconds(10));
    }
    return sink->finish() ? 0 : 1;
}
