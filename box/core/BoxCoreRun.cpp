// SPDX-License-Identifier: Apache-2.0
// Running the lines in time: each block's sources, mix and taps, the ring
// cadence's edges, and skipping idle time.
#include "BoxCoreImpl.h"

#include "CidCodec.h"
#include "LineMix.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace qzbox {

// Moves box time forward and runs the lines over the samples in between, logging events at the box
// time they belong to. advance() cuts the span at block borders; for each chunk it runs every
// line, then logs the ring edges, then moves now, and at a border has each line's silence judged.
// skip() crosses idle time in bulk but runs its first and last stretch through advance(). While a
// chunk runs, now still marks its start, so the key and caller identity callbacks stamp their
// events with stepEnd, which advance() sets beforehand.
void BoxCore::Impl::onKey(void* user, int, char key) {
    auto* l = static_cast<Line*>(user);
    l->box->log(*l, l->box->stepEnd, LineEventKind::KeyDetected, std::string_view(&key, 1));
}

void BoxCore::Impl::onCid(void* user, const CallerId& id) {
    auto* l = static_cast<Line*>(user);
    // The detail is time, number and name in that order, split by tabs.
    l->box->log(*l, l->box->stepEnd, LineEventKind::CidDecoded, id.time + '\t' + id.number + '\t' + id.name);
}

std::string BoxCore::Impl::stampFor(const void* user, std::uint64_t at) {
    return static_cast<const Line*>(user)->box->stampAt(at);
}

// "MMDDHHMM" of the local time that box time t stands for.
std::string BoxCore::Impl::stampAt(std::uint64_t t) const {
    // With no wall clock set, box time itself serves as the calendar, starting at "01010000".
    if (!wallAtZero) return clockStamp(t);
    const auto seconds = static_cast<std::time_t>(*wallAtZero + static_cast<std::int64_t>(t / kSampleRate));
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return clockStamp(t);
    char text[16];
    std::strftime(text, sizeof text, "%m%d%H%M", &local);
    return text;
}

// Logs the ring signal's change, if any, made by a command at now.
void BoxCore::Impl::syncRing(Line& l) {
    // ringingAt() is false on an unplugged line, so pulling the plug during a ring is logged as
    // its end.
    const bool on = l.ringingAt(now);
    if (on != l.ringOn) {
        l.ringOn = on;
        log(l, now, on ? LineEventKind::RingOn : LineEventKind::RingOff);
    }
}

// Logs every cadence edge of every line in (from, to], in time order.
void BoxCore::Impl::ringEdges(std::uint64_t from, std::uint64_t to) {
    std::array<std::uint64_t, kLineCount> at{};
    // Each line has its own cursor, the last edge already logged for it, and the loop merges the
    // lines by taking the earliest next edge. With edges at 100 and 300 on one line and 200 on
    // another, the order is 100, 200, 300.
    at.fill(from);
    for (;;) {
        Line* next = nullptr;
        std::uint64_t edge = RingSignal::kNever;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Line& l = *lines[i];
            if (!l.plugged) continue;
            const std::uint64_t e = l.ring.nextEdge(at[i]);
            // Strictly less, so on a tie the lower line goes first, and a line whose next edge is
            // kNever is not picked.
            if (e < edge) {
                edge = e;
                next = &l;
            }
        }
        // An edge exactly at to is logged now and not again by the next call, which starts from
        // there.
        if (next == nullptr || edge > to) break;
        at[static_cast<std::size_t>(next->index)] = edge;
        // An edge only says that the ring flips, so ringOn must match the signal beforehand;
        // syncRing() sees to that after a command.
        next->ringOn = !next->ringOn;
        log(*next, edge, next->ringOn ? LineEventKind::RingOn : LineEventKind::RingOff);
    }
}

void BoxCore::Impl::stopNetworkTone(Line& l, std::string_view why) {
    if (!l.netTone.active()) return;
    l.netTone.stop();
    log(l, now, LineEventKind::ToneEnded, why);
}

void BoxCore::Impl::advance(std::size_t samples) {
    while (samples > 0) {
        // Room up to the next border: 40 samples past one, it is kBlock - 40, and on a border a
        // whole block. No chunk therefore crosses a border.
        const std::size_t room = kBlock - static_cast<std::size_t>(now % kBlock);
        const std::size_t chunk = std::min(samples, room);
        events.beginStep();
        stepEnd = now + chunk;
        // Read before the lines run, because a source that ends inside this chunk would already
        // leave the box quiet afterwards.
        const bool sounding = !quiet();
        for (auto& l : lines) runLine(*l, static_cast<int>(chunk));
        // After the lines, since a finished caller identity may have just released a waiting ring.
        ringEdges(now, now + chunk);
        now += chunk;
        if (sounding) soundedUntil = now;
        samples -= chunk;
        if (now % kBlock == 0)
            for (auto& l : lines) endBlock(*l, l->silence.endBlock(now));
    }
}

