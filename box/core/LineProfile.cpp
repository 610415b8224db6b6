// SPDX-License-Identifier: Apache-2.0
#include "LineProfile.h"

namespace qzbox {

namespace {

// Tone plans from ITU-T E.180 (its national tones' table); ring cadences
// as each network rings. Dual tones are given at the same whole level.
constexpr TonePlan kContinuous(double hz1, double hz2 = 0) { return {hz1, hz2, {0, 0, 0, 0}, -10}; }
constexpr TonePlan kCadenced(double hz1, double hz2, int on, int off, int on2 = 0, int off2 = 0) {
    return {hz1, hz2, {on, off, on2, off2}, -10};
}

// clang-format off
constexpr LineProfile kProfiles[] = {
    // China: 450 Hz; busy 0.35/0.35 s, congestion 0.7/0.7 s (E.180).
    {"cn", {1000, 4000}, CidStandard::Bell202, CidPlacement::BetweenRings, {20, 64},
     kContinuous(450), kCadenced(450, 0, 1000, 4000), kCadenced(450, 0, 350, 350),
     kCadenced(450, 0, 700, 700)},
    // United States: GR-30-CORE caller ID between the first and second ring,
    // a name of at most 15 characters; the precise tone plan (E.180).
    {"us", {2000, 4000}, CidStandard::Bell202, CidPlacement::BetweenRings, {15, 15},
     kContinuous(350, 440), kCadenced(440, 480, 2000, 4000), kCadenced(480, 620, 500, 500),
     kCadenced(480, 620, 250, 250)},
    // United Kingdom: the double ring 0.4/0.2/0.4/2.0 s; V.23 caller ID
    // before the first ring after the dual-tone alerting signal (ETSI EN
    // 300 659-1); number and name as ETSI EN 300 659-3 (20 digits, 50
    // characters); tones from E.180.
    {"uk", {400, 200, 400, 2000}, CidStandard::V23, CidPlacement::BeforeFirstRing, {20, 50},
     kContinuous(350, 440), kCadenced(400, 450, 400, 200, 400, 2000), kCadenced(400, 0, 375, 375),
     kCadenced(400, 0, 400, 350, 225, 525)},
    // Germany: V.23 between the first and second ring (ETSI EN 300 659-1);
    // 425 Hz tones (E.180).
    {"de", {1000, 4000}, CidStandard::V23, CidPlacement::BetweenRings, {20, 50},
     kContinuous(425), kCadenced(425, 0, 1000, 4000), kCadenced(425, 0, 480, 480),
     kCadenced(425, 0, 240, 240)},
    // The Netherlands: DTMF caller ID before the first ring (ETSI EN 300
    // 659-1's DTMF form), which carries no name; 425 Hz tones (E.180).
    {"nl", {1000, 4000}, CidStandard::Dtmf, CidPlacement::BeforeFirstRing, {20, 0},
     kContinuous(425), kCadenced(425, 0, 1000, 4000), kCadenced(425, 0, 500, 500),
     kCadenced(425, 0, 250, 250)},
};
// clang-format on

}  // namespace

const char* networkToneName(NetworkTone t) {
    switch (t) {
    case NetworkTone::Dial: return "dial";
    case NetworkTone::Ringback: return "ringback";
    case NetworkTone::Busy: return "busy";
    case NetworkTone::Congestion: return "congestion";
    case NetworkTone::None: break;
    }
    return "";
}

NetworkTone networkToneFrom(std::string_view name) {
    for (NetworkTone t : {NetworkTone::Dial, NetworkTone::Ringback, NetworkTone::Busy, NetworkTone::Congestion})
        if (name == networkToneName(t)) return t;
    return NetworkTone::None;
}

const TonePlan& LineProfile::tone(NetworkTone t) const {
    switch (t) {
    case NetworkTone::Ringback: return ringback;
    case NetworkTone::Busy: return busy;
    case NetworkTone::Congestion: return congestion;
    default: return dial;
    }
}

const LineProfile* findLineProfile(std::string_view name) {
    for (const auto& p : kProfiles)
        if (p.name == name) return &p;
    return nullptr;
}

const LineProfile& defaultLineProfile() { return kProfiles[0]; }

const char* lineProfileNames() { return "cn, us, uk, de and nl"; }

}  // namespace qzbox
