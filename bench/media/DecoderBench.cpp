// SPDX-License-Identifier: Apache-2.0
// The IMA ADPCM decoder alone, each path on the same minute of a recording
// (blocks of 256 bytes) in one run: samples_per_ns for each, and each vector
// path's speed-up over the scalar path measured beside it.

#include "ImaBlockDecoder.h"
#include "Media.h"
#include "SpeechLike.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using qzbox::media::ImaBlockDecoder;
using Path = ImaBlockDecoder::Path;

constexpr std::size_t kAlign = 256;

// The data chunk of a minute the recorder made, whole blocks only.
const std::vector<std::uint8_t>& minute() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "qzbench.XXXXXX").string();
        std::vector<std::uint8_t> data;
        if (::mkdtemp(folder.data()) == nullptr) return data;
        const std::string path = folder + "/rec.wav";
        {
            auto sink = qzbox::media::openRecording(path);
            const auto audio = qzbox::media::bench::speechLike(8000 * 60);
            for (std::size_t at = 0; sink && at < audio.size(); at += 160) {
                sink->write(audio.data() + at, 160);
                sink->keepUp(false, std::chrono::seconds(10));
            }
        }
        std::ifstream in(path, std::ios::binary);
        const std::string file(std::istreambuf_iterator<char>(in), {});
        std::filesystem::remove_all(folder);
        const std::size_t at = file.find("data", 12);
        if (at != std::string::npos) data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.end());
        data.resize(data.size() / kAlign * kAlign);
        return data;
    }();
    return bytes;
}

// Samples per nanosecond of one path over the minute, best of a few passes.
double rate(Path path, std::vector<std::int16_t>& out) {
    const auto& in = minute();
    const std::size_t blocks = in.size() / kAlign;
    double best = 0;
    for (int pass = 0; pass < 5; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t n = ImaBlockDecoder::decodeBlocks(in.data(), blocks, kAlign, out.data(), path);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.data());
        best = std::max(best, static_cast<double>(n) / ns);
    }
    return best;
}

void decode(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    if (!ImaBlockDecoder::supports(path)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const auto& in = minute();
    const std::size_t blocks = in.size() / kAlign;
    if (blocks == 0) {
        state.SkipWithError("no recording");
        return;
    }
    std::vector<std::int16_t> out(blocks * ImaBlockDecoder::samplesIn(kAlign));
    double scalar = 0, own = 0;
    for (auto _ : state) {
        // The scalar reference runs beside the path, so both see the same machine.
        state.PauseTiming();
        scalar = std::max(scalar, rate(Path::Scalar, out));
        state.ResumeTiming();
        ImaBlockDecoder::decodeBlocks(in.data(), blocks, kAlign, out.data(), path);
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        own = std::max(own, rate(path, out));
        state.ResumeTiming();
    }
    state.counters["samples_per_ns"] = own;
    state.counters["x_scalar"] = own / scalar;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(decode)
    ->ArgName("path")
    ->Arg(static_cast<int>(Path::Scalar))
    ->Arg(static_cast<int>(Path::Sse2))
    ->Arg(static_cast<int>(Path::Avx2))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
