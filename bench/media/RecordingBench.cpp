// SPDX-License-Identifier: Apache-2.0
// Recording one line in real time: the recorder's cost per second of audio,
// written 20 ms at a time as the device thread does. The core_pct counter
// is the share of one core that recording takes (target: at most 0.2 %).

#include "Media.h"
#include "SpeechLike.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void recordOneSecond(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "qzbench.XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const auto minute = qzbox::media::bench::speechLike(8000 * 60);
    {
        auto sink = qzbox::media::openRecording(folder + "/rec.wav");
        if (!sink) {
            state.SkipWithError("cannot record");
            return;
        }
        std::size_t second = 0;
        for (auto _ : state) {
            const std::int16_t* audio = minute.data() + (second++ % 60) * 8000;
            for (std::size_t at = 0; at < 8000; at += 160) sink->write(audio + at, 160);
            // The writer thread's work is the recording's cost too.
            sink->keepUp(true, std::chrono::seconds(10));
        }
    }
    state.counters["core_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::filesystem::remove_all(folder);
}
BENCHMARK(recordOneSecond)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
