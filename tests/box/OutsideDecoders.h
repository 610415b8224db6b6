// SPDX-License-Identifier: Apache-2.0
#pragma once
// Decoders from outside the project (Debian's minimodem and multimon-ng),
// run on the line's audio written to a WAV file, for what the box sends.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qzbox::test {

inline std::string tempDir() {
    const char* dir = std::getenv("QZ_TEST_TMP");
    return dir != nullptr ? dir : "/tmp";
}

inline std::string writeWav(const std::vector<std::int16_t>& audio, const std::string& name) {
    const std::string path = tempDir() + "/decoded-" + std::to_string(::getpid()) + "-" + name + ".wav";
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
        sf_write_short(f, audio.data(), static_cast<sf_count_t>(audio.size()));
        sf_close(f);
    }
    return path;
}

inline bool onPath(const char* program) {
    const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a decoder with fixed arguments (no shell) and returns what it printed.
inline std::string run(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

}  // namespace qzbox::test
