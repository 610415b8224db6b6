// SPDX-License-Identifier: Apache-2.0
// Every decoding path (scalar, SSE2, AVX2, each forced) against the scalar
// path and against libsndfile, on recordings, clamping square waves, and
// random blocks with every header byte, at many lengths and block sizes.

#include "ImaBlockDecoder.h"
#include "Media.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace qzbox::media::test {
namespace {

using Path = ImaBlockDecoder::Path;

constexpr Path kPaths[] = {Path::Scalar, Path::Sse2, Path::Avx2};

const char* pathName(Path p) { return p == Path::Scalar ? "scalar" : p == Path::Sse2 ? "sse2" : "avx2"; }

// Whole blocks through the given path, a cut last block through decode().
std::vector<std::int16_t> decodeAll(const std::string& bytes, std::size_t align, Path path) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t whole = bytes.size() / align;
    const std::size_t tail = bytes.size() % align;
    std::vector<std::int16_t> out(whole * ImaBlockDecoder::samplesIn(align) + ImaBlockDecoder::samplesIn(tail));
    std::size_t n = ImaBlockDecoder::decodeBlocks(data, whole, align, out.data(), path);
    n += ImaBlockDecoder::decode(data + whole * align, tail, out.data() + n);
    EXPECT_EQ(n, out.size());
    return out;
}

// The data chunk of a recording the box made of the signal.
std::string recordedBytes(const std::vector<std::int16_t>& signal) {
    const TempDir dir;
    const std::string path = dir / "rec.wav";
    {
        auto sink = openRecording(path);
        EXPECT_NE(sink, nullptr);
        for (std::size_t at = 0; sink && at < signal.size(); at += 160) {
            sink->write(signal.data() + at, std::min<std::size_t>(160, signal.size() - at));
            sink->keepUp(false, kWriterPatience);
        }
    }
    const std::string file = fileText(path);
    const std::size_t data = file.find("data", 12);
    return data == std::string::npos ? std::string() : file.substr(data + 8);
}

std::vector<std::int16_t> square(std::size_t n, std::size_t period) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = (i / (period / 2)) % 2 ? -32768 : 32767;
    return s;
}

// Random blocks whose headers run through every step index byte (0..255,
// most of them out of range) and the predictor's extremes.
std::string everyHeader(std::size_t align, std::size_t blocks, unsigned seed) {
    std::string s = randomBytes(align * blocks, seed);
    static const std::uint16_t predictors[] = {0x7FFF, 0x8000, 0x0000, 0xFFFF, 0x7FF0};
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint16_t p = predictors[b % 5];
        s[b * align] = static_cast<char>(p & 0xFF);
        s[b * align + 1] = static_cast<char>(p >> 8);
        s[b * align + 2] = static_cast<char>(b & 0xFF);
    }
    return s;
}

struct DecoderCase {
    std::string name;
    std::size_t align;
    std::function<std::string()> bytes;
};

std::vector<DecoderCase> decoderCases() {
    // clang-format off
    std::vector<DecoderCase> cases = {
        {"speech", 256, [] { return recordedBytes(speechLike(8000 * 3 + 77, 5)); }},
        {"squareClamps", 256, [] { return recordedBytes(square(8000 + 333, 40)); }},
        {"squareSlow", 256, [] { return recordedBytes(square(4000, 1000)); }},
        {"everyHeader256", 256, [] { return everyHeader(256, 256 + 3, 11); }},
        {"everyHeader1024", 1024, [] { return everyHeader(1024, 256, 12) + randomBytes(517, 13); }},
        {"headerOnlyBlocks", 4, [] { return everyHeader(4, 256, 14); }},
    };
    // clang-format on
    // Block sizes whose bodies end on every remainder of four bytes.
    for (const std::size_t align : {5UL, 6UL, 7UL, 8UL, 9UL, 10UL, 11UL, 36UL, 37UL, 255UL})
        cases.push_back({"everyHeader" + std::to_string(align), align,
                         [align] { return everyHeader(align, 256 + 5, static_cast<unsigned>(align)); }});
    // 1..17 blocks, each with a cut last block of its own length.
    for (std::size_t blocks = 1; blocks <= 17; ++blocks)
        cases.push_back({"blocks" + std::to_string(blocks), 256, [blocks] {
                             return randomBytes(256 * blocks + (blocks * 37) % 256,
                                                static_cast<unsigned>(100 + blocks));
                         }});
    return cases;
}

