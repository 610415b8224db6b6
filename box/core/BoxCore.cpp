// SPDX-License-Identifier: Apache-2.0
#include "BoxCoreImpl.h"

#include "CidCodec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace qzbox {

// Turns calls on a line number into changes of that line's state in Impl, and logs the events they
// cause. A call looks its line up first and gives up when there is none. Ring, caller identity,
// tones, dialler and far-end audio are started and stopped here, while advance() and skip() move
// box time on. Where a call ends in syncRing, the line's new state is already in place. Some calls
// build on others: dial() lifts the handset through setOffHook, and farEndHangUp() silences the
// line through quietFarEnd and stopRing.
const char* cidStandardName(CidStandard s) {
    switch (s) {
    case CidStandard::Bell202: return "bell202";
    case CidStandard::V23: return "v23";
    case CidStandard::Dtmf: return "dtmf";
    }
    return "";
}

// The names are looked up by the kind's number, so they must stand in the order of LineEventKind:
// KeySent is 6 and finds "key-sent" at index 6. A new kind needs its name at the same place.
const char* lineEventName(LineEventKind kind) {
    // clang-format off
    static constexpr const char* kNames[] = {
        "ring-on",           "ring-off",          "hook-off",         "hook-on",
        "plugged",           "unplugged",         "key-sent",         "dial-done",
        "key-detected",      "cid-sent",          "cid-done",         "cid-decoded",
        "tone-ended",        "far-end-ended",     "playback-started", "playback-ended",
        "recording-started", "recording-stopped", "monitor-on",       "monitor-off",
        "silence",           "sound",             "note",
    };
    // clang-format on
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(kNames) ? kNames[i] : "";
}

BoxCore::BoxCore() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
BoxCore::~BoxCore() = default;

void BoxCore::advance(std::size_t samples) {
    impl_->advance(samples);
    impl_->handOver();
}
std::uint64_t BoxCore::now() const { return impl_->now; }
void BoxCore::setWallClock(std::int64_t secondsAtZero) { impl_->wallAtZero = secondsAtZero; }
bool BoxCore::idle() const { return impl_->idle(); }

bool BoxCore::quiet() const { return impl_->quiet(); }

void BoxCore::setAnalysis(bool on) {
    for (auto& l : impl_->lines) l->spectrum.setOn(on);
}

// setAnalysis switches the lines together, so the first one answers for both.
bool BoxCore::analysing() const { return impl_->lines[0]->spectrum.on(); }

std::uint64_t BoxCore::readAnalysis(std::uint64_t cursor, std::vector<LineAnalysis>& out) const {
    const std::uint64_t written = impl_->analysed;
    const std::uint64_t size = impl_->analysis.size();
    for (std::uint64_t i = std::max(std::min(cursor, written), written > size ? written - size : 0); i < written; ++i)
        out.push_back(impl_->analysis[static_cast<std::size_t>(i % size)]);
    return written;
}
void BoxCore::skip(std::size_t samples) {
    impl_->skip(samples);
    impl_->handOver();
}

void BoxCore::setPlugged(int line, bool plugged) {
    auto* l = impl_->line(line);
    // Setting the state the line already has logs no event.
    if (l == nullptr || l->plugged == plugged) return;
    l->plugged = plugged;
    impl_->log(*l, impl_->now, plugged ? LineEventKind::Plugged : LineEventKind::Unplugged);
    impl_->syncRing(*l);
}

bool BoxCore::plugged(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr && l->plugged;
}

// The order of steps matters: the hook event is logged before those it brings about, dial tone is
// decided while the ring can still tell whether a call is coming in, and syncRing runs once
// offHook has its new value.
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
        // Hanging up ends a cadenced tone, such as the busy tone from farEndHangUp.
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

