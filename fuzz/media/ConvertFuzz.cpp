// SPDX-License-Identifier: Apache-2.0
// libFuzzer target over the conversion's input: any bytes as the source
// file, through the WAV chunk reader, the box's fast ADPCM decoder and
// libsndfile, and through playback.

#include "Media.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

const std::string& folder() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qzfuzz.XXXXXX";
        return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string(".");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string src = folder() + "/in.wav";
    const std::string dst = folder() + "/out.wav";
    if (FILE* f = std::fopen(src.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    qzbox::media::convertToWav(src, dst);
    if (auto source = qzbox::media::openPlayback(src, true)) {
        std::int16_t block[160];
        for (int i = 0; i < 8; ++i) source->read(block, 160);
    }
    return 0;
}
