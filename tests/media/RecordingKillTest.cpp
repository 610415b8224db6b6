// SPDX-License-Identifier: Apache-2.0
// A program killed at any moment of its recording's first second, the first
// 10 ms included, leaves a file that converts: its whole blocks, or no audio
// at all before the first one is whole. The program is a real one on the
// real clock (recording_child), killed with SIGKILL.

#include "QzBoxDriver.h"
#include "TempFolder.h"
#include "qzUsbPciDll.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlockSamples = 505;

std::vector<short> readSamples(const std::string& path, int& rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<short> s(static_cast<std::size_t>(info.frames));
    s.resize(static_cast<std::size_t>(sf_readf_short(f, s.data(), info.frames)));
    rate = info.samplerate;
    sf_close(f);
    return s;
}

// Share of the signal's power at hz, in dB (0: a pure tone).
double toneShareDb(const std::vector<short>& s, double hz) {
    double re = 0, im = 0, power = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        re += s[i] * std::cos(2 * M_PI * hz * static_cast<double>(i) / 8000.0);
        im += s[i] * std::sin(2 * M_PI * hz * static_cast<double>(i) / 8000.0);
        power += double(s[i]) * s[i];
    }
    return 10 *
           std::log10(std::max(2 * (re * re + im * im) / static_cast<double>(s.size()), 1e-9) / std::max(power, 1e-9));
}

struct Killed {
    bool started = false;
    std::chrono::microseconds ran{};    // from the recording running to the kill
    std::chrono::microseconds lived{};  // from the spawn to the kill
};

// Starts the program, kills it delay after it said its recording runs.
Killed recordAndKill(const TempFolder& dir, const std::string& rec, std::chrono::microseconds delay) {
    Killed k;
    int out[2];
    if (::pipe(out) != 0) return k;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string socket = "REVAVADUDO_SOCKET=" + (dir / "box.sock");
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("REVAVADUDO_", 0) != 0) env.push_back(*e);
    }
    env.push_back(const_cast<char*>(socket.c_str()));
    env.push_back(const_cast<char*>("REVAVADUDO_LOG=quiet"));
    env.push_back(nullptr);
    const std::string program = RECORDING_CHILD;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(rec.c_str()), nullptr};
    const auto spawned = Clock::now();
    pid_t child = -1;
    const int error = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (error != 0) {
        ::close(out[0]);
        return k;
    }
    char ready = 0;
    k.started = ::read(out[0], &ready, 1) == 1;  // EOF when it failed to start
    const auto running = Clock::now();
    ::close(out[0]);
    if (k.started) std::this_thread::sleep_until(running + delay);  // the moment chosen, not a wait for anything
    ::kill(child, SIGKILL);
    const auto killed = Clock::now();
    ::waitpid(child, nullptr, 0);
    k.ran = std::chrono::duration_cast<std::chrono::microseconds>(killed - running);
    k.lived = std::chrono::duration_cast<std::chrono::microseconds>(killed - spawned);
    return k;
}

TEST(RecordingKillTest, AKillAtAnyMomentOfTheFirstSecondLeavesAFileThatConverts) {
    TempFolder dir;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> first10ms(0, 9'999);
    std::uniform_int_distribution<int> firstSecond(0, 999'999);
    long worstLoss = 0;
    for (int i = 0; i < 20; ++i) {
        // A quarter of the moments fall in the first 10 ms, the rest anywhere in the first second.
        const std::chrono::microseconds delay(i < 5 ? first10ms(random) : firstSecond(random));
        SCOPED_TRACE("killed " + std::to_string(delay.count()) + " us after recording");
        const std::string rec = dir / ("killed-" + std::to_string(i) + ".wav");
        const std::string out = dir / ("out-" + std::to_string(i) + ".wav");
        const Killed k = recordAndKill(dir, rec, delay);
        ASSERT_TRUE(k.started);

        ASSERT_NE(Qz_ConvertRecordFileToWavFile(rec.c_str(), out.c_str()), 0);
        int rate = 0;
        const auto samples = readSamples(out, rate);
        EXPECT_EQ(rate, 8000);
        EXPECT_EQ(samples.size() % kBlockSamples, 0U) << "whole blocks";
        // Nothing can have been recorded before the program started.
        EXPECT_LE(samples.size(), static_cast<std::size_t>(k.lived.count() * 8 / 1000));
        if (!samples.empty()) {
            EXPECT_GT(toneShareDb(samples, 1000), -3) << "the line's tone, not noise or garbage";
        }
        worstLoss =
            std::max(worstLoss, static_cast<long>(k.ran.count() * 8 / 1000) - static_cast<long>(samples.size()));
    }
    // What a kill cost here, for the README's figure; not a test: it
    // depends on how loaded the machine is.
    std::cout << "most audio lost to a kill: " << worstLoss << " samples\n";
}

}  // namespace
