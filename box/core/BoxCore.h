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

#include "Ports.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

enum class CidStandard { Bell202, V23, Dtmf };

struct Cadence {
    int onMs = 1000;
    int offMs = 4000;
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
    // the loss) 500 ms into the first pause (SDMF when there is a number and
    // no name, MDMF otherwise); DTMF ("A<number>C", "B10C" private, "B00C"
    // unavailable, 50 ms tones at -10 dBm0) from now, the first ring 500 ms
    // after it. Off hook cancels what is still to come. False, and nothing
    // happens, while the handset is off hook.
    bool call(int line, const CallerId& id, CidStandard standard, int rings = 0,
              Cadence cadence = {});
    // Lifts the handset and dials keys (0-9 * # A-D) as DTMF tones after any
    // still waiting; the fastest valid dialling is 40 ms tone, 40 ms pause.
    // False, and nothing is added, when that would leave more than
    // kMaxPendingKeys waiting. Hanging up drops what is still to dial.
    static constexpr std::size_t kMaxPendingKeys = 256;
    bool dial(int line, const std::string& keys, int toneMs = 80, int pauseMs = 80);
    // Keys still to be dialled on the line (the one sounding included).
    std::size_t pendingKeys(int line) const;
    // Far-end audio: replaces what the far end sends (null: silence).
    void setFarEnd(int line, std::unique_ptr<SampleSource> source);
    // Silences everything the far end sends: its audio, a tone and caller
    // identity still to come (a ring that waited for it starts now).
    void quietFarEnd(int line);
    void tone(int line, double hz, int ms, double dbm0);
    // Continuous line noise (Gaussian, made by spandsp's awgn) at the given
    // level in dBm0, replacing the idle noise; below -100: none.
    void setNoise(int line, double dbm0);
    // Level loss of the far end's audio, in dB (0: none; negative: gain;
    // clamped to -20..120).
    void setLoss(int line, double db);
    // What the far end hears: the box's own playback and the handset's
    // dialling (null: nobody listens). Zeros while unplugged.
    void setFarEndListener(int line, SampleSink* sink);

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

    // The box's own playback onto the line (null stops it).
    void setPlayback(int line, std::unique_ptr<SampleSource> source);
    bool playing(int line) const;
    // The line's audio, as the line carries it, from now on (null stops).
    void setRecorder(int line, std::unique_ptr<SampleSink> sink);
    // Stops the recorder and hands it back (null when none), so that its
    // owner can finish it and learn how it went.
    std::unique_ptr<SampleSink> releaseRecorder(int line);
    // The recorder now taking the line's audio, or null.
    const SampleSink* recorder(int line) const;
    // The line's audio for the monitor (not owned; null stops).
    void setMonitor(int line, SampleSink* sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qzbox
