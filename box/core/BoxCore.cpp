// SPDX-License-Identifier: Apache-2.0
#include "BoxCore.h"

#include "CidCodec.h"
#include "CidSender.h"
#include "CidTap.h"
#include "Dialler.h"
#include "EventLog.h"
#include "KeyTap.h"
#include "LineMix.h"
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
#include <cctype>
#include <cmath>
#include <ctime>

namespace qzbox {

namespace {

constexpr std::uint64_t kArmPause = BoxCore::kArmPauseMs * kSamplesPerMs;
// FSK between the rings no sooner than 500 ms after the end of the first
// (GR-30-CORE; ETSI EN 300 659-1 the same, up to 2 s).
constexpr std::uint64_t kFskAfterRing = 500 * kSamplesPerMs;
// Data before the first ring: the ring follows the end of the last tone
// by 200 to 500 ms (ETSI EN 300 659-1); the middle of that window.
constexpr std::uint64_t kRingAfterDtmf = 350 * kSamplesPerMs;
// A skip ends with this much time run in full, over which the key receiver
// settles back to what it would have been had it heard everything.
constexpr std::uint64_t kSkipTail = 4 * kBlock;

}  // namespace

const char* cidStandardName(CidStandard s) {
    switch (s) {
    case CidStandard::Bell202: return "bell202";
    case CidStandard::V23: return "v23";
    case CidStandard::Dtmf: return "dtmf";
    }
    return "";
}

const char* lineEventName(LineEventKind kind) {
    static constexpr const char* kNames[] = {
        "ring-on",
        "ring-off",
        "hook-off",
        "hook-on",
        "plugged",
        "unplugged",
        "key-sent",
        "dial-done",
        "key-detected",
        "cid-sent",
        "cid-done",
        "cid-decoded",
        "tone-ended",
        "far-end-ended",
        "playback-started",
        "playback-ended",
        "recording-started",
        "recording-stopped",
        "monitor-on",
        "monitor-off",
        "silence",
        "sound",
        "note",
    };
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(kNames) ? kNames[i] : "";
}

struct BoxCore::Impl {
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

    static void onKey(void* user, int, char key) {
        auto* l = static_cast<Line*>(user);
        l->box->log(*l, l->box->stepEnd, LineEventKind::KeyDetected, std::string_view(&key, 1));
    }

    static void onCid(void* user, const CallerId& id) {
        auto* l = static_cast<Line*>(user);
        l->box->log(*l, l->box->stepEnd, LineEventKind::CidDecoded, id.time + '\t' + id.number + '\t' + id.name);
    }

    static std::string stampFor(const void* user, std::uint64_t at) {
        return static_cast<const Line*>(user)->box->stampAt(at);
    }

    // "MMDDHHMM" of the local time that box time t stands for.
    std::string stampAt(std::uint64_t t) const {
        if (!wallAtZero) return clockStamp(t);
        const auto seconds = static_cast<std::time_t>(*wallAtZero + static_cast<std::int64_t>(t / kSampleRate));
        std::tm local{};
        if (localtime_r(&seconds, &local) == nullptr) return clockStamp(t);
        char text[16];
        std::strftime(text, sizeof text, "%m%d%H%M", &local);
        return text;
    }

    // Logs the ring signal's change, if any, made by a command at now.
    void syncRing(Line& l) {
        const bool on = l.ringingAt(now);
        if (on != l.ringOn) {
            l.ringOn = on;
            log(l, now, on ? LineEventKind::RingOn : LineEventKind::RingOff);
        }
    }

    // Logs every cadence edge of every line in (from, to], in time order.
    void ringEdges(std::uint64_t from, std::uint64_t to) {
        std::array<std::uint64_t, kLineCount> at{};
        at.fill(from);
        for (;;) {
            Line* next = nullptr;
            std::uint64_t edge = RingSignal::kNever;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                Line& l = *lines[i];
                if (!l.plugged) continue;
                const std::uint64_t e = l.ring.nextEdge(at[i]);
                if (e < edge) {
                    edge = e;
                    next = &l;
                }
            }
            if (next == nullptr || edge > to) break;
            at[static_cast<std::size_t>(next->index)] = edge;
            next->ringOn = !next->ringOn;
            log(*next, edge, next->ringOn ? LineEventKind::RingOn : LineEventKind::RingOff);
        }
    }