void BoxCore::Impl::skip(std::size_t samples) {
    if (!idle()) {
        advance(samples);
        return;
    }
    // The outer remainder makes this 0, not a whole block, when now is already on a border.
    const std::size_t head = std::min<std::size_t>(samples, (kBlock - now % kBlock) % kBlock);
    advance(head);
    samples -= head;
    if (samples < kSkipTail + kBlock) {
        advance(samples);
        return;
    }
    // At least one block is left here. With 10 blocks and 5 samples to go and a tail of 4 blocks,
    // 6 are skipped and 4 blocks and 5 samples are run.
    const std::uint64_t blocks = (samples - kSkipTail) / kBlock;
    const std::uint64_t span = blocks * kBlock;
    const std::uint64_t from = now;
    events.beginStep();
    // One line's threshold serves for all, as each meter is built with the same kSilenceDbm0.
    const double threshold = lines[0]->silence.threshold();
    // How each block's silence turns out: noise alone, or nothing.
    auto loudness = [&](Line& l) { return l.plugged ? l.noise.loudness(threshold) : 0; };
    const bool mixed = std::any_of(lines.begin(), lines.end(), [&](auto& l) { return loudness(*l) < 0; });
    if (!mixed) {
        // Every block turns out alike, so judging the first is enough. now moves first because
        // endBlock() logs at now.
        now = from + kBlock;
        for (auto& l : lines) endBlock(*l, l->silence.endBlock(now, loudness(*l) == 1));
        // A ringing line can still be idle, so its cadence has to be logged over the skipped span
        // too.
        ringEdges(from, from + span);
    } else {
        for (std::uint64_t b = 0; b < blocks; ++b) {
            ringEdges(from + b * kBlock, from + (b + 1) * kBlock);
            now = from + (b + 1) * kBlock;
            // The noise has not moved yet, so block b is looked up b blocks ahead of its present
            // place.
            for (auto& l : lines) endBlock(*l, l->silence.endBlock(now, l->plugged && l->noise.loudAt(b, threshold)));
        }
    }
    for (auto& l : lines) {
        if (!l->plugged) continue;  // an unplugged idle line runs nothing
        l->noise.skip(span);
        l->keys.skip(span);
        // The receivers heard none of the skipped samples, so a message half received before must
        // not be joined to what follows.
        if (l->cids.armed()) l->cids.resetReceivers();
    }
    now = from + span;
    advance(samples - span);
}

void BoxCore::Impl::runLine(Line& l, int n) {
    if (!l.plugged && l.idle()) return;  // nothing on it: its blocks stay at zero energy
    // Line noise alone, and nothing takes the audio: a whole block's silence
    // follows from the noise, as skip() has it, for a lookup.
    if (n == kBlock && l.idle() && !l.keys.armed() && !l.cids.armed()) {
        const double threshold = l.silence.threshold();
        l.silence.add(l.noise.loudAt(0, threshold) ? threshold : 0);
        l.noise.skip(kBlock);
        return;
    }
    // The two directions stay apart until the mix: loss applies to the far side alone, and the far
    // end's listener hears the near side alone.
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
        // Asks the tone itself, not got < n, so an end that falls exactly on the chunk's last
        // sample is logged too.
        if (!l.tone.active()) log(l, now + static_cast<std::uint64_t>(got), LineEventKind::ToneEnded);
        farActive = true;
    }
    if (l.cid.active()) {
        const CidSender::Outcome o = l.cid.process(far.data(), n, now);
        if (o.started) log(l, now + static_cast<std::uint64_t>(o.startedAt), LineEventKind::CidSent, l.cidDetail);
        if (o.endedAfter >= 0) {
            const std::uint64_t end = now + static_cast<std::uint64_t>(o.endedAfter);
            log(l, end, LineEventKind::CidDone);
            // A ring held back for data sent ahead of it gets its start time here, counted from
            // the end of the sound and not from the end of the sending.
            if (l.ring.waiting()) l.ring.release(o.soundEnded + kRingAfterDtmf);
        }
        // A sender can be active without having sounded in this chunk.
        farActive = farActive || o.sounded;
    }
    if (l.netTone.active()) {
        l.netTone.process(far.data(), 0, n);
        farActive = true;
    }
    // Before the noise is added, so the loss doesn't change the noise level.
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
    // On an unplugged line out stays silent, yet the sources above have run and end on time.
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
            for (int i = 0; i < n; ++i) heard[static_cast<std::size_t>(i)] = toPcm(near[static_cast<std::size_t>(i)]);
        l.farEndListener->write(heard.data(), static_cast<std::size_t>(n));
    }
    if (l.spectrum.on()) {
        SpectrumTap::Frame frame;
        if (l.spectrum.process(out.data(), n, frame)) {
            // A ring buffer: once it is full, each new frame overwrites the oldest, while analysed
            // keeps counting.
            auto& a = analysis[static_cast<std::size_t>(analysed++ % analysis.size())];
            a.at = now + static_cast<std::uint64_t>(n);
            a.line = l.index;
            a.levelDbm0 = frame.levelDbm0;
            a.binsDbm0.assign(frame.binsDbm0.begin(), frame.binsDbm0.end());
        }
    }
    // The sinks get all n samples even when they are silent, so a recording keeps pace with box
    // time.
    if (l.recorder) l.recorder->write(out.data(), static_cast<std::size_t>(n));
    if (l.monitor) l.monitor->write(out.data(), static_cast<std::size_t>(n));
    if (l.tap) l.tap->write(out.data(), static_cast<std::size_t>(n));
}

}  // namespace qzbox