// Starts the ring, then fits the caller identity around it. DTMF, and FSK in a profile that sends
// it before the first ring, goes out from now while wait() holds the ring back; otherwise FSK is
// timed into the pause after the first ring.
bool BoxCore::call(int line, const CallerId& id, CidStandard standard, int rings, Cadence cadence,
                   bool corruptChecksum) {
    auto* l = impl_->line(line);
    if (l == nullptr || l->offHook) return false;
    // A time that formatStamp can make nothing of, an empty one included, gives way to the box's
    // clock.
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
        // The message starts after the first ring, at most a quarter into the pause, which leaves
        // room for it before the next ring. At 8 samples a millisecond, a pause of 1000 ms allows
        // a delay of at most 2000 samples, or 250 ms.
        l->cid.schedule(
            standard, msg.data(), len,
            impl_->now + static_cast<std::uint64_t>(c.onMs) * kSamplesPerMs +
                std::min<std::uint64_t>(Impl::kFskAfterRing, static_cast<std::uint64_t>(c.offMs) * kSamplesPerMs / 4),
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
        // toupper is undefined for negative values, which a plain char can hold, hence the cast.
        // Lowercase a to d count as keys too.
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (keyCode(u) >= 0) valid.push_back(u);
    }
    // Tested before the handset is lifted, so a refusal changes nothing. With 250 keys waiting, 6
    // more fit and 7 are refused. Characters that are no keys have been dropped and do not count.
    if (pendingKeys(line) + valid.size() > kMaxPendingKeys) return false;
    // Must be read before setOffHook changes it: true when this very call lifts the handset.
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
    // The events come before the resets below, after which nothing would show what had been
    // sounding.
    if (l->farFile.active()) impl_->log(*l, now, LineEventKind::FarEndEnded, "quiet");
    if (l->tone.active()) impl_->log(*l, now, LineEventKind::ToneEnded, "quiet");
    impl_->stopNetworkTone(*l, "quiet");
    if (l->cid.sending()) impl_->log(*l, now, LineEventKind::CidDone, "quiet");
    l->farFile.reset();
    l->tone.reset();
    l->cid.reset();
    // A ring held back for the caller identity would otherwise wait for a message that has just
    // been dropped.
    if (l->ring.waiting()) l->ring.release(now);
    impl_->syncRing(*l);
}

void BoxCore::farEndHangUp(int line) {
    auto* l = impl_->line(line);
    if (l == nullptr) return;
    // quietFarEnd may release a waiting ring, so stopRing comes after it. Busy tone starts last,
    // or quietFarEnd would silence it.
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
    // Both tests need source as it was passed in, so they come before the move. Replacing one
    // source by another logs no end for the first.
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
    // A start that leaves no tone sounding was in effect a stop of the old one, and is logged as
    // such.
    if (was && !l->tone.active()) impl_->log(*l, impl_->now, LineEventKind::ToneEnded, "stopped");
}

void BoxCore::setNoise(int line, double dbm0) {
    auto* l = impl_->line(line);
    if (l == nullptr || std::isnan(dbm0)) return;
    l->noise.setLevel(dbm0);
}

void BoxCore::setLoss(int line, double db) {
    auto* l = impl_->line(line);
    // NaN would pass through clamp unchanged and spoil the gain; an infinite loss simply becomes
    // 120 dB.
    if (l == nullptr || std::isnan(db)) return;
    l->lossDb = std::clamp(db, -20.0, 120.0);
    // The gain applies to amplitude, hence 20 and not 10: a loss of 20 dB gives 0.1, and -20 dB
    // gives 10.
    l->lossGain = static_cast<float>(std::pow(10.0, -l->lossDb / 20.0));
}

bool BoxCore::setProfile(int line, std::string_view name) {
    auto* l = impl_->line(line);
    const LineProfile* p = findLineProfile(name);
    if (l == nullptr || p == nullptr) return false;
    l->profile = p;
    // Choosing the default profile by name counts too: from then on the line gives dial tone by
    // itself.
    l->profileChosen = true;
    // A network tone already playing starts again as the same kind of tone from the new profile.
    if (l->netTone.active()) l->netTone.start(l->netTone.kind(), p->tone(l->netTone.kind()));
    return true;
}

const LineProfile& BoxCore::lineProfile(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr ? *l->profile : defaultLineProfile();
}

// Looks at neither the hook nor profileChosen, so a line whose profile was never chosen plays the
// tones of its default one.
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
    // The line keeps the bare pointer, so the sink must outlive its use here: pass null before
    // destroying it.
    if (auto* l = impl_->line(line)) l->farEndListener = sink;
}

bool BoxCore::monitored() const {
    return std::any_of(impl_->lines.begin(), impl_->lines.end(), [](const auto& l) { return l->monitor != nullptr; });
}

}  // namespace qzbox