    void stopNetworkTone(Line& l, std::string_view why) {
        if (!l.netTone.active()) return;
        l.netTone.stop();
        log(l, now, LineEventKind::ToneEnded, why);
    }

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

    void advance(std::size_t samples) {
        while (samples > 0) {
            const std::size_t room = kBlock - static_cast<std::size_t>(now % kBlock);
            const std::size_t chunk = std::min(samples, room);
            events.beginStep();
            stepEnd = now + chunk;
            const bool sounding = !quiet();
            for (auto& l : lines) runLine(*l, static_cast<int>(chunk));
            ringEdges(now, now + chunk);
            now += chunk;
            if (sounding) soundedUntil = now;
            samples -= chunk;
            if (now % kBlock == 0)
                for (auto& l : lines) endBlock(*l, l->silence.endBlock(now));
        }
    }

    bool idle() const {
        return std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l->idle(); });
    }
    bool quiet() const {
        return std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l->quiet(); });
    }

    void skip(std::size_t samples) {
        if (!idle()) {
            advance(samples);
            return;
        }
        const std::size_t head = std::min<std::size_t>(samples, (kBlock - now % kBlock) % kBlock);
        advance(head);
        samples -= head;
        if (samples < kSkipTail + kBlock) {
            advance(samples);
            return;
        }
        const std::uint64_t blocks = (samples - kSkipTail) / kBlock;
        const std::uint64_t span = blocks * kBlock;
        const std::uint64_t from = now;
        events.beginStep();
        const double threshold = lines[0]->silence.threshold();
        // How each block's silence turns out: noise alone, or nothing.
        auto loudness = [&](Line& l) { return l.plugged ? l.noise.loudness(threshold) : 0; };
        const bool mixed = std::any_of(lines.begin(), lines.end(), [&](auto& l) { return loudness(*l) < 0; });
        if (!mixed) {
            now = from + kBlock;
            for (auto& l : lines) endBlock(*l, l->silence.endBlock(now, loudness(*l) == 1));
            ringEdges(from, from + span);
        } else {
            for (std::uint64_t b = 0; b < blocks; ++b) {
                ringEdges(from + b * kBlock, from + (b + 1) * kBlock);
                now = from + (b + 1) * kBlock;
                for (auto& l : lines)
                    endBlock(*l, l->silence.endBlock(now, l->plugged && l->noise.loudAt(b, threshold)));
            }
        }
        for (auto& l : lines) {
            if (!l->plugged) continue;  // an unplugged idle line runs nothing
            l->noise.skip(span);
            l->keys.skip(span);
            if (l->cids.armed()) l->cids.resetReceivers();
        }
        now = from + span;
        advance(samples - span);
    }

    void runLine(Line& l, int n) {
        if (!l.plugged && l.idle()) return;  // nothing on it: its blocks stay at zero energy
        MixBlock far{};
        MixBlock near{};
        bool farActive = false;
        bool nearActive = false;

        if (l.farFile.active()) {
            const int got = l.farFile.process(far.data(), n);
            if (got < n) log(l, now + static_cast<std::uint64_t>(got), LineEventKind::FarEndEnded);
            farActive = true;
        }
        if (l.tone.active()) {
            const int got = l.tone.process(far.data(), n);
            if (!l.tone.active()) log(l, now + static_cast<std::uint64_t>(got), LineEventKind::ToneEnded);
            farActive = true;
        }
        if (l.cid.active()) {
            const CidSender::Outcome o = l.cid.process(far.data(), n, now);
            if (o.started) log(l, now + static_cast<std::uint64_t>(o.startedAt), LineEventKind::CidSent, l.cidDetail);
            if (o.endedAfter >= 0) {
                const std::uint64_t end = now + static_cast<std::uint64_t>(o.endedAfter);
                log(l, end, LineEventKind::CidDone);
                if (l.ring.waiting()) l.ring.release(o.soundEnded + kRingAfterDtmf);
            }
            farActive = farActive || o.sounded;
        }
        if (l.netTone.active()) {
            l.netTone.process(far.data(), 0, n);
            farActive = true;
        }
        if (farActive) applyLoss(far.data(), n, l.lossGain);

        if (l.dialler.active()) {
            const Dialler::Outcome o = l.dialler.process(near.data(), n, now);
            for (int k = 0; k < o.starts; ++k)
                log(l, now + static_cast<std::uint64_t>(o.startAt[k]), LineEventKind::KeySent,
                    std::string_view(&o.key[k], 1));
            if (o.toneDoneAt >= 0) log(l, now + static_cast<std::uint64_t>(o.toneDoneAt), LineEventKind::DialDone);
            nearActive = true;
        }
        if (l.playback.active()) {
            const int got = l.playback.process(near.data(), n);
            if (got < n) log(l, now + static_cast<std::uint64_t>(got), LineEventKind::PlaybackEnded);
            nearActive = true;
        }

        PcmBlock out{};
        if (l.plugged) {
            if (l.noise.active()) l.noise.process(far.data(), n);
            const double energy = mixDown(far.data(), near.data(), out.data(), n);
            l.silence.add(energy);
            l.keys.process(out.data(), n);
            // Caller identity comes while the handset is on hook; off hook,
            // digits dialled in its shape are keys only.
            if (l.cids.armed() && !l.offHook) l.cids.process(out.data(), n, energy, now);
        }
        if (l.farEndListener) {
            PcmBlock heard{};
            if (l.plugged && nearActive)
                for (int i = 0; i < n; ++i)
                    heard[static_cast<std::size_t>(i)] = toPcm(near[static_cast<std::size_t>(i)]);
            l.farEndListener->write(heard.data(), static_cast<std::size_t>(n));
        }
        if (l.spectrum.on()) {
            SpectrumTap::Frame frame;
            if (l.spectrum.process(out.data(), n, frame)) {
                auto& a = analysis[static_cast<std::size_t>(analysed++ % analysis.size())];
                a.at = now + static_cast<std::uint64_t>(n);
                a.line = l.index;
                a.levelDbm0 = frame.levelDbm0;
                a.binsDbm0.assign(frame.binsDbm0.begin(), frame.binsDbm0.end());
            }
        }
        if (l.recorder) l.recorder->write(out.data(), static_cast<std::size_t>(n));
        if (l.monitor) l.monitor->write(out.data(), static_cast<std::size_t>(n));
        if (l.tap) l.tap->write(out.data(), static_cast<std::size_t>(n));
    }
};

