// SPDX-License-Identifier: Apache-2.0
#pragma once
// The two-line box as a deterministic model: it advances by samples of 8 kHz
// line audio and holds no threads, clocks or sockets. Lines are 0 and 1; an
// out-of-range line makes a call do nothing (queries answer as an idle line:
// not ringing, on hook, no key, no caller identity, not silent).
//
// Each line carries the far end's audio (source, tone, caller identity; all
// attenuated by the line's loss), line noise, the handset's dialling and the
// box's own playback. Both lines start plugged, on hook, with idle line noise
// at kIdleNoiseDbm0. An unplugged line carries nothing: no audio, no ring, no
// detection. Keys, caller identity and silence are detected from the audio.

#include "CidStandard.h"
#include "Ports.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox {

// Received: time "MM-DD HH:MM"; number digits, or for an absent number the
// code page 936 text "私人号码" (private) or "号码不可用" (unavailable); name
// code page 936 bytes. Use copyCp936 (CidCodec.h) to fill the 16/32/32-byte
// buffers on a character boundary.
// Sent by call(): time "MMDDHHMM" (empty: the box's clock, see
// setWallClock); number digits, "P" for private, empty
// or "O" for unavailable; name code page 936 bytes (up to 64).
struct CallerId {
    std::string time;
    std::string number;
    std::string name;
};

struct LineProfile;
enum class NetworkTone;
// "bell202", "v23", "dtmf": the protocol's word for it.
const char* cidStandardName(CidStandard s);

// A ring of onMs, then offMs of pause; with on2Ms, a second ring and
// off2Ms of pause in each cycle (the UK's double ring).
struct Cadence {
    int onMs = 1000;
    int offMs = 4000;
    int on2Ms = 0;
    int off2Ms = 0;
};

// What happened on a line, for whoever waits for it. Stamped with box time
// (now() when it happened, in samples). The detail, by kind:
// - KeySent, KeyDetected: the key, one of 0-9 * # A-D;
// - CidSent: standard ("bell202", "v23", "dtmf"), number and name as given
//   to call(), joined by tabs;
// - CidDecoded: time, number and name as takeCid gives them, joined by tabs;
// - ToneEnded, FarEndEnded, CidDone: "quiet" when quietFarEnd stopped it;
// - PlaybackEnded: "stopped" when setPlayback replaced or stopped it;
// - anything note() was given; otherwise empty.
enum class LineEventKind : std::uint8_t {
    RingOn,   // the ring signal comes on (each ring of the cadence)
    RingOff,  // and goes off (also stopped, answered or unplugged)
    HookOff,
    HookOn,
    Plugged,
    Unplugged,
    KeySent,      // the handset's dialling starts a key's tone
    DialDone,     // the tone of the last key to dial ended
    KeyDetected,  // armed key reception queued a key (at the end of its block)
    CidSent,      // the caller identity sender starts
    CidDone,      // it has sent the whole message
    CidDecoded,   // armed reception queued a caller identity
    ToneEnded,
    FarEndEnded,  // the far end's audio ran out or was dropped
    PlaybackStarted,
    PlaybackEnded,  // the playback ran out or was stopped
    RecordingStarted,
    RecordingStopped,
    MonitorOn,
    MonitorOff,
    Silence,  // the end of the first quiet 10 ms block after a loud one
    Sound,    // the end of the first loud block after a quiet one
    Note,     // for note(): something only the caller knows
};

// A stable lowercase name: "ring-on", "ring-off", "hook-off", "hook-on",
// "plugged", "unplugged", "key-sent", "dial-done", "key-detected",
// "cid-sent", "cid-done", "cid-decoded", "tone-ended", "far-end-ended",
// "playback-started", "playback-ended", "recording-started",
// "recording-stopped", "monitor-on", "monitor-off", "silence", "sound",
// "note". A static string; "" for a value out of range.
const char* lineEventName(LineEventKind kind);

struct LineEvent {
    std::uint64_t at = 0;  // box time, samples
    int line = 0;
    LineEventKind kind = LineEventKind::Note;
    std::string detail;
};

