// SPDX-License-Identifier: Apache-2.0
// The open box in real time: what a state query costs the console's thread,
// and what the box costs the machine while it waits.
#include "QzBoxDriver.h"
#include "qzUsbPciDll.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

// A private socket folder for the run, so that a console open elsewhere is
// not disturbed.
class OpenBox final {
public:
    OpenBox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qzbench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder_ = pattern;
        ::setenv("REVAVADUDO_SOCKET", (folder_ + "/box.sock").c_str(), 1);
        opened_ = Qz_InitialCard(0, 0, 0) != 0;
    }
    ~OpenBox() {
        Qz_ReleaseCard();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;
    bool opened() const { return opened_; }

private:
    std::string folder_;
    bool opened_ = false;
};

double processCpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int measureSeconds() {
    const char* s = std::getenv("QZ_BENCH_SECONDS");
    const int n = s ? std::atoi(s) : 10;
    return n > 0 ? n : 10;
}

// Qz_PhoneIsRing from the caller's thread while the device thread runs.
void BM_PhoneIsRingWhileTheBoxRuns(benchmark::State& state) {
    OpenBox box;
    if (!box.opened()) {
        state.SkipWithError("the box did not open");
        return;
    }
    QzBox_Command("ring 1", nullptr, 0);
    for (auto _ : state) benchmark::DoNotOptimize(Qz_PhoneIsRing(0, 0));
}
BENCHMARK(BM_PhoneIsRingWhileTheBoxRuns)->Repetitions(9)->ReportAggregatesOnly(true);

// The device thread's sleeps and wakes so far (voluntary context switches).
long deviceThreadWakes() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "qzbox-device") continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
        }
    }
    return 0;
}

// CPU of the whole process over the measuring time, in percent of one core;
// the benchmark's own thread sleeps throughout. open false: the reference, a
// process that only sleeps, measured the same way in the same run.
void idleCpu(benchmark::State& state, bool armed, bool open = true) {
    std::optional<OpenBox> box;
    if (open) {
        box.emplace();
        if (!box->opened()) {
            state.SkipWithError("the box did not open");
            return;
        }
    }
    if (armed) {
        for (int line = 0; line < 2; ++line) {
            Qz_ReadyReceiveDtmf(0, line);
            Qz_ReadyReceiveCid(0, line);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int seconds = measureSeconds();
    for (auto _ : state) {
        const double before = processCpuSeconds();
        const long wakes = deviceThreadWakes();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_percent_of_one_core"] = 100.0 * (processCpuSeconds() - before) / wall;
        state.counters["device_wakes_per_second"] = static_cast<double>(deviceThreadWakes() - wakes) / wall;
        state.SetIterationTime(wall);
    }
}

void BM_ProcessThatOnlySleepsCpu(benchmark::State& state) { idleCpu(state, false, false); }
void BM_OpenIdleBoxCpu(benchmark::State& state) { idleCpu(state, false); }
BENCHMARK(BM_ProcessThatOnlySleepsCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
void BM_OpenBoxDetectionArmedCpu(benchmark::State& state) { idleCpu(state, true); }
BENCHMARK(BM_OpenIdleBoxCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OpenBoxDetectionArmedCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
