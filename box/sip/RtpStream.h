// SPDX-License-Identifier: Apache-2.0
#pragma once
// A call's RTP media without the socket: G.711 both ways, the far end's
// packets judged, ordered and held against jitter, lost ones filled, RFC
// 4733 key events read and written. No clock is read here: the line's side
// pulls the far end's audio block by block as its own time passes, and
// pushes its audio sample by sample, 160 of which are 20 ms on the wire.
// Neither class locks: a receiver's receive() and pull() must not run at
// once (both on the network's thread, or under one mutex), nor a sender's
// calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qzbox::sip::rtp {

inline constexpr int kClockRate = 8000;              // G.711 and telephone-event
inline constexpr std::uint32_t kFrameSamples = 160;  // 20 ms
// RFC 4733's events 0 to 15, by number.
inline constexpr char kEventKeys[] = "0123456789*#ABCD";

// G.711, as ITU-T G.711 tables it (no rounding surprises: decode then
// encode gives the code back, except u-law's negative zero 0x7F -> 0xFF).
std::int16_t ulawToLinear(std::uint8_t code);
std::int16_t alawToLinear(std::uint8_t code);
std::uint8_t linearToUlaw(std::int16_t sample);
std::uint8_t linearToAlaw(std::int16_t sample);

// Payload type numbers as negotiated; -1 for not in the session.
struct PayloadTypes {
    int pcmu = -1;
    int pcma = -1;
    int telephoneEvent = -1;
};

// A far end's address: the IP address's text and port. Compared as text,
// so both sides must come from the same writer (the socket layer's).
struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// One received packet, header already taken apart.
struct Packet {
    Endpoint from;
    std::uint32_t ssrc = 0;
    std::uint16_t seq = 0;
    std::uint32_t timestamp = 0;
    std::uint8_t payloadType = 0;
    bool marker = false;
    std::span<const std::uint8_t> payload;
};

// A key from the far end's telephone-events. Start comes once per event,
// End once however often its end packet is repeated; an event whose start
// packets were lost gives Start and End together.
struct KeyEvent {
    enum class Phase : std::uint8_t { Start, End };
    Phase phase = Phase::Start;
    char key = 0;                 // 0-9 * # A-D
    int event = 0;                // 0-15
    std::uint32_t timestamp = 0;  // the event's start in the stream
    std::uint32_t duration = 0;   // in timestamp units (1/8 ms); End: the whole
    int ms() const { return static_cast<int>(duration / 8); }
};

// What receive() made of a packet.
enum class Verdict : std::uint8_t {
    Audio,        // placed for playing
    Event,        // a telephone-event, read
    Restarted,    // a new stream (new SSRC, or a jump confirmed), placed from here on
    Held,         // out of line with the stream; kept until the next packet confirms or refutes it
    Stranger,     // not from the negotiated address: dropped, events too
    Late,         // its time has been played already: dropped
    Duplicate,    // every sample of it is held already
    UnknownType,  // a payload type not negotiated, or an empty or odd payload
};

struct ReceiverStats {
    std::uint64_t packets = 0;  // taken (Audio, Event, Restarted)
    std::uint64_t strangers = 0;
    std::uint64_t late = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t unknown = 0;
    std::uint64_t restarts = 0;
    std::uint64_t filledSamples = 0;   // played as loss fill
    std::uint64_t silentSamples = 0;   // played as silence (nothing yet, or a key sounding)
    std::uint64_t deepened = 0;        // times the depth grew
    std::uint64_t trimmedSamples = 0;  // quiet samples skipped to make the depth shallower
};

