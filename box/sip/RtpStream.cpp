// SPDX-License-Identifier: Apache-2.0
#include "RtpStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qzbox::sip::rtp {
namespace {

// RFC 3550's window: this far ahead is loss, this far behind reordering;
// beyond either the stream jumped.
constexpr int kMaxDropout = 3000;
constexpr int kMaxMisorder = 100;
// A packet longer than this (200 ms) is no G.711 we would send or take.
constexpr std::size_t kMaxPacketSamples = 1600;
// While a key is down its updates come every 50 ms or so: the stream stays
// muted this far past the last one, and no further should its end be lost.
constexpr std::uint32_t kKeySlack = 3 * kFrameSamples;
// Making the depth shallower: by half what was held beyond a block's need
// at the leanest block start seen, or a step when that is less, and not at
// all below a margin; only across a stretch this quiet (about -48 dBFS) for
// a while after it.
constexpr std::uint32_t kShrinkStep = kFrameSamples / 2;
constexpr std::uint32_t kShrinkMargin = kFrameSamples / 4;
constexpr std::uint32_t kQuietAfter = kFrameSamples / 4;
constexpr int kQuietLevel = 128;
constexpr std::int64_t kNoSpare = INT64_MAX;

constexpr std::int32_t diff(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

constexpr std::uint32_t ringSize(std::uint32_t atLeast) {
    std::uint32_t n = 1024;
    while (n < atLeast) n *= 2;
    return n;
}

}  // namespace

// ---------------------------------------------------------------- receiver

RtpReceiver::RtpReceiver() : RtpReceiver(Config{}) {}

RtpReceiver::RtpReceiver(const Config& config) : config_(config) {
    config_.depthSamples = std::max(config_.depthSamples, kFrameSamples);
    config_.maxDepthSamples = std::max(config_.maxDepthSamples, config_.depthSamples);
    config_.catchUpSamples = std::max(config_.catchUpSamples, config_.maxDepthSamples + kFrameSamples);
    depth_ = std::clamp(config_.startDepthSamples, config_.depthSamples, config_.maxDepthSamples);
    const std::uint32_t size =
        ringSize(config_.catchUpSamples + config_.maxDepthSamples + 2 * static_cast<std::uint32_t>(kMaxPacketSamples));
    ring_.assign(size, 0);
    present_.assign(size, 0);
    mask_ = size - 1;
}

void RtpReceiver::expect(const Endpoint& from, const PayloadTypes& types) {
    if (!(from == peer_)) {
        peer_ = from;
        latched_ = false;
    }
    types_ = types;
}

bool RtpReceiver::fromPeer(const Endpoint& from) {
    if (peer_.address.empty() || from.address != peer_.address) return false;
    if (config_.latchPort && !latched_) {
        peer_.port = from.port;
        latched_ = true;
        return true;
    }
    return from.port == peer_.port;
}

bool RtpReceiver::audioType(std::uint8_t pt) const {
    return (types_.pcmu >= 0 && pt == types_.pcmu) || (types_.pcma >= 0 && pt == types_.pcma);
}

Verdict RtpReceiver::receive(const Packet& p) {
    if (!fromPeer(p.from)) {
        ++stats_.strangers;
        return Verdict::Stranger;
    }
    if (types_.telephoneEvent >= 0 && p.payloadType == types_.telephoneEvent) return event(p);
    if (!audioType(p.payloadType) || p.payload.empty() || p.payload.size() > kMaxPacketSamples) {
        ++stats_.unknown;
        return Verdict::UnknownType;
    }
    const std::size_t n = p.payload.size();
    if (!started_) {
        restart(p.ssrc, p.seq, p.timestamp, n);
        place(p.timestamp, p.payloadType, p.payload);
        ++stats_.packets;
        return Verdict::Audio;
    }
    if (p.ssrc != ssrc_) return hold(p);
    const int d = static_cast<std::int16_t>(static_cast<std::uint16_t>(p.seq - maxSeq_));
    const bool inOrder = d > 0 && d < kMaxDropout;
    if (!inOrder && (d > 0 || d < -kMaxMisorder)) return hold(p);
    const std::int64_t off = diff(p.timestamp, playTs_);
    const bool behind = off + static_cast<std::int64_t>(n) <= 0;
    const bool beyond = off + static_cast<std::int64_t>(n) > static_cast<std::int64_t>(ring_.size());
    if (inOrder && (behind || beyond)) {
        // The sequence goes on but time jumped (the far end's clock was
        // reset, or it was silent long): a new timeline from here.
        restart(p.ssrc, p.seq, p.timestamp, n);
        place(p.timestamp, p.payloadType, p.payload);
        ++stats_.restarts;
        ++stats_.packets;
        return Verdict::Restarted;
    }
    if (behind || beyond) {
        ++stats_.late;
        // Its stretch was filled for want of it: the network's jitter is
        // more than the depth allows.
        if (behind && filledAt(p.timestamp, n)) deepen(depth_ + kFrameSamples);
        return Verdict::Late;
    }
    const Verdict v = place(p.timestamp, p.payloadType, p.payload);
    if (v == Verdict::Audio) {
        if (inOrder) maxSeq_ = p.seq;
        candidate_.set = false;
        ++stats_.packets;
    }
    return v;
}

// A packet of another source, or far outside the window: one alone is a
// stray and dropped; its successor right behind it starts a new stream.
Verdict RtpReceiver::hold(const Packet& p) {
    const Candidate& c = candidate_;
    if (c.set && c.ssrc == p.ssrc && static_cast<std::uint16_t>(c.seq + 1) == p.seq &&
        diff(p.timestamp, c.timestamp) >= 0 &&
        diff(p.timestamp, c.timestamp) <= static_cast<std::int32_t>(kMaxPacketSamples)) {
        const Candidate first = std::move(candidate_);
        restart(first.ssrc, first.seq, first.timestamp, first.payload.size());
        place(first.timestamp, first.payloadType, first.payload);
        place(p.timestamp, p.payloadType, p.payload);
        maxSeq_ = p.seq;
        // Depth as for any start (the newest end this far ahead of playing),
        // the first packet heard all the same.
        const std::uint32_t play = newestEnd_ - std::max(depth_, newestEnd_ - first.timestamp);
        if (diff(play, playTs_) > 0) skipTo(play);
        ++stats_.restarts;
        stats_.packets += 2;
        return Verdict::Restarted;
    }
    candidate_.set = true;
    candidate_.ssrc = p.ssrc;
    candidate_.seq = p.seq;
    candidate_.timestamp = p.timestamp;
    candidate_.payloadType = p.payloadType;
    candidate_.payload.assign(p.payload.begin(), p.payload.end());
    return Verdict::Held;
}

void RtpReceiver::restart(std::uint32_t ssrc, std::uint16_t seq, std::uint32_t ts, std::size_t samples) {
    if (!started_) filled_ = config_.maxFillSamples;  // nothing heard yet: the lead-in is silence
    std::fill(present_.begin(), present_.end(), std::uint8_t{0});
    presentCount_ = 0;
    started_ = true;
    waiting_ = false;
    ssrc_ = ssrc;
    maxSeq_ = seq;
    newestEnd_ = ts + static_cast<std::uint32_t>(samples);
    // All of the first packet is heard, however long it is.
    playTs_ = newestEnd_ - std::max(depth_, static_cast<std::uint32_t>(samples));
    candidate_.set = false;
    gap_ = false;
    steadyFor_ = 0;
    spare_ = kNoSpare;
    stretch_ = 0;
}

Verdict RtpReceiver::place(std::uint32_t ts, std::uint8_t pt, std::span<const std::uint8_t> payload) {
    const bool alaw = types_.pcma >= 0 && pt == types_.pcma;
    std::size_t placed = 0;
    std::size_t duplicate = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const std::uint32_t t = ts + static_cast<std::uint32_t>(i);
        if (diff(t, playTs_) < 0) continue;
        const std::uint32_t at = t & mask_;
        if (present_[at] != 0) {
            ++duplicate;
            continue;
        }
        ring_[at] = alaw ? alawToLinear(payload[i]) : ulawToLinear(payload[i]);
        present_[at] = 1;
        ++presentCount_;
        ++placed;
    }
    if (placed == 0) {
        if (duplicate > 0) {
            ++stats_.duplicates;
            return Verdict::Duplicate;
        }
        ++stats_.late;
        if (filledAt(ts, payload.size())) deepen(depth_ + kFrameSamples);
        return Verdict::Late;
    }
    const std::uint32_t end = ts + static_cast<std::uint32_t>(payload.size());
    if (diff(end, newestEnd_) > 0) newestEnd_ = end;
    if (held() > config_.catchUpSamples) skipTo(newestEnd_ - depth_);
    return Verdict::Audio;
}

