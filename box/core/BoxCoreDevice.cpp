// SPDX-License-Identifier: Apache-2.0
// The device's side of the core (what the entry points ask), its playback,
// recorder, monitor and taps, and what automation reads.
#include "BoxCoreImpl.h"

namespace qzbox {

// Answers queries about a line and carries out commands on it by looking the line up in impl_ and
// reading or changing its parts at the current box time. An index out of range finds no Line, and
// the methods then give a neutral answer or do nothing. Commands take effect and are logged at
// impl_->now, but no audio moves here: the sources and sinks placed on a line are used when its
// next samples are run. Events can be read back by cursor, and state() gathers one line's
// condition in a single snapshot.
bool BoxCore::ringing(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr && l->ringingAt(impl_->now);
}

// A line that does not exist counts as on hook.
bool BoxCore::onHook(int line) const {
    const auto* l = impl_->line(line);
    return l == nullptr || !l->offHook;
}

void BoxCore::armDtmf(int line) {
    if (auto* l = impl_->line(line)) l->keys.arm(impl_->now, Impl::kArmPause);
}

int BoxCore::takeKey(int line) {
    auto* l = impl_->line(line);
    if (l == nullptr) return kNoKey;
    const int key = l->keys.take(impl_->now);
    // Any negative result of the tap becomes kNoKey, so callers have one value to test for.
    return key < 0 ? kNoKey : key;
}

void BoxCore::armCid(int line) {
    if (auto* l = impl_->line(line)) l->cids.arm(impl_->now, Impl::kArmPause);
}

std::optional<CallerId> BoxCore::takeCid(int line) {
    auto* l = impl_->line(line);
    if (l == nullptr) return std::nullopt;
    return l->cids.take(impl_->now);
}

bool BoxCore::silentFor(int line, int ms) const {
    const auto* l = impl_->line(line);
    if (l == nullptr || !l->silence.quiet()) return false;
    // With ms at zero or below, being quiet now is enough. Testing that first also keeps a
    // negative ms from turning into a huge unsigned span.
    return ms <= 0 || l->silence.quietFor(impl_->now) >= static_cast<std::uint64_t>(ms) * kSamplesPerMs;
}

BoxCore::Outlook BoxCore::outlook(int line) {
    Outlook o;
    auto* l = impl_->line(line);
    const std::uint64_t now = impl_->now;
    if (l == nullptr) {
        // With no line there is nothing to wait for, so neither answer ever runs out.
        o.ringUntil = o.soundUntil = RingSignal::kNever;
        return o;
    }
    constexpr std::uint64_t block = kBlock;
    // Silence is judged at block ends only, so the block under way began at the last border: with
    // now 5 samples past 2 * kBlock, this is 2 * kBlock.
    const std::uint64_t blockStart = now - now % block;
    o.ringing = l->ringingAt(now);
    o.onHook = !l->offHook;
    o.playing = l->playback.active();
    o.silent = l->silence.quiet();
    o.silentSince = o.silent ? blockStart - l->silence.quietFor(now) : 0;
    // A ring that waits for its caller identity starts when the audio says.
    o.ringUntil = !l->plugged ? RingSignal::kNever : l->ring.waiting() ? now : l->ring.nextEdge(now);
    // By default the sound answer holds for this moment only. quiet() asks about all lines, so a
    // playback on another line also stops the forecast here.
    o.soundUntil = now;
    if (!impl_->quiet()) return o;
    // Only noise sounds now, so each block's silence follows from the noise
    // alone: loud noise keeps a loud line loud whatever else the block under
    // way held; noise that is never loud keeps a silent line silent once no
    // block holds audio that sounded before.
    const int loud = l->plugged ? l->noise.loudness(l->silence.threshold()) : 0;
    const bool settled = (loud == 1 && !o.silent) || (loud == 0 && o.silent && impl_->soundedUntil <= blockStart);
    // If not settled, the verdict can change at the end of the block under way, and the caller
    // must ask again then.
    o.soundUntil = settled ? RingSignal::kNever : blockStart + block;
    return o;
}

// Replaces whatever plays; a null source just stops it. The old playback's end is logged before
// the new one's start, both at now, so the log shows them in order.
void BoxCore::setPlayback(int line, std::unique_ptr<SampleSource> source, std::string label, bool loops) {
    auto* l = impl_->line(line);
    if (l == nullptr) return;
    if (l->playback.active()) impl_->log(*l, impl_->now, LineEventKind::PlaybackEnded, "stopped");
    // Must come before label is moved from below.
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
    // Logged under the old label, so this has to run before recorderLabel is replaced.
    if (l->recorder) impl_->log(*l, impl_->now, LineEventKind::RecordingStopped, l->recorderLabel);
    if (sink) impl_->log(*l, impl_->now, LineEventKind::RecordingStarted, label);
    // Destroys the previous sink, if any; a caller who wants to keep it takes it with
    // releaseRecorder() first.
    l->recorder = std::move(sink);
    l->recorderLabel = std::move(label);
}

std::unique_ptr<SampleSink> BoxCore::releaseRecorder(int line) {
    auto* l = impl_->line(line);
    if (l == nullptr) return nullptr;
    if (l->recorder) impl_->log(*l, impl_->now, LineEventKind::RecordingStopped, l->recorderLabel);
    // The move leaves the line's pointer null, so recording stops and the caller owns the sink.
    return std::move(l->recorder);
}

const SampleSink* BoxCore::recorder(int line) const {
    const auto* l = impl_->line(line);
    return l != nullptr ? l->recorder.get() : nullptr;
}

void BoxCore::setMonitor(int line, SampleSink* sink) {
    auto* l = impl_->line(line);
    if (l == nullptr) return;
    // Only a change between none and some is logged; swapping one monitor for another is silent.
    // The line doesn't own the sink, so it must stay alive until it is replaced or cleared.
    if ((sink != nullptr) != (l->monitor != nullptr))
        impl_->log(*l, impl_->now, sink != nullptr ? LineEventKind::MonitorOn : LineEventKind::MonitorOff);
    l->monitor = sink;
}

std::unique_ptr<SampleSink> BoxCore::setTap(int line, std::unique_ptr<SampleSink> sink) {
    auto* l = impl_->line(line);
    // Without a line the caller gets its own sink back rather than losing it; otherwise it gets
    // the earlier tap, or null if there was none.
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
    // Only the time is filled in for a line that doesn't exist.
    if (l == nullptr) return s;
    const std::uint64_t now = impl_->now;
    s.plugged = l->plugged;
    s.offHook = l->offHook;
    s.ringing = l->ringingAt(now);
    s.ringActive = l->ring.activeAt(now);
    s.farEnd.audio = l->farFile.active();
    if (s.farEnd.audio) s.farEnd.audioLabel = l->farFileLabel;
    s.farEnd.tone = l->tone.active();
    // Busy can come from either side: a cadenced tone that was set directly, or the network tone.
    s.farEnd.busy = (l->tone.cadenced() && l->tone.active()) || l->netTone.kind() == NetworkTone::Busy;
    s.farEnd.networkTone = networkToneName(l->netTone.kind());
    s.farEnd.lossDb = l->lossDb;
    s.profile = std::string(l->profile->name);
    s.profileChosen = l->profileChosen;
    if (s.farEnd.tone) {
        s.farEnd.toneHz = l->tone.hz();
        s.farEnd.toneDbm0 = l->tone.dbm0();
        // Rounded up, so a tone with a single sample left still shows 1 ms rather than 0. A
        // cadenced tone reports -1 instead of a remaining time.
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
    // Puts an outside event in the line's log without touching the line's state.
    if (auto* l = impl_->line(line)) impl_->log(*l, impl_->now, kind, detail);
}

}  // namespace qzbox