class RtpReceiver final {
public:
    struct Config {
        // How far the playing lags the newest packet's end: at first two
        // 20 ms packets, as a call's first seconds (set-up, a loaded
        // machine's longer blocks) jitter most; at least one. Late packets
        // and running dry show the network's jitter and deepen it, a packet
        // at a time, up to maxDepthSamples; a stream steady for
        // shrinkAfterSamples of playing with room to spare has it made
        // shallower again, down to depthSamples. What is held beyond the
        // depth is skipped in the stream's quiet stretches only (no audio is
        // lost): the far end is heard as soon as its jitter allows.
        std::uint32_t startDepthSamples = 2 * kFrameSamples;
        std::uint32_t depthSamples = kFrameSamples;
        std::uint32_t maxDepthSamples = 10 * kFrameSamples;
        std::uint32_t shrinkAfterSamples = 2 * kClockRate;
        // A lost stretch is heard as the last 20 ms heard, halving each 20
        // ms, for at most this long; silence after.
        std::uint32_t maxFillSamples = 1600;
        // More than this held ahead (the far end's clock runs fast, or a
        // burst after a stall): the oldest are skipped down to the depth.
        std::uint32_t catchUpSamples = 4800;
        // True: the first packet from the signalled address on any port
        // fixes the port (a far end behind NAT). False: address and port
        // must both match.
        bool latchPort = false;
    };

    RtpReceiver();
    explicit RtpReceiver(const Config& config);

    // Where media may come from and the payload types the line said it
    // receives; call again on a re-INVITE (a new address unlatches).
    void expect(const Endpoint& from, const PayloadTypes& types);

    // One packet off the socket. Key events it reads go to takeKeys(); the
    // stretch of the stream a key covers plays silent, as the line plays
    // the key itself.
    Verdict receive(const Packet& packet);

    // The next n samples (8 kHz) of the far end for the line, as time
    // passes: the caller asks for each block once, in order. Silence before
    // the first packet; a missing stretch with packets after it is filled
    // and time goes on; with nothing held at all (the far end paused, or
    // its packets are late) time stands still, filling, until depth is held
    // again, and a talkspurt after a pause starts at depth. A restart's
    // lead-in is filled from the old stream. Deepening stands time still
    // the same way; making shallower skips only quiet samples.
    void pull(std::int16_t* out, std::size_t n);

    // Key events read since the last take, oldest first.
    std::vector<KeyEvent> takeKeys();

    // Samples held ahead of playing (what depth means).
    std::uint32_t held() const;
    // The depth aimed at now (samples), between depthSamples and maxDepthSamples.
    std::uint32_t depth() const { return depth_; }
    const ReceiverStats& stats() const { return stats_; }

private:
    struct Candidate {
        bool set = false;
        std::uint32_t ssrc = 0;
        std::uint16_t seq = 0;
        std::uint32_t timestamp = 0;
        std::uint8_t payloadType = 0;
        std::vector<std::uint8_t> payload;
    };
    bool fromPeer(const Endpoint& from);
    bool audioType(std::uint8_t pt) const;
    // A new stream (or a new timeline of this one) starting with the packet at ts.
    void restart(std::uint32_t ssrc, std::uint16_t seq, std::uint32_t ts, std::size_t samples);
    Verdict place(std::uint32_t ts, std::uint8_t pt, std::span<const std::uint8_t> payload);
    Verdict hold(const Packet& packet);
    Verdict event(const Packet& packet);
    void skipTo(std::uint32_t ts);
    void resume();
    void deepen(std::uint32_t to);
    void steady(std::size_t n);
    void trim();
    bool filledAt(std::uint32_t ts, std::size_t n) const;
    bool muted(std::uint32_t ts) const;
    std::int16_t fill();