void RtpReceiver::skipTo(std::uint32_t ts) {
    const std::int32_t n = std::min<std::int32_t>(diff(ts, playTs_), static_cast<std::int32_t>(ring_.size()));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t at = (playTs_ + static_cast<std::uint32_t>(i)) & mask_;
        if (present_[at] != 0) {
            present_[at] = 0;
            --presentCount_;
        }
    }
    playTs_ = ts;
}

std::uint32_t RtpReceiver::held() const {
    if (!started_) return 0;
    const std::int32_t h = diff(newestEnd_, playTs_);
    return h > 0 ? static_cast<std::uint32_t>(h) : 0;
}

// After running dry, playing goes on once depth is held again, from the
// first sample held when silence went before it. When the stream goes on
// right where playing stood, its packets were late, not missing: the depth
// grows by what the wait added, a packet at most (a stall's burst is one
// spike; what it holds beyond the depth goes in the next quiet stretch) -
// unless it ran dry in a block longer than the depth, which no jitter
// showed (the line's blocks are longer before a call is up).
void RtpReceiver::resume() {
    if (presentCount_ == 0 || held() < depth_) return;
    std::uint32_t first = playTs_;
    while (present_[first & mask_] == 0 && diff(newestEnd_, first) > 0) ++first;
    const bool late = first == playTs_;
    const std::uint32_t byDepth = newestEnd_ - depth_;
    const std::uint32_t to = diff(first, byDepth) < 0 ? first : byDepth;
    if (diff(to, playTs_) > 0) {
        gap_ = true;
        gapFrom_ = playTs_;
        gapTo_ = to;
        skipTo(to);
    }
    waiting_ = false;
    if (late && !dryInLongBlock_) {
        const std::uint32_t was = depth_;
        depth_ = std::min({std::max(depth_, held()), depth_ + kFrameSamples, config_.maxDepthSamples});
        if (depth_ != was) ++stats_.deepened;
        steadyFor_ = 0;
        spare_ = kNoSpare;
    }
}