BoxCore::BoxCore() : impl_(std::make_unique<Impl>()) {}
BoxCore::~BoxCore() = default;

void BoxCore::advance(std::size_t samples) { impl_->advance(samples); }
std::uint64_t BoxCore::now() const { return impl_->now; }
void BoxCore::setWallClock(std::int64_t secondsAtZero) { impl_->wallAtZero = secondsAtZero; }
bool BoxCore::idle() const { return impl_->idle(); }

bool BoxCore::quiet() const { return impl_->quiet(); }

void BoxCore::setAnalysis(bool on) {
    for (auto& l : impl_->lines) l->spectrum.setOn(on);
}

bool BoxCore::analysing() const { return impl_->lines[0]->spectrum.on(); }

std::uint64_t BoxCore::readAnalysis(std::uint64_t cursor, std::vector<LineAnalysis>& out) const {
    const std::uint64_t written = impl_->analysed;
    const std::uint64_t size = impl_->analysis.size();
    for (std::uint64_t i = std::max(std::min(cursor, written), written > size ? written - size : 0); i < written; ++i)
        out.push_back(impl_->analysis[static_cast<std::size_t>(i % size)]);
    return written;
}
void BoxCore::skip(std::size_t samples) { impl_->skip(samples); }

void BoxCore::setPlugged(int line, bool plugged) {
    auto* l = impl_->line(line);
    if (l == nullptr || l->plugged == plugged) return;
    l->plugged = plugged;
    impl_->log(*l, impl_->now, plugged ? LineEventKind::Plugged : LineEventKind::Unplugged);
    impl_->syncRing(*l);
}