// A line at one moment, as state() sees it.
struct LineState {
    bool plugged = false;
    bool offHook = false;
    bool ringing = false;     // the ring signal is on now
    bool ringActive = false;  // a ring or call still to ring, or ringing
                              // (also waiting for a DTMF caller identity)
    struct FarEnd {
        bool audio = false;  // a far-end source (setFarEnd) is playing
        std::string audioLabel;
        bool busy = false;  // the far end hung up: busy tone
        bool tone = false;  // a tone sounds (busy tone too):
        double toneHz = 0;
        double toneDbm0 = 0;
        int toneMsLeft = 0;               // rounded up; -1: until hung up (busy)
        std::optional<double> noiseDbm0;  // none: no line noise
        bool cidPending = false;          // a caller identity waits for its time
        bool cidSending = false;          // and sounds
        std::string networkTone;          // "dial", "ringback", "busy", "congestion" or ""
        double lossDb = 0;                // setLoss
    } farEnd;
    std::string profile;         // the line's profile: "cn", "us", ...
    bool profileChosen = false;  // by setProfile
    std::size_t keysToDial = 0;  // pendingKeys()
    bool playing = false;
    std::string playbackLabel;
    bool playbackLoops = false;
    bool recording = false;  // a recorder takes the line's audio
    std::string recordingLabel;
    bool monitored = false;
    bool keysArmed = false;
    std::size_t keysQueued = 0;
    bool cidArmed = false;
    std::size_t cidsQueued = 0;
    // How long the line has been silent up to the last whole 10 ms block
    // (ms; 0 when it is not silent).
    std::uint64_t silentMs = 0;
    std::uint64_t now = 0;  // box time, samples
};

class BoxCore final {
public:
    // A line is silent while the energy of each 10 ms block of its audio
    // (blocks aligned on now()) stays below this level.
    static constexpr double kSilenceDbm0 = -60.0;
    // Default line noise of a plugged line: above the silence level, so that
    // an idle plugged line is not silent and an unplugged one is.
    static constexpr double kIdleNoiseDbm0 = -55.0;
    // Arming after this long without armDtmf/takeKey (armCid/takeCid)
    // starts with an empty queue; arming sooner keeps it.
    static constexpr int kArmPauseMs = 1000;
    static constexpr int kNoKey = 255;

    BoxCore();
    ~BoxCore();
    BoxCore(const BoxCore&) = delete;
    BoxCore& operator=(const BoxCore&) = delete;

    // Runs the model forward by n samples (n / 8 ms).
    void advance(std::size_t samples);
    // Samples since construction.
    std::uint64_t now() const;
    // True when nothing on either line sounds but line noise: no far-end
    // audio, tone, caller identity, dialling, playback, recorder, monitor
    // or far-end listener (armed receptions and ringing may go on).
    bool idle() const;
    // As idle(), but the lines may be measured for a window (setAnalysis):
    // nothing needs the audio as it happens, so it may be computed late.
    bool quiet() const;
    // Moves time on as advance(samples) does, giving every answer of this
    // interface (events included) that advance would give; while idle(),
    // at a cost that does not grow with samples. Line noise then goes
    // unheard, so armed receptions restart on the noise that follows.
    void skip(std::size_t samples);
    // The wall time, in seconds since the epoch, at which now() was 0: a
    // caller identity that carries no time is stamped with the local time
    // it then stands for. Unset, the box's clock starts at 01-01 00:00.
    void setWallClock(std::int64_t secondsAtZero);

