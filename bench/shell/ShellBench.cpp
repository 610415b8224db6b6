// SPDX-License-Identifier: Apache-2.0
// The open box in real time: what a state query costs the console's thread,
// against the smallest thread-safe query a loaded library can answer (a
// mutex and an atomic, qz_query_floor, measured in the same rounds), what
// the box costs the machine while it waits, and what busy lines cost while
// the program polls them, against the same program's timer calling nothing
// (box_percent: the difference, the queries included).
#include "QzBoxDriver.h"
#include "qzUsbPciDll.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Sleeps and wakes so far of every thread but the program's own: the
// device thread, a recording's writer, the control socket's.
long boxThreadWakes() {
    const std::string self = std::to_string(::getpid());
    long wakes = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) wakes += std::stol(line.substr(24));
        }
    }
    return wakes;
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
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// What a console does every 100 ms: each line's hook, silence, ring, key,
// caller ID and playback.
void consolePolls() {
    for (int line = 0; line < 2; ++line) {
        benchmark::DoNotOptimize(Qz_PhoneIsPickUp(0, line));
        benchmark::DoNotOptimize(Qz_CheckSilenceDelay(0, line, 50));
        benchmark::DoNotOptimize(Qz_PhoneIsRing(0, line));
        benchmark::DoNotOptimize(Qz_GetDtmfStr(0, line));
        char time[16], number[32], name[32];
        benchmark::DoNotOptimize(Qz_GetCidStr(0, line, time, number, name));
        benchmark::DoNotOptimize(Qz_CheckPlayFileEnd(0, line));
    }
}

// A minute of a 440 Hz tone, 8 kHz 16-bit mono WAV: the far end's file.
std::string farEndFile(const std::string& folder) {
    const std::string path = folder + "/far-end.wav";
    constexpr std::uint32_t kSamples = 60 * 8000;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + kSamples * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(kSamples * 2);
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * 3.14159265 * 440 / 8000))));
    }
    return path;
}

// CPU of the whole process, in seconds, exact (the scheduler's own count,
// not sampled at ticks).
double processCpuExact() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Window {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long wakes = 0;
    long boxWakes = 0;
    double percent() const { return 100.0 * cpuSeconds / wallSeconds; }
};

// The main thread wakes every 100 ms for seconds, as a console's timer does,
// and polls or not.
Window pollFor(double seconds, bool poll) {
    Window w;
    const double before = processCpuExact();
    const long wakes = deviceThreadWakes();
    const long boxWakes = boxThreadWakes();
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (next - start < std::chrono::duration<double>(seconds)) {
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
        if (poll) consolePolls();
    }
    w.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    w.cpuSeconds = processCpuExact() - before;
    w.wakes = deviceThreadWakes() - wakes;
    w.boxWakes = boxThreadWakes() - boxWakes;
    return w;
}