bool BoxCore::plugged(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr && l->plugged;
}

void BoxCore::setOffHook(int line, bool offHook) {
    auto* l = impl_->line(line);
    if (l == nullptr || l->offHook == offHook) return;
    impl_->log(*l, impl_->now, offHook ? LineEventKind::HookOff : LineEventKind::HookOn);
    // Lifted with no call coming in and nothing from the far end: the
    // network answers with dial tone, until the first key.
    if (offHook && l->profileChosen && l->plugged && !l->ring.activeAt(impl_->now) && !l->farFile.active())
        l->netTone.start(NetworkTone::Dial, l->profile->dial);
    if (!offHook) impl_->stopNetworkTone(*l, "hook");
    if (offHook) {
        // Answering ends the ringing and any caller identity still to come,
        // and drops a message half received.
        l->ring.stop();
        l->cid.cancel();
        l->cids.resetReceivers();
    } else {
        l->dialler.reset();
        if (l->tone.cadenced()) {
            impl_->log(*l, impl_->now, LineEventKind::ToneEnded, "hook");
            l->tone.reset();
        }
    }
    l->offHook = offHook;
    impl_->syncRing(*l);
}

bool BoxCore::ring(int line, int count, Cadence cadence) {
    auto* l = impl_->line(line);
    if (l == nullptr || l->offHook) return false;
    impl_->startRing(*l, count, cadence);
    return true;
}

void BoxCore::stopRing(int line) {
    if (auto* l = impl_->line(line)) {
        l->ring.stop();
        impl_->syncRing(*l);
    }
}

bool BoxCore::call(int line, const CallerId& id, CidStandard standard, int rings, Cadence cadence,
                   bool corruptChecksum) {
    auto* l = impl_->line(line);
    if (l == nullptr || l->offHook) return false;
    const std::string stamp = formatStamp(id.time).empty() ? impl_->stampAt(impl_->now) : id.time;
    l->ring.start(impl_->now, rings, cadence);
    l->cidDetail = std::string(cidStandardName(standard)) + '\t' + id.number + '\t' + id.name;
    const LineProfile& p = *l->profile;
    if (standard == CidStandard::Dtmf) {
        l->cid.schedule(standard, buildDtmfMessage(id, p.limits), impl_->now);
        l->ring.wait();
    } else if (p.placement == CidPlacement::BeforeFirstRing) {
        std::array<std::uint8_t, 255> msg{};
        const std::size_t len = buildFskMessage(id, stamp, msg.data(), msg.size(), standard, p.limits);
        l->cid.schedule(standard, msg.data(), len, impl_->now, corruptChecksum, true);
        l->ring.wait();
    } else {
        std::array<std::uint8_t, 255> msg{};
        const std::size_t len = buildFskMessage(id, stamp, msg.data(), msg.size(), standard, p.limits);
        const Cadence& c = l->ring.cadence();
        l->cid.schedule(
            standard, msg.data(), len,
            impl_->now + static_cast<std::uint64_t>(c.onMs) * kSamplesPerMs +
                std::min<std::uint64_t>(kFskAfterRing, static_cast<std::uint64_t>(c.offMs) * kSamplesPerMs / 4),
            corruptChecksum);
    }
    impl_->syncRing(*l);
    return true;
}