    // --- The network and the handset (the line driver's side) ---
    void setPlugged(int line, bool plugged);
    bool plugged(int line) const;
    void setOffHook(int line, bool offHook);
    // Rings count cycles of the cadence (0: until stopRing or off-hook).
    // False, and nothing rings, while the handset is off hook.
    bool ring(int line, int count, Cadence cadence = {});
    void stopRing(int line);
    // Rings with caller identity: FSK (Bell 202 or V.23, at -14 dBm0 before
    // the loss) 500 ms after the first ring, to the sample (Bell 202: SDMF
    // when there is a number and no name, MDMF otherwise; V.23 always MDMF);
    // DTMF ("A<number>C", "B10C" private, "B00C" unavailable, 50 ms tones at
    // -10 dBm0) from now, the first ring 350 ms after its last tone. Off hook cancels what is still to come. False, and
    // nothing happens, while the handset is off hook. corruptChecksum: an FSK message goes out with a checksum that
    // fails.
    bool call(int line, const CallerId& id, CidStandard standard, int rings = 0, Cadence cadence = {},
              bool corruptChecksum = false);
    // Lifts the handset and dials keys (0-9 * # A-D) as DTMF tones after any
    // still waiting; the fastest valid dialling is 40 ms tone, 40 ms pause.
    // False, and nothing is added, when that would leave more than
    // kMaxPendingKeys waiting. Hanging up drops what is still to dial.
    static constexpr std::size_t kMaxPendingKeys = 256;
    bool dial(int line, const std::string& keys, int toneMs = 80, int pauseMs = 80);
    // Keys still to be dialled on the line (the one sounding included).
    std::size_t pendingKeys(int line) const;
    // Far-end audio: replaces what the far end sends (null: silence).
    // label: what the source is (a file's path), for state() and the events.
    void setFarEnd(int line, std::unique_ptr<SampleSource> source, std::string label = {});
    // Silences everything the far end sends: its audio, a tone and caller
    // identity still to come (a ring that waited for it starts now).
    void quietFarEnd(int line);
    // The far end hangs up: what it sends stops, a ring still to come or
    // sounding stops, and while the handset is off hook the line carries
    // busy tone (kBusyHz, kBusyOnMs on, kBusyOffMs off, at kBusyDbm0)
    // until it is hung up.
    static constexpr double kBusyHz = 450;
    static constexpr int kBusyOnMs = 350;
    static constexpr int kBusyOffMs = 350;
    static constexpr double kBusyDbm0 = -10;
    void farEndHangUp(int line);
    void tone(int line, double hz, int ms, double dbm0);
    // Continuous line noise (Gaussian, made by spandsp's awgn) at the given
    // level in dBm0, replacing the idle noise; below -100: none.
    void setNoise(int line, double dbm0);
    // Level loss of the far end's audio, in dB (0: none; negative: gain;
    // clamped to -20..120).
    void setLoss(int line, double db);
    // The line's country (LineProfile.h: cn, us, uk, de, nl): the ring and
    // caller ID that call() gives, the tones its network plays. Until one is
    // chosen a line is "cn" and plays no network tone of its own accord;
    // once chosen, lifting the handset with no call coming in gives dial
    // tone until the first key, and the far end hanging up the profile's
    // busy tone. False for a name it does not know.
    bool setProfile(int line, std::string_view name);
    const LineProfile& lineProfile(int line) const;
    // Plays the profile's tone (dial, ringback, busy, congestion) from now
    // until stopped (NetworkTone::None, quietFarEnd or hanging up), as the
    // network does on a call out or a refused one.
    bool playNetworkTone(int line, NetworkTone tone);
    // What the far end hears: the box's own playback and the handset's
    // dialling (null: nobody listens). Zeros while unplugged.
    void setFarEndListener(int line, SampleSink* sink);
    // Whether a far end listens now (a call carried live, as over SIP): the
    // audio is then wanted in smaller blocks, for a shorter delay.
    bool live() const;
    // Whether a line is monitored: its audio is then wanted in time for the
    // monitor's short buffer.
    bool monitored() const;