// What the box costs the machine while the program polls it as a console
// does, against the reference in the same rounds, interleaved: the same
// process with the same 100 ms timer that calls nothing. lines: how many
// lines carry the far end's file (0 with open false: the polls of a closed
// box); recorded: each of them also recorded, with key reception armed.
// box_percent is the difference, in percent of one core: the box's threads
// and every query the program makes, the timer's own wakes not.
void polledCpu(benchmark::State& state, int lines, bool open = true, bool recorded = false) {
    std::string folder = (std::filesystem::temp_directory_path() / "qzbench-far-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string file = farEndFile(folder);
    constexpr int kRounds = 4;
    const double seconds = static_cast<double>(measureSeconds()) / kRounds;
    for (auto _ : state) {
        Window reference, subject;
        for (int round = 0; round < kRounds; ++round) {
            const Window r = pollFor(seconds, false);
            reference.cpuSeconds += r.cpuSeconds;
            reference.wallSeconds += r.wallSeconds;
            std::optional<OpenBox> box;
            if (open) {
                box.emplace();
                if (!box->opened()) {
                    state.SkipWithError("the box did not open");
                    break;
                }
                for (int line = 1; line <= lines; ++line) {
                    QzBox_Command(("play " + std::to_string(line) + " " + file).c_str(), nullptr, 0);
                    if (!recorded) continue;
                    Qz_ReadyReceiveDtmf(0, line - 1);
                    const std::string take = folder + "/take-" + std::to_string(line) + ".wav";
                    if (!Qz_StartRecordFile(0, line - 1, take.c_str())) state.SkipWithError("no recording");
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const Window s = pollFor(seconds, true);
            subject.cpuSeconds += s.cpuSeconds;
            subject.wallSeconds += s.wallSeconds;
            subject.wakes += s.wakes;
            subject.boxWakes += s.boxWakes;
        }
        const double box = subject.percent() - reference.percent();
        state.counters["cpu_percent"] = subject.percent();
        state.counters["reference_percent"] = reference.percent();
        state.counters["box_percent"] = box;
        if (lines > 0) {
            state.counters["box_percent_a_line"] = box / lines;
            state.counters["busy_lines_a_core"] = box > 0 ? 100.0 * lines / box : 0;
        }
        state.counters["device_wakes_per_second"] = static_cast<double>(subject.wakes) / subject.wallSeconds;
        state.counters["box_thread_wakes_per_second"] = static_cast<double>(subject.boxWakes) / subject.wallSeconds;
        state.SetIterationTime(subject.wallSeconds + reference.wallSeconds);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void BM_PollsOfAClosedBoxCpu(benchmark::State& state) { polledCpu(state, 0, false); }
void BM_OneBusyLinePolledCpu(benchmark::State& state) { polledCpu(state, 1); }
void BM_TwoBusyLinesPolledCpu(benchmark::State& state) { polledCpu(state, 2); }
void BM_OneRecordedBusyLinePolledCpu(benchmark::State& state) { polledCpu(state, 1, true, true); }
void BM_TwoRecordedBusyLinesPolledCpu(benchmark::State& state) { polledCpu(state, 2, true, true); }
BENCHMARK(BM_PollsOfAClosedBoxCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OneBusyLinePolledCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TwoBusyLinesPolledCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OneRecordedBusyLinePolledCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TwoRecordedBusyLinesPolledCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Nanoseconds a call of query, over a loop long enough to span many of the
// device thread's blocks on a busy box.
template <typename Query>
double nsPerCall(Query query) {
    constexpr int kCalls = 400'000;
    std::int32_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) sink += query();
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double, std::nano>(end - start).count() / kCalls;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each query against the floor in the same rounds, interleaved, on the box
// idle, ringing (a line signal: the device thread sleeps) and busy (a tone:
// it runs in blocks); the ratio is the median of the rounds' ratios.
void queryRatios() {
    using Floor = std::int32_t (*)(std::int32_t, std::int32_t);
    void* module = ::dlopen(QZ_QUERY_FLOOR, RTLD_NOW | RTLD_LOCAL);
    const auto floorQuery = module ? reinterpret_cast<Floor>(::dlsym(module, "qz_floor_query")) : nullptr;
    if (floorQuery == nullptr) {
        std::printf("the floor module did not load: %s\n", ::dlerror());
        return;
    }
    OpenBox box;
    if (!box.opened()) {
        std::printf("the box did not open\n");
        return;
    }
    struct Scenario {
        const char* name;
        const char* command;
    };
    const Scenario scenarios[] = {{"idle", nullptr}, {"ringing", "ring 1"}, {"busy", "tone 2 1000 3600000 -10"}};
    struct Named {
        const char* name;
        std::int32_t (*call)();
    };
    // clang-format off
    const Named queries[] = {
        {"Qz_PhoneIsRing", [] { return Qz_PhoneIsRing(0, 0); }},
        {"Qz_PhoneIsPickUp", [] { return Qz_PhoneIsPickUp(0, 0); }},
        {"Qz_CheckPlayFileEnd", [] { return Qz_CheckPlayFileEnd(0, 0); }},
        {"Qz_CheckSilenceDelay", [] { return Qz_CheckSilenceDelay(0, 1, 50); }},
    };
    // clang-format on
    constexpr int kRounds = 15;
    std::printf("%-8s %-22s %9s %9s %7s\n", "box", "query", "ns", "floor ns", "ratio");
    for (const Scenario& scenario : scenarios) {
        if (scenario.command) QzBox_Command(scenario.command, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long wakesBefore = deviceThreadWakes();
        const auto start = std::chrono::steady_clock::now();
        for (const Named& q : queries) {
            std::vector<double> ns, floorNs, ratio;
            for (int r = 0; r < kRounds; ++r) {
                const double f = nsPerCall([&] { return floorQuery(0, 0); });
                const double b = nsPerCall(q.call);
                ns.push_back(b);
                floorNs.push_back(f);
                ratio.push_back(b / f);
            }
            std::printf("%-8s %-22s %9.1f %9.1f %7.2f\n", scenario.name, q.name, median(ns), median(floorNs),
                        median(ratio));
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-8s device thread wakes a second while polled: %.1f\n", scenario.name,
                    static_cast<double>(deviceThreadWakes() - wakesBefore) / wall);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // QZ_BENCH_QUERIES=0: only the CPU figures.
    const char* queries = std::getenv("QZ_BENCH_QUERIES");
    if (queries == nullptr || std::strcmp(queries, "0") != 0) queryRatios();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
