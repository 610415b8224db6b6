// SPDX-License-Identifier: Apache-2.0
// The sending half of a line's RTP, and G.711 both ways.
#include "RtpStream.h"

#include <cstdint>
#include <vector>

namespace qzbox::sip::rtp {
namespace {

constexpr std::uint8_t kEventVolume = 10;  // -10 dBm0

// The event code is the key's index in kEventKeys; -1 for no such key, 0 included.
int keyEvent(char key) {
    if (key >= 'a' && key <= 'd') key = static_cast<char>(key - 'a' + 'A');
    for (int e = 0; e < 16; ++e) {
        if (key != 0 && kEventKeys[e] == key) return e;
    }
    return -1;
}

// G.711's segment ends, for the encoders.
constexpr std::int16_t kAlawEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr std::int16_t kUlawEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

// Index of the first segment whose end holds value; 8 means beyond the last, which the encoders
// clip to the largest code.
int segment(int value, const std::int16_t (&ends)[8]) {
    for (int i = 0; i < 8; ++i) {
        if (value <= ends[i]) return i;
    }
    return 8;
}

}  // namespace

// The code travels inverted, and the bias 0x84 added before the shift comes off after it: 0xFF
// gives 0, 0x00 gives -32124.
std::int16_t ulawToLinear(std::uint8_t code) {
    const int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<std::int16_t>((u & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

// Here a set sign bit means positive. Each result is the middle of its step, so there is no exact
// zero: 0xD5 gives 8, 0x55 gives -8.
std::int16_t alawToLinear(std::uint8_t code) {
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0) {
        t += 8;
    } else {
        t += 0x108;
        t <<= seg - 1;
    }
    return static_cast<std::int16_t>((a & 0x80) != 0 ? t : -t);
}

// Works on 14 bits, with the bias scaled to match. 1000 becomes 250 + 33 = 283, segment 3, step 1:
// 0x31, sent as 0xCE, which decodes to 988.
std::uint8_t linearToUlaw(std::int16_t sample) {
    int v = sample >> 2;
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    v = std::min(v, 8159) + (0x84 >> 2);
    const int seg = segment(v, kUlawEnd);
    const int code = seg >= 8 ? 0x7F : (seg << 4) | ((v >> (seg + 1)) & 0x0F);
    return static_cast<std::uint8_t>(code ^ mask);
}

std::uint8_t linearToAlaw(std::int16_t sample) {
    int v = sample >> 3;
    int mask = 0xD5;
    if (v < 0) {
        // One's complement, so -1 maps to 0 and -4096 to 4095, still inside the last segment.
        v = -v - 1;
        mask = 0x55;
    }
    const int seg = segment(v, kAlawEnd);
    if (seg >= 8) return static_cast<std::uint8_t>(0x7F ^ mask);
    // Segments 0 and 1 share one step size, hence the same shift. 1000 becomes 125, segment 2,
    // step 15: 0x2F, sent as 0xFA, which decodes to 1008.
    const int code = (seg << 4) | ((seg < 2 ? v >> 1 : v >> seg) & 0x0F);
    return static_cast<std::uint8_t>(code ^ mask);
}

// ---------------------------------------------------------------- sender

RtpSender::RtpSender(const Config& config) : config_(config), seq_(config.firstSeq), ts_(config.firstTimestamp) {}

// Sequence and timestamp run on, so the far end sees one stream. Without an event type, a key
// under way and end packets still owed are dropped, as they would have no payload type to go out
// with.
void RtpSender::renegotiate(Codec codec, int payloadType, int eventPayloadType) {
    config_.codec = codec;
    config_.payloadType = payloadType;
    config_.eventPayloadType = eventPayloadType;
    if (eventPayloadType < 0) {
        key_ = 0;
        endRepeats_ = 0;
    }
}

// One key at a time: refused until frame() has sent the last key's end, not merely until keyUp().
bool RtpSender::keyDown(char key) {
    const int e = keyEvent(key);
    if (config_.eventPayloadType < 0 || key_ != 0 || e < 0) return false;
    key_ = kEventKeys[e];
    event_ = e;
    keyStarted_ = false;
    keyReleased_ = false;
    return true;
}

// Only marks the release; frame() sends the end. A key released before its first frame still gets
// its start packet, then its end in the frame after.
void RtpSender::keyUp() {
    if (key_ != 0) keyReleased_ = true;
}

// Blocks may be of any length; a remainder short of a frame waits in pending_ for the next call.
void RtpSender::push(std::span<const std::int16_t> samples, std::vector<OutPacket>& out) {
    for (const std::int16_t s : samples) {
        pending_[pendingCount_++] = s;
        if (pendingCount_ == kFrameSamples) {
            frame(out);
            pendingCount_ = 0;
        }
    }
}

void RtpSender::packet(std::uint32_t ts, int pt, bool marker, std::vector<std::uint8_t> payload,
                       std::vector<OutPacket>& out) {
    out.push_back(OutPacket{config_.ssrc, seq_++, ts, static_cast<std::uint8_t>(pt), marker, std::move(payload)});
}

// The duration is 16 bits, high byte first: 400 samples give 0x01 0x90.
std::vector<std::uint8_t> RtpSender::eventPayload(int event, bool end, std::uint32_t duration) {
    return {static_cast<std::uint8_t>(event), static_cast<std::uint8_t>((end ? 0x80 : 0) | kEventVolume),
            static_cast<std::uint8_t>(duration >> 8), static_cast<std::uint8_t>(duration & 0xFF)};
}

// Each path moves ts_ on by exactly one frame, keeping it in step with the samples pushed. While a
// key is held, its event packets replace the audio and the pending samples go unsent.
void RtpSender::frame(std::vector<OutPacket>& out) {
    const int eventPt = config_.eventPayloadType;
    // Repeats use the saved end values, as a new key may already have overwritten event_ and
    // eventTs_. The frame's regular packet still follows.
    if (endRepeats_ > 0) {
        packet(endTs_, eventPt, false, eventPayload(endEvent_, true, endDuration_), out);
        --endRepeats_;
    }
    if (key_ != 0 && !keyStarted_) {
        keyStarted_ = true;
        // The timestamp stays at the key's start for the whole event; only the duration grows.
        eventTs_ = ts_;
        eventDuration_ = kFrameSamples;
        packet(eventTs_, eventPt, true, eventPayload(event_, false, eventDuration_), out);
        ts_ += kFrameSamples;
        return;
    }
    if (key_ != 0 && !keyReleased_) {
        if (eventDuration_ + kFrameSamples > 0xFFFF) {
            // Too long for one duration field: the event goes on as a new segment.
            eventTs_ = ts_;
            eventDuration_ = 0;
        }
        eventDuration_ += kFrameSamples;
        packet(eventTs_, eventPt, false, eventPayload(event_, false, eventDuration_), out);
        ts_ += kFrameSamples;
        return;
    }
    if (key_ != 0) {
        // Released: its end now and twice more, the audio going on beside it.
        endEvent_ = event_;
        // The duration is not raised here: the event ends exactly at ts_, where this frame's audio
        // begins.
        endTs_ = eventTs_;
        endDuration_ = eventDuration_;
        packet(endTs_, eventPt, false, eventPayload(endEvent_, true, endDuration_), out);
        endRepeats_ = 2;
        key_ = 0;
    }
    std::vector<std::uint8_t> payload(kFrameSamples);
    const bool alaw = config_.codec == Codec::Pcma;
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
        payload[i] = alaw ? linearToAlaw(pending_[i]) : linearToUlaw(pending_[i]);
    }
    packet(ts_, config_.payloadType, first_, std::move(payload), out);
    first_ = false;
    ts_ += kFrameSamples;
}

}  // namespace qzbox::sip::rtp
