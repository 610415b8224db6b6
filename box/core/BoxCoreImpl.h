// SPDX-License-Identifier: Apache-2.0
#pragma once
// The core's inside, shared by its files: each line's sources, mix and
// taps (Impl::Line), and the box's time, event log and analysis frames.

#include "BoxCore.h"

#include "CidSender.h"
#include "CidTap.h"
#include "Dialler.h"
#include "EventLog.h"
#include "KeyTap.h"
#include "LineProfile.h"
#include "NetworkToneSource.h"
#include "NoiseSource.h"
#include "RingSignal.h"
#include "SilenceMeter.h"
#include "SpectrumTap.h"
#include "StreamSource.h"
#include "ToneSource.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qzbox {

struct BoxCore::Impl {
    static constexpr std::uint64_t kArmPause = BoxCore::kArmPauseMs * kSamplesPerMs;
    // FSK between the rings no sooner than 500 ms after the end of the first
    // (GR-30-CORE; ETSI EN 300 659-1 the same, up to 2 s).
    static constexpr std::uint64_t kFskAfterRing = 500 * kSamplesPerMs;
    // Data before the first ring: the ring follows the end of the last tone
    // by 200 to 500 ms (ETSI EN 300 659-1); the middle of that window.
    static constexpr std::uint64_t kRingAfterDtmf = 350 * kSamplesPerMs;
    // A skip ends with this much time run in full, over which the key receiver
    // settles back to what it would have been had it heard everything.
    static constexpr std::uint64_t kSkipTail = 4 * kBlock;

    struct Line {
        Line(Impl* b, int i, std::size_t noiseStart)
            : box(b),
              index(i),
              noise(noiseStart),
              keys(&Impl::onKey, this),
              cids(&Impl::onCid, &Impl::stampFor, this),
              silence(BoxCore::kSilenceDbm0) {
            noise.setLevel(BoxCore::kIdleNoiseDbm0);
        }

        Impl* box;
        int index;
        bool plugged = true;
        bool offHook = false;
        RingSignal ring;
        bool ringOn = false;  // as last logged

        // Far end.
        StreamSource farFile;
        std::string farFileLabel;
        ToneSource tone;
        CidSender cid;
        std::string cidDetail;  // for the event when it starts
        NoiseSource noise;
        float lossGain = 1.0f;
        double lossDb = 0;
        // The line's country; its network tones play unasked only once it
        // was chosen, so that a scripted line stays as it always was.
        const LineProfile* profile = &defaultLineProfile();
        bool profileChosen = false;
        NetworkToneSource netTone;

        // Near end.
        Dialler dialler;
        StreamSource playback;
        std::string playbackLabel;
        bool playbackLoops = false;
        std::string recorderLabel;

        // Taps.
        KeyTap keys;
        CidTap cids;
        SilenceMeter silence;
        std::unique_ptr<SampleSink> recorder;
        SampleSink* monitor = nullptr;
        std::unique_ptr<SampleSink> tap;
        SampleSink* farEndListener = nullptr;
        SpectrumTap spectrum;

        bool quiet() const {
            return !farFile.active() && !tone.active() && !netTone.active() && !cid.active() && !dialler.active() &&
                   !playback.active() && !recorder && !monitor && !farEndListener && !tap;
        }
        bool idle() const { return quiet() && !spectrum.on(); }
        bool ringingAt(std::uint64_t t) const { return plugged && ring.ringingAt(t); }
    };

    std::uint64_t now = 0;
    std::uint64_t stepEnd = 0;       // end of the block being run
    std::uint64_t soundedUntil = 0;  // end of the last step run while not quiet()
    std::optional<std::int64_t> wallAtZero;
    std::array<std::unique_ptr<Line>, kLineCount> lines;
    EventLog events{BoxCore::kEventCapacity};
    std::array<BoxCore::LineAnalysis, BoxCore::kAnalysisCapacity> analysis;
    std::uint64_t analysed = 0;  // frames ever written

    Impl() {
        // Each line starts at its own place in the noise table.
        constexpr std::size_t kNoiseTable = 3 * kSampleRate + 7;
        for (std::size_t i = 0; i < lines.size(); ++i)
            lines[i] = std::make_unique<Line>(this, static_cast<int>(i), (kNoiseTable / lines.size()) * i);
    }

    Line* line(int i) { return i >= 0 && i < kLineCount ? lines[static_cast<std::size_t>(i)].get() : nullptr; }
    const Line* line(int i) const {
        return i >= 0 && i < kLineCount ? lines[static_cast<std::size_t>(i)].get() : nullptr;
    }

    void log(const Line& l, std::uint64_t at, LineEventKind kind, std::string_view detail = {}) {
        events.push(at, l.index, kind, detail);
    }

    void handOver() {
        for (auto& l : lines) {
            if (l->recorder) l->recorder->handOver();
            if (l->monitor) l->monitor->handOver();
            if (l->tap) l->tap->handOver();
        }
    }

    static void onKey(void* user, int, char key);
    static void onCid(void* user, const CallerId& id);
    static std::string stampFor(const void* user, std::uint64_t at);

    // "MMDDHHMM" of the local time that box time t stands for.
    std::string stampAt(std::uint64_t t) const;
    // Logs the ring signal's change, if any, made by a command at now.
    void syncRing(Line& l);
    // Logs every cadence edge of every line in (from, to], in time order.
    void ringEdges(std::uint64_t from, std::uint64_t to);
    void stopNetworkTone(Line& l, std::string_view why);

    void startRing(Line& l, int count, Cadence cadence) {
        l.ring.start(now, count, cadence);
        syncRing(l);
    }

    void endBlock(Line& l, SilenceMeter::Change change) {
        if (change == SilenceMeter::Change::BecameQuiet)
            log(l, now, LineEventKind::Silence);
        else if (change == SilenceMeter::Change::BecameLoud)
            log(l, now, LineEventKind::Sound);
    }

    void advance(std::size_t samples);

    bool idle() const {
        return std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l->idle(); });
    }
    bool quiet() const {
        return std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l->quiet(); });
    }

    void skip(std::size_t samples);
    void runLine(Line& l, int n);
};

}  // namespace qzbox