    // --- The device's side (what the library entry points ask) ---
    bool ringing(int line) const;
    bool onHook(int line) const;
    // Keys are detected (DtmfReceiver.h, ITU-T Q.24 limits) while
    // armed and queue (up to 64) until taken; arming stays on.
    void armDtmf(int line);
    // Oldest key: 0-9, '*' 10, '#' 11, 'A'-'D' 12-15; 255 when none waits.
    int takeKey(int line);
    // Caller identity is received while armed and on hook, by Bell 202, V.23 and DTMF
    // receivers side by side (FSK down to -48 dBm0, DTMF tones to -45
    // dBm0); each message answers once (up to 4 wait). A failed checksum
    // gives nothing.
    void armCid(int line);
    std::optional<CallerId> takeCid(int line);
    // True when the line's audio stayed below kSilenceDbm0 in every 10 ms
    // block for at least ms milliseconds up to the last whole block.
    bool silentFor(int line, int ms) const;

    // What ringing, onHook, playing and silentFor answer now, and the first
    // box time at which time alone may change them: ringing at the ring's
    // next edge (busy or not); playing and silentFor, while quiet(), at a
    // 10 ms block's end that changes the silence, and busy with any block
    // (soundUntil is then now). onHook changes only by a call.
    // Non-const: it may have to classify a new noise level (a few ms, once).
    struct Outlook {
        bool ringing = false;
        bool onHook = true;
        bool playing = false;
        bool silent = false;
        std::uint64_t silentSince = 0;  // box time; silentFor(ms) at t holds
                                        // while t - t % 80 - silentSince >= ms * 8
        std::uint64_t ringUntil = 0;
        std::uint64_t soundUntil = 0;
    };
    Outlook outlook(int line);

    // The box's own playback onto the line (null stops it).
    void setPlayback(int line, std::unique_ptr<SampleSource> source, std::string label = {}, bool loops = false);
    bool playing(int line) const;
    // The line's audio, as the line carries it, from now on (null stops).
    void setRecorder(int line, std::unique_ptr<SampleSink> sink, std::string label = {});
    // Stops the recorder and hands it back (null when none), so that its
    // owner can finish it and learn how it went.
    std::unique_ptr<SampleSink> releaseRecorder(int line);
    // The recorder now taking the line's audio, or null.
    const SampleSink* recorder(int line) const;
    // The line's audio for the monitor (not owned; null stops).
    void setMonitor(int line, SampleSink* sink);
    // The line's exact 16-bit audio, for a capture of each line at once
    // (null stops it). Written under the core's lock like the recorder: the
    // sink only queues, and a thread of its own writes the file. Hands back
    // the tap it replaces, for its owner to finish outside the lock.
    std::unique_ptr<SampleSink> setTap(int line, std::unique_ptr<SampleSink> sink);
    const SampleSink* tap(int line) const;

    // --- For automation ---
    // The line now; an out-of-range line answers a default LineState with
    // the time.
    LineState state(int line) const;
    // The event log holds the last kEventCapacity events. readEvents appends
    // those from cursor on (0: from the first ever written) to out, in time
    // order, and returns the cursor to pass next time. When the reader fell
    // so far behind that some were overwritten, *lost (when given) says how
    // many were skipped; otherwise it is 0.
    static constexpr std::size_t kEventCapacity = 4096;

    // Level and spectrum of both lines every 50 ms, for a window that shows
    // them (SpectrumTap.h); measured only while on, and a box measuring is
    // never idle(). readAnalysis works as readEvents, over the last
    // kAnalysisCapacity frames of both lines.
    struct LineAnalysis {
        std::uint64_t at = 0;  // box time at the frame's end, samples
        int line = 0;
        double levelDbm0 = -100;
        std::vector<float> binsDbm0;  // 128 bins, 31.25 Hz apart from 0 Hz
    };
    static constexpr std::size_t kAnalysisCapacity = 64;
    void setAnalysis(bool on);
    bool analysing() const;
    std::uint64_t readAnalysis(std::uint64_t cursor, std::vector<LineAnalysis>& out) const;
    std::uint64_t readEvents(std::uint64_t cursor, std::vector<LineEvent>& out, std::uint64_t* lost = nullptr) const;
    // Logs an event that only the caller knows of (a recording's path, a
    // recording cut short), at now(). Ignored for an out-of-range line.
    void note(int line, LineEventKind kind, std::string detail);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qzbox