bool RtpReceiver::filledAt(std::uint32_t ts, std::size_t n) const {
    return gap_ && diff(ts, gapTo_) < 0 && diff(ts + static_cast<std::uint32_t>(n), gapFrom_) > 0;
}

// Deeper at once: time stands still (filling) for the difference.
void RtpReceiver::deepen(std::uint32_t to) {
    to = std::min(to, config_.maxDepthSamples);
    if (to <= depth_) return;
    if (!waiting_) stretch_ += to - depth_;
    depth_ = to;
    ++stats_.deepened;
    steadyFor_ = 0;
    spare_ = kNoSpare;
}

// At a block's start: what is held beyond the block's need. Steady for
// long with room to spare at every block, the depth is cut.
void RtpReceiver::steady(std::size_t n) {
    spare_ = std::min(spare_, static_cast<std::int64_t>(held()) - static_cast<std::int64_t>(n));
    steadyFor_ += static_cast<std::uint32_t>(n);
    if (steadyFor_ < config_.shrinkAfterSamples || stretch_ > 0) return;
    if (spare_ >= static_cast<std::int64_t>(kShrinkMargin)) {
        const auto cut =
            static_cast<std::uint32_t>(std::min<std::int64_t>(spare_, std::max<std::int64_t>(kShrinkStep, spare_ / 2)));
        depth_ = std::max(config_.depthSamples, depth_ > cut ? depth_ - cut : 0);
    }
    steadyFor_ = 0;
    spare_ = kNoSpare;
}

// What is held beyond the depth is skipped only where it is not heard: the
// last sample played and the stretch skipped, with a little after it, all
// quiet.
void RtpReceiver::trim() {
    const std::uint32_t h = held();
    if (stretch_ > 0 || h < depth_ + kShrinkMargin) return;
    if (std::abs(last_[(lastPos_ + kFrameSamples - 1) % kFrameSamples]) > kQuietLevel) return;
    const std::uint32_t excess = h - depth_;
    for (std::uint32_t i = 0; i < excess + kQuietAfter; ++i) {
        const std::uint32_t at = (playTs_ + i) & mask_;
        if (present_[at] == 0 || std::abs(ring_[at]) > kQuietLevel) return;
    }
    stats_.trimmedSamples += excess;
    skipTo(playTs_ + excess);
}

bool RtpReceiver::muted(std::uint32_t ts) const {
    return muting_ && eventSsrc_ == ssrc_ && diff(ts, muteFrom_) >= 0 && diff(muteTo_, ts) > 0;
}

