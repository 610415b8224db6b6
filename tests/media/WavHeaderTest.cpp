// SPDX-License-Identifier: Apache-2.0
// The header of a converted file, byte by byte, and the chunk walker's
// padding: a reader that trusts the header's byte rate or block alignment
// (a player seeking by time) goes wrong on a header libsndfile still opens.
#include "Media.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

namespace qzbox::media::test {
namespace {

// What every converted file must start with, for n 16-bit samples at 8 kHz mono.
std::string pcmHeader(std::uint32_t n) {
    return "RIFF" + le32(36 + 2 * n) + "WAVE" +  //
           "fmt " + le32(16) +                   //
           le16(1) +                             // PCM
           le16(1) +                             // mono
           le32(8000) +                          // frames a second
           le32(16000) +                         // bytes a second
           le16(2) +                             // bytes a frame
           le16(16) +                            // bits a sample
           "data" + le32(2 * n);
}

struct Source {
    const char* name;
    std::function<bool(const std::string&)> write;
    std::uint32_t samples;  // in the converted file
};

TEST(WavHeader, ConvertedFilesCarryTheHeaderOf16BitMonoAt8k) {
    const auto speech = speechLike(8000 + 1333);
    // clang-format off
    const std::vector<Source> sources = {
        // The box's own recording: the fast decoder's path.
        {"recording",
         [&](const std::string& p) {
             auto sink = openRecording(p);
             if (!sink)
                 return false;
             for (std::size_t at = 0; at < speech.size(); at += 160)
                 sink->write(speech.data() + at, std::min<std::size_t>(160, speech.size() - at));
             return true;
         },
         8000 + 1333},
        // Anything else goes through libsndfile, at the same rate sample for sample.
        {"float at 8 kHz",
         [](const std::string& p) { return writeWav(p, SF_FORMAT_FLOAT, 8000, 1, sine(4321, 8000, 440, 0.5)); },
         4321},
        {"one sample", [](const std::string& p) { return writeWav(p, SF_FORMAT_PCM_16, 8000, 1, {0.25F}); }, 1},
    };
    // clang-format on
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        ASSERT_TRUE(s.write(dir / "in.wav"));
        ASSERT_TRUE(convertToWav(dir / "in.wav", dir / "out.wav"));
        const std::string bytes = fileText(dir / "out.wav");
        ASSERT_EQ(bytes.size(), 44 + 2 * std::size_t{s.samples});
        EXPECT_EQ(bytes.substr(0, 44), pcmHeader(s.samples));

        const auto read = readWav(dir / "out.wav");
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(read.info.samplerate, 8000);
        EXPECT_EQ(read.info.channels, 1);
        EXPECT_EQ(read.info.frames, s.samples);
    }
}

// A rate or channel count other than the result's changes the sample count,
// never the header's format fields.
TEST(WavHeader, ResampledAndMixedDownFilesKeepTheSameFormatFields) {
    TempDir dir;
    std::vector<float> stereo;
    for (const float v : sine(44100, 44100, 1000, 0.4)) {
        stereo.push_back(v);
        stereo.push_back(-v);
    }
    ASSERT_TRUE(writeWav(dir / "in.wav", SF_FORMAT_PCM_24, 44100, 2, stereo));
    ASSERT_TRUE(convertToWav(dir / "in.wav", dir / "out.wav"));
    const std::string bytes = fileText(dir / "out.wav");
    ASSERT_GT(bytes.size(), 44U);
    const auto n = static_cast<std::uint32_t>((bytes.size() - 44) / 2);
    EXPECT_NEAR(n, 8000, 8) << "one second";
    EXPECT_EQ(bytes.size(), 44 + 2 * std::size_t{n});
    EXPECT_EQ(bytes.substr(0, 44), pcmHeader(n));
}

// IMA ADPCM blocks of random bytes, as a file with extra chunks spliced in.
std::string imaBody(std::size_t blocks, std::size_t tailBytes) {
    ImaFile f;
    f.data = randomBytes(blocks * f.blockAlign + tailBytes, 11);
    const std::string whole = imaWav(f);
    return whole.substr(12);  // after "RIFF", its size and "WAVE"
}

std::string riff(const std::string& chunks) {
    return "RIFF" + le32(std::uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

// A chunk of odd size is followed by a pad byte that its size does not count.
std::string oddChunk(const char* id, const std::string& body) {
    return std::string(id, 4) + le32(std::uint32_t(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::vector<std::int16_t> converted(const TempDir& dir, const std::string& bytes) {
    putFile(dir / "in.wav", bytes);
    if (!convertToWav(dir / "in.wav", dir / "out.wav")) return {};
    return readWav(dir / "out.wav").samples;
}

TEST(WavHeader, ChunksOfOddSizeAreSteppedOverWithTheirPadByte) {
    TempDir dir;
    // fmt chunk (8 + 20 bytes), then the data chunk.
    const std::string body = imaBody(3, 0);
    const std::string fmt = body.substr(0, 28);
    const std::string data = body.substr(28);
    ASSERT_EQ(fmt.substr(0, 4), "fmt ");
    ASSERT_EQ(data.substr(0, 4), "data");

    const auto plain = converted(dir, riff(fmt + data));
    ASSERT_EQ(plain.size(), 3U * 505);
    struct Case {
        const char* name;
        std::string file;
    };
    // clang-format off
    const Case cases[] = {
        {"odd chunk before fmt", riff(oddChunk("LIST", "abc") + fmt + data)},
        {"odd chunk between fmt and data", riff(fmt + oddChunk("junk", "x") + data)},
        {"two odd chunks", riff(oddChunk("junk", "12345") + fmt + oddChunk("LIST", std::string(201, 'i')) + data)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted(dir, c.file), plain);
    }
}

// A data chunk of odd size (a last block cut short) followed by its pad
// byte and another chunk is a finished file: the chunk after it is not audio.
TEST(WavHeader, AChunkAfterAnOddSizedDataChunkIsNotTakenForAudio) {
    TempDir dir;
    const std::string body = imaBody(3, 101);  // 3 blocks and 101 bytes: 3 x 505 + 195 samples
    const auto plain = converted(dir, riff(body + std::string(1, '\0')));
    ASSERT_EQ(plain.size(), 3U * 505 + 195);
    // Long enough that the bytes after the data chunk would make up a whole block.
    const auto followed = converted(dir, riff(body + std::string(1, '\0') + oddChunk("LIST", std::string(300, 'i'))));
    EXPECT_EQ(followed, plain);
}

}  // namespace
}  // namespace qzbox::media::test