    Config config_;
    Endpoint peer_;
    bool latched_ = false;
    PayloadTypes types_;
    // The stream: its source, highest sequence number, and where playing is.
    bool started_ = false;
    bool waiting_ = false;  // ran dry: filling until depth is held again
    bool dryInLongBlock_ = false;
    std::uint32_t ssrc_ = 0;
    std::uint16_t maxSeq_ = 0;
    std::uint32_t playTs_ = 0;
    std::uint32_t newestEnd_ = 0;
    Candidate candidate_;
    // Adapting the depth: the one aimed at; the stretch last filled while playing on (a packet arriving for it was
    // late, not lost); playing since the depth last changed, and the least
    // held beyond a block's need at any block's start in it; what is still
    // to stand still for (deepening).
    std::uint32_t depth_ = 0;
    std::uint32_t gapFrom_ = 0;
    std::uint32_t gapTo_ = 0;
    bool gap_ = false;
    std::uint32_t steadyFor_ = 0;
    std::int64_t spare_ = 0;
    std::uint32_t stretch_ = 0;
    // Held samples by timestamp modulo the ring's size (a power of two).
    std::vector<std::int16_t> ring_;
    std::vector<std::uint8_t> present_;
    std::uint32_t mask_ = 0;
    std::size_t presentCount_ = 0;
    // Loss fill: the last 20 ms heard (oldest at lastPos_) and how long
    // filling has gone on.
    std::array<std::int16_t, kFrameSamples> last_{};
    std::size_t lastPos_ = 0;
    std::uint32_t filled_ = 0;
    // Telephone-events: the current one, and the stretch of the stream its
    // key mutes (the key is played by the line, not heard twice).
    bool eventSeen_ = false;
    std::uint32_t eventSsrc_ = 0;
    std::uint32_t eventTs_ = 0;
    std::uint32_t eventDuration_ = 0;
    int eventCode_ = 0;
    bool eventEnded_ = false;
    bool muting_ = false;
    std::uint32_t muteFrom_ = 0;
    std::uint32_t muteTo_ = 0;
    std::vector<KeyEvent> keys_;
    ReceiverStats stats_;
};

// A packet to send; the socket layer adds the header (version 2, no CSRC).
struct OutPacket {
    std::uint32_t ssrc = 0;
    std::uint16_t seq = 0;
    std::uint32_t timestamp = 0;
    std::uint8_t payloadType = 0;
    bool marker = false;
    std::vector<std::uint8_t> payload;
};

class RtpSender final {
public:
    enum class Codec : std::uint8_t { Pcmu, Pcma };
    struct Config {
        // Chosen by the caller at random, as RFC 3550 asks.
        std::uint32_t ssrc = 0;
        std::uint16_t firstSeq = 0;
        std::uint32_t firstTimestamp = 0;
        Codec codec = Codec::Pcmu;
        int payloadType = 0;        // the far end's number for codec
        int eventPayloadType = -1;  // telephone-event; -1: keys stay in-band
    };

    explicit RtpSender(const Config& config);

    // A re-INVITE's new codec or event type; the stream (SSRC, sequence,
    // timestamps) goes on.
    void renegotiate(Codec codec, int payloadType, int eventPayloadType);

    // The line's next samples (8 kHz). Each 160 completed is one 20 ms
    // frame: an audio packet (marker on the stream's first), or while a key
    // is down its event packet instead. Packets due are appended to out.
    void push(std::span<const std::int16_t> samples, std::vector<OutPacket>& out);

    // A key goes down / up at the next frame boundary. keyDown is false
    // (nothing done) when telephone-event was not negotiated, a key is
    // already down, or key is no key: the audio then carries it.
    // keyUp: the event's end goes out three times (one per frame, same
    // timestamp and duration), audio resuming beside them; a key up before
    // its first frame still lasts that frame. The frames a key lasts send
    // no audio, so that it is not heard twice. A re-INVITE without
    // telephone-event drops a key that is down, sending no end.
    bool keyDown(char key);
    void keyUp();
    bool keySounding() const { return key_ != 0; }

private:
    void packet(std::uint32_t ts, int pt, bool marker, std::vector<std::uint8_t> payload, std::vector<OutPacket>& out);
    void frame(std::vector<OutPacket>& out);
    static std::vector<std::uint8_t> eventPayload(int event, bool end, std::uint32_t duration);

    Config config_;
    std::uint16_t seq_;
    std::uint32_t ts_;  // the next frame's timestamp
    bool first_ = true;
    std::array<std::int16_t, kFrameSamples> pending_{};
    std::size_t pendingCount_ = 0;
    // The key: down (and its event's start and duration so far), released,
    // end packets still to repeat.
    char key_ = 0;
    int event_ = 0;
    bool keyStarted_ = false;
    bool keyReleased_ = false;
    std::uint32_t eventTs_ = 0;
    std::uint32_t eventDuration_ = 0;
    int endRepeats_ = 0;
    int endEvent_ = 0;
    std::uint32_t endTs_ = 0;
    std::uint32_t endDuration_ = 0;
};

}  // namespace qzbox::sip::rtp