std::int16_t RtpReceiver::fill() {
    if (filled_ >= config_.maxFillSamples) {
        ++stats_.silentSamples;
        return 0;
    }
    const std::int16_t s = last_[(lastPos_ + filled_) % kFrameSamples];
    const std::uint32_t halvings = std::min<std::uint32_t>(filled_ / kFrameSamples + 1, 15);
    ++filled_;
    ++stats_.filledSamples;
    return static_cast<std::int16_t>(s / (1 << halvings));
}

void RtpReceiver::pull(std::int16_t* out, std::size_t n) {
    if (started_ && waiting_) resume();
    const bool longBlock = n > depth_;
    if (started_ && !waiting_) {
        steady(n);
        trim();
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!started_) {
            out[i] = 0;
            ++stats_.silentSamples;
            continue;
        }
        if (!waiting_ && presentCount_ == 0) {
            // Ran dry: the wait until depth is held again deepens it, or
            // shows a pause; a deepening planned is moot.
            waiting_ = true;
            dryInLongBlock_ = longBlock;
            stretch_ = 0;
        }
        if (waiting_ || stretch_ > 0) {
            // Time stands still until the far end's packets come again, or
            // while the depth is deepened.
            if (!waiting_) --stretch_;
            if (muted(playTs_)) {
                out[i] = 0;
                ++stats_.silentSamples;
            } else {
                out[i] = fill();
            }
            continue;
        }
        const std::uint32_t at = playTs_ & mask_;
        if (present_[at] == 0) {
            // Filled (or muted): a packet for it now would be late.
            if (gap_ && gapTo_ == playTs_) {
                ++gapTo_;
            } else {
                gap_ = true;
                gapFrom_ = playTs_;
                gapTo_ = playTs_ + 1;
            }
        }
        if (muted(playTs_)) {
            out[i] = 0;
            ++stats_.silentSamples;
        } else if (present_[at] != 0) {
            out[i] = ring_[at];
            last_[lastPos_] = ring_[at];
            lastPos_ = (lastPos_ + 1) % kFrameSamples;
            filled_ = 0;
        } else {
            out[i] = fill();
        }
        if (present_[at] != 0) {
            present_[at] = 0;
            --presentCount_;
        }
        ++playTs_;
    }
}

std::vector<KeyEvent> RtpReceiver::takeKeys() {
    std::vector<KeyEvent> out;
    out.swap(keys_);
    return out;
}

// RFC 4733: one event per timestamp; its packets repeat with a growing
// duration, and its end packet comes (usually) three times.
Verdict RtpReceiver::event(const Packet& p) {
    if (p.payload.size() < 4 || p.payload[0] > 15) {
        ++stats_.unknown;
        return Verdict::UnknownType;
    }
    const int code = p.payload[0];
    const bool end = (p.payload[1] & 0x80) != 0;
    const std::uint32_t duration = static_cast<std::uint32_t>(p.payload[2] << 8 | p.payload[3]);
    const auto key = [&](KeyEvent::Phase phase, int e, std::uint32_t ts, std::uint32_t dur) {
        keys_.push_back(KeyEvent{phase, kEventKeys[e], e, ts, dur});
    };
    if (!eventSeen_ || p.ssrc != eventSsrc_ || diff(p.timestamp, eventTs_) > 0) {
        // A new event; one whose end never came ends here.
        if (eventSeen_ && !eventEnded_) key(KeyEvent::Phase::End, eventCode_, eventTs_, eventDuration_);
        eventSeen_ = true;
        eventSsrc_ = p.ssrc;
        eventTs_ = p.timestamp;
        eventCode_ = code;
        eventDuration_ = duration;
        eventEnded_ = end;
        key(KeyEvent::Phase::Start, code, p.timestamp, duration);
        if (end) key(KeyEvent::Phase::End, code, p.timestamp, duration);
    } else if (p.timestamp != eventTs_ || eventEnded_) {
        // An older event's packet, or the end repeated.
        ++stats_.duplicates;
        return Verdict::Duplicate;
    } else {
        eventDuration_ = std::max(eventDuration_, duration);
        if (end) {
            eventEnded_ = true;
            key(KeyEvent::Phase::End, eventCode_, eventTs_, eventDuration_);
        }
    }
    muting_ = true;
    muteFrom_ = eventTs_;
    muteTo_ = eventTs_ + eventDuration_ + (eventEnded_ ? 0 : kKeySlack);
    ++stats_.packets;
    return Verdict::Event;
}

}  // namespace qzbox::sip::rtp
