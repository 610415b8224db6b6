// SPDX-License-Identifier: Apache-2.0
#pragma once
// How each country's line behaves: its ring, its caller ID and the tones its
// network plays. A line starts on "cn", the box's line as it always was.
// Units: times in ms, frequencies in Hz, levels in dBm0.

#include "BoxCore.h"
#include "CidCodec.h"

#include <array>
#include <string_view>

namespace qzbox {

// A network tone: one or two frequencies, sounding on a cadence of up to two
// on/off pairs (all zero: continuous).
struct TonePlan {
    double hz1 = 0;
    double hz2 = 0;                  // 0: a single frequency
    std::array<int, 4> cadenceMs{};  // on, off, on, off
    double dbm0 = -10;               // the whole tone's level
};

enum class NetworkTone { None, Dial, Ringback, Busy, Congestion };
// "dial", "ringback", "busy", "congestion"; "" for None.
const char* networkToneName(NetworkTone t);
NetworkTone networkToneFrom(std::string_view name);

// Where FSK caller ID goes: between the first and second ring, or before the
// first ring, after a dual-tone alerting signal. DTMF always comes before the
// first ring.
enum class CidPlacement { BetweenRings, BeforeFirstRing };

struct LineProfile {
    std::string_view name;
    Cadence ring;
    CidStandard cid;
    CidPlacement placement;
    CidLimits limits;
    TonePlan dial, ringback, busy, congestion;

    const TonePlan& tone(NetworkTone t) const;
};

// The profile of that name, or null.
const LineProfile* findLineProfile(std::string_view name);
const LineProfile& defaultLineProfile();
// "cn, us, uk, de and nl".
const char* lineProfileNames();

}  // namespace qzbox