TEST(ImaDecoderTest, EveryPathMatchesScalarAndLibsndfile) {
    const TempDir dir;
    for (const DecoderCase& c : decoderCases()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        ASSERT_GT(bytes.size(), c.align);
        const auto scalar = decodeAll(bytes, c.align, Path::Scalar);

        ImaFile f;
        f.blockAlign = static_cast<unsigned>(c.align);
        f.data = bytes;
        putFile(dir / "in.wav", imaWav(f));
        const auto theirs = readWav(dir / "in.wav");
        ASSERT_TRUE(theirs.ok);
        ASSERT_GE(theirs.samples.size(), scalar.size());
        EXPECT_TRUE(std::equal(scalar.begin(), scalar.end(), theirs.samples.begin())) << "scalar against libsndfile";

        for (const Path path : kPaths) {
            if (!ImaBlockDecoder::supports(path)) continue;
            SCOPED_TRACE(pathName(path));
            EXPECT_EQ(decodeAll(bytes, c.align, path), scalar);
        }
    }
}

// Blocks worked out by hand, repeated so that vector paths fill a group of
// eight lanes and decode one more.
TEST(ImaDecoderTest, EveryPathDecodesBlocksWorkedByHand) {
    struct Block {
        const char* name;
        std::string bytes;
        std::vector<std::int16_t> samples;
    };
    // clang-format off
    const std::vector<Block> blocks = {
        {"clampsHigh", std::string("\xFF\x7F\x58\x00\x77\x77\x77\x77", 8), std::vector<std::int16_t>(9, 32767)},
        {"clampsLowFromIndex200", std::string("\x00\x80\xC8\x00\xFF\xFF\xFF\xFF", 8),
         std::vector<std::int16_t>(9, -32768)},
        {"smallSteps", std::string("\x00\x00\x00\x00\x70\x08\x00\x00", 8), {0, 0, 11, 9, 10, 11, 12, 13, 14}},
    };
    // clang-format on
    std::string bytes;
    std::vector<std::int16_t> expected;
    for (int round = 0; round < 3; ++round)
        for (const Block& b : blocks) {
            EXPECT_EQ(decodeAll(b.bytes, 8, Path::Scalar), b.samples) << b.name;
            bytes += b.bytes;
            expected.insert(expected.end(), b.samples.begin(), b.samples.end());
        }
    for (const Path path : kPaths) {
        if (!ImaBlockDecoder::supports(path)) continue;
        SCOPED_TRACE(pathName(path));
        EXPECT_EQ(decodeAll(bytes, 8, path), expected);
    }
}

// The fastest path is SSE2 where there is one, then AVX2; scalar runs everywhere.
TEST(ImaDecoderTest, FastestIsTheQuickestMeasuredSupported) {
    EXPECT_TRUE(ImaBlockDecoder::supports(Path::Scalar));
    const Path expected = ImaBlockDecoder::supports(Path::Sse2)   ? Path::Sse2
                          : ImaBlockDecoder::supports(Path::Avx2) ? Path::Avx2
                                                                  : Path::Scalar;
    EXPECT_EQ(ImaBlockDecoder::fastest(), expected);
#if defined(__x86_64__)
    EXPECT_TRUE(ImaBlockDecoder::supports(Path::Sse2));
#endif
}

}  // namespace
}  // namespace qzbox::media::test