bool BoxCore::dial(int line, const std::string& keys, int toneMs, int pauseMs) {
    auto* l = impl_->line(line);
    if (l == nullptr) return false;
    std::string valid;
    for (char c : keys) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (keyCode(u) >= 0) valid.push_back(u);
    }
    if (pendingKeys(line) + valid.size() > kMaxPendingKeys) return false;
    const bool lifted = !l->offHook;
    setOffHook(line, true);
    // Lifted to dial at once: the first key cuts the dial tone at its start.
    if (!valid.empty() && l->netTone.kind() == NetworkTone::Dial) {
        if (lifted)
            l->netTone.stop();
        else
            impl_->stopNetworkTone(*l, "stopped");
    }
    l->dialler.dial(valid, toneMs, pauseMs);
    return true;
}

std::size_t BoxCore::pendingKeys(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr ? l->dialler.pending() : 0;
}

void BoxCore::quietFarEnd(int line) {
    auto* l = impl_->line(line);
    if (l == nullptr) return;
    const std::uint64_t now = impl_->now;
    if (l->farFile.active()) impl_->log(*l, now, LineEventKind::FarEndEnded, "quiet");
    if (l->tone.active()) impl_->log(*l, now, LineEventKind::ToneEnded, "quiet");
    impl_->stopNetworkTone(*l, "quiet");
    if (l->cid.sending()) impl_->log(*l, now, LineEventKind::CidDone, "quiet");
    l->farFile.reset();
    l->tone.reset();
    l->cid.reset();
    if (l->ring.waiting()) l->ring.release(now);
    impl_->syncRing(*l);
}

void BoxCore::farEndHangUp(int line) {
    auto* l = impl_->line(line);
    if (l == nullptr) return;
    quietFarEnd(line);
    stopRing(line);
    if (l->offHook && l->profileChosen)
        l->netTone.start(NetworkTone::Busy, l->profile->busy);
    else if (l->offHook)
        l->tone.startCadence(kBusyHz, kBusyDbm0, kBusyOnMs, kBusyOffMs);
}

void BoxCore::setFarEnd(int line, std::unique_ptr<SampleSource> source, std::string label) {
    auto* l = impl_->line(line);
    if (l == nullptr) return;
    if (!source && l->farFile.active()) impl_->log(*l, impl_->now, LineEventKind::FarEndEnded, "stopped");
    if (source && l->netTone.kind() == NetworkTone::Dial) impl_->stopNetworkTone(*l, "stopped");
    l->farFile.set(std::move(source));
    l->farFileLabel = std::move(label);
}

void BoxCore::tone(int line, double hz, int ms, double dbm0) {
    auto* l = impl_->line(line);
    if (l == nullptr || !std::isfinite(hz) || !std::isfinite(dbm0)) return;
    const bool was = l->tone.active();
    l->tone.start(hz, ms, dbm0);
    if (was && !l->tone.active()) impl_->log(*l, impl_->now, LineEventKind::ToneEnded, "stopped");
}

void BoxCore::setNoise(int line, double dbm0) {
    auto* l = impl_->line(line);
    if (l == nullptr || std::isnan(dbm0)) return;
    l->noise.setLevel(dbm0);
}

void BoxCore::setLoss(int line, double db) {
    auto* l = impl_->line(line);
    if (l == nullptr || std::isnan(db)) return;
    l->lossDb = std::clamp(db, -20.0, 120.0);
    l->lossGain = static_cast<float>(std::pow(10.0, -l->lossDb / 20.0));
}

bool BoxCore::setProfile(int line, std::string_view name) {
    auto* l = impl_->line(line);
    const LineProfile* p = findLineProfile(name);
    if (l == nullptr || p == nullptr) return false;
    l->profile = p;
    l->profileChosen = true;
    if (l->netTone.active()) l->netTone.start(l->netTone.kind(), p->tone(l->netTone.kind()));
    return true;
}

const LineProfile& BoxCore::lineProfile(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr ? *l->profile : defaultLineProfile();
}

bool BoxCore::playNetworkTone(int line, NetworkTone tone) {
    auto* l = impl_->line(line);
    if (l == nullptr) return false;
    if (tone == NetworkTone::None)
        impl_->stopNetworkTone(*l, "stopped");
    else
        l->netTone.start(tone, l->profile->tone(tone));
    return true;
}

