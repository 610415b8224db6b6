#pragma once
// The two-line box as a deterministic model: it advances by samples of 8 kHz
// line audio and holds no threads, clocks or sockets. Lines are 0 and 1; an
// out-of-range line makes a call do nothing (queries answer as an idle line).

#include "Ports.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qzbox {

struct CallerId {
    std::string time;    // "MM-DD HH:MM"
    std::string number;  // digits, or a readable absence reason
    std::string name;    // code page 936 bytes
};

enum class CidStandard { Bell202, V23, Dtmf };

struct Cadence {
    int onMs = 1000;
    int offMs = 4000;
};

class BoxCore final {
public:
    BoxCore();
    ~BoxCore();
    BoxCore(const BoxCore&) = delete;
    BoxCore& operator=(const BoxCore&) = delete;

    // Runs the model forward by n samples (n / 8 ms).
    void advance(std::size_t samples);
    // Samples since construction.
    std::uint64_t now() const;

    // --- The network and the handset (the line driver's side) ---
    void setPlugged(int line, bool plugged);
    bool plugged(int line) const;
    void setOffHook(int line, bool offHook);
    // Rings count cycles of the cadence (0: until stopRing or off-hook).
    void ring(int line, int count, Cadence cadence = {});
    void stopRing(int line);
    // Rings with caller identity: FSK between the first and second ring,
    // DTMF caller identity before the first. time "MMDDHHMM" (empty: now).
    void call(int line, const CallerId& id, CidStandard standard, int rings = 0,
              Cadence cadence = {});
    // Lifts the handset and dials keys (0-9 * # A-D) as DTMF tones; the
    // fastest valid dialling is 40 ms tone, 40 ms pause.
    void dial(int line, const std::string& keys, int toneMs = 80, int pauseMs = 80);
    // Far-end audio: replaces what the far end sends (null: silence).
    void setFarEnd(int line, std::unique_ptr<SampleSource> source);
    void tone(int line, double hz, int ms, double dbm0);
    // Continuous line noise at the given level (dBm0); below -100: none.
    void setNoise(int line, double dbm0);
    // Level loss of the far end's audio, in dB (0: none).
    void setLoss(int line, double db);
    // What the far end hears of the box's own playback (null: nobody listens).
    void setFarEndListener(int line, SampleSink* sink);

    // --- The device's side (what the library entry points ask) ---
    bool ringing(int line) const;
    bool onHook(int line) const;
    void armDtmf(int line);
    // Oldest key: 0-9, '*' 10, '#' 11, 'A'-'D' 12-15; 255 when none waits.
    int takeKey(int line);
    void armCid(int line);
    std::optional<CallerId> takeCid(int line);
    // True when the line's audio stayed below the silence threshold for at
    // least ms milliseconds up to now.
    bool silentFor(int line, int ms) const;

    // The box's own playback onto the line (null stops it).
    void setPlayback(int line, std::unique_ptr<SampleSource> source);
    bool playing(int line) const;
    // The line's audio, as the line carries it, from now on (null stops).
    void setRecorder(int line, std::unique_ptr<SampleSink> sink);
    // The line's audio for the monitor (not owned; null stops).
    void setMonitor(int line, SampleSink* sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qzbox