bool BoxCore::live() const {
    return std::any_of(impl_->lines.begin(), impl_->lines.end(),
                       [](const auto& l) { return l->farEndListener != nullptr; });
}

void BoxCore::setFarEndListener(int line, SampleSink* sink) {
    if (auto* l = impl_->line(line)) l->farEndListener = sink;
}

bool BoxCore::monitored() const {
    return std::any_of(impl_->lines.begin(), impl_->lines.end(), [](const auto& l) { return l->monitor != nullptr; });
}

bool BoxCore::ringing(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr && l->ringingAt(impl_->now);
}

bool BoxCore::onHook(int line) const {
    const auto* l = impl_->line(line);
    return l == nullptr || !l->offHook;
}

void BoxCore::armDtmf(int line) {
    if (auto* l = impl_->line(line)) l->keys.arm(impl_->now, kArmPause);
}

int BoxCore::takeKey(int line) {
    auto* l = impl_->line(line);
    if (l == nullptr) return kNoKey;
    const int key = l->keys.take(impl_->now);
    return key < 0 ? kNoKey : key;
}

void BoxCore::armCid(int line) {
    if (auto* l = impl_->line(line)) l->cids.arm(impl_->now, kArmPause);
}

std::optional<CallerId> BoxCore::takeCid(int line) {
    auto* l = impl_->line(line);
    if (l == nullptr) return std::nullopt;
    return l->cids.take(impl_->now);
}

bool BoxCore::silentFor(int line, int ms) const {
    const auto* l = impl_->line(line);
    if (l == nullptr || !l->silence.quiet()) return false;
    return ms <= 0 || l->silence.quietFor(impl_->now) >= static_cast<std::uint64_t>(ms) * kSamplesPerMs;
}

BoxCore::Outlook BoxCore::outlook(int line) {
    Outlook o;
    auto* l = impl_->line(line);
    const std::uint64_t now = impl_->now;
    if (l == nullptr) {
        o.ringUntil = o.soundUntil = RingSignal::kNever;
        return o;
    }
    constexpr std::uint64_t block = kBlock;
    const std::uint64_t blockStart = now - now % block;
    o.ringing = l->ringingAt(now);
    o.onHook = !l->offHook;
    o.playing = l->playback.active();
    o.silent = l->silence.quiet();
    o.silentSince = o.silent ? blockStart - l->silence.quietFor(now) : 0;
    // A ring that waits for its caller identity starts when the audio says.
    o.ringUntil = !l->plugged ? RingSignal::kNever : l->ring.waiting() ? now : l->ring.nextEdge(now);
    o.soundUntil = now;
    if (!impl_->quiet()) return o;
    // Only noise sounds now, so each block's silence follows from the noise
    // alone: loud noise keeps a loud line loud whatever else the block under
    // way held; noise that is never loud keeps a silent line silent once no
    // block holds audio that sounded before.
    const int loud = l->plugged ? l->noise.loudness(l->silence.threshold()) : 0;
    const bool settled = (loud == 1 && !o.silent) || (loud == 0 && o.silent && impl_->soundedUntil <= blockStart);
    o.soundUntil = settled ? RingSignal::kNever : blockStart + block;
    return o;
}

void BoxCore::setPlayback(int line, std::unique_ptr<SampleSource> source, std::string label, bool loops) {
    auto* l = impl_->line(line);
    if (l == nullptr) return;
    if (l->playback.active()) impl_->log(*l, impl_->now, LineEventKind::PlaybackEnded, "stopped");
    if (source) impl_->log(*l, impl_->now, LineEventKind::PlaybackStarted, label);
    l->playback.set(std::move(source));
    l->playbackLabel = std::move(label);
    l->playbackLoops = loops;
}

bool BoxCore::playing(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr && l->playback.active();
}

void BoxCore::setRecorder(int line, std::unique_ptr<SampleSink> sink, std::string label) {
    auto* l = impl_->line(line);
    if (l == nullptr) return;
    if (l->recorder) impl_->log(*l, impl_->now, LineEventKind::RecordingStopped, l->recorderLabel);
    if (sink) impl_->log(*l, impl_->now, LineEventKind::RecordingStarted, label);
    l->recorder = std::move(sink);
    l->recorderLabel = std::move(label);
}

std::unique_ptr<SampleSink> BoxCore::releaseRecorder(int line) {
    auto* l = impl_->line(line);
    if (l == nullptr) return nullptr;
    if (l->recorder) impl_->log(*l, impl_->now, LineEventKind::RecordingStopped, l->recorderLabel);
    return std::move(l->recorder);
}

const SampleSink* BoxCore::recorder(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr ? l->recorder.get() : nullptr;
}

void BoxCore::setMonitor(int line, SampleSink* sink) {
    auto* l = impl_->line(line);
    if (l == nullptr) return;
    if ((sink != nullptr) != (l->monitor != nullptr))
        impl_->log(*l, impl_->now, sink != nullptr ? LineEventKind::MonitorOn : LineEventKind::MonitorOff);
    l->monitor = sink;
}

std::unique_ptr<SampleSink> BoxCore::setTap(int line, std::unique_ptr<SampleSink> sink) {
    auto* l = impl_->line(line);
    if (l == nullptr) return sink;
    std::swap(l->tap, sink);
    return sink;
}

const SampleSink* BoxCore::tap(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr ? l->tap.get() : nullptr;
}

LineState BoxCore::state(int line) const {
    LineState s;
    s.now = impl_->now;
    const auto* l = impl_->line(line);
    if (l == nullptr) return s;
    const std::uint64_t now = impl_->now;
    s.plugged = l->plugged;
    s.offHook = l->offHook;
    s.ringing = l->ringingAt(now);
    s.ringActive = l->ring.activeAt(now);
    s.farEnd.audio = l->farFile.active();
    if (s.farEnd.audio) s.farEnd.audioLabel = l->farFileLabel;
    s.farEnd.tone = l->tone.active();
    s.farEnd.busy = (l->tone.cadenced() && l->tone.active()) || l->netTone.kind() == NetworkTone::Busy;
    s.farEnd.networkTone = networkToneName(l->netTone.kind());
    s.farEnd.lossDb = l->lossDb;
    s.profile = std::string(l->profile->name);
    s.profileChosen = l->profileChosen;
    if (s.farEnd.tone) {
        s.farEnd.toneHz = l->tone.hz();
        s.farEnd.toneDbm0 = l->tone.dbm0();
        s.farEnd.toneMsLeft =
            l->tone.cadenced() ? -1 : static_cast<int>((l->tone.samplesLeft() + kSamplesPerMs - 1) / kSamplesPerMs);
    }
    s.farEnd.noiseDbm0 = l->noise.level();
    s.farEnd.cidPending = l->cid.pending();
    s.farEnd.cidSending = l->cid.sending();
    s.keysToDial = l->dialler.pending();
    s.playing = l->playback.active();
    if (s.playing) {
        s.playbackLabel = l->playbackLabel;
        s.playbackLoops = l->playbackLoops;
    }
    s.recording = l->recorder != nullptr;
    if (s.recording) s.recordingLabel = l->recorderLabel;
    s.monitored = l->monitor != nullptr;
    s.keysArmed = l->keys.armed();
    s.keysQueued = l->keys.queued();
    s.cidArmed = l->cids.armed();
    s.cidsQueued = l->cids.queued();
    s.silentMs = l->silence.quietFor(now) / kSamplesPerMs;
    return s;
}

std::uint64_t BoxCore::readEvents(std::uint64_t cursor, std::vector<LineEvent>& out, std::uint64_t* lost) const {
    return impl_->events.read(cursor, out, lost);
}

void BoxCore::note(int line, LineEventKind kind, std::string detail) {
    if (auto* l = impl_->line(line)) impl_->log(*l, impl_->now, kind, detail);
}

}  // namespace qzbox
