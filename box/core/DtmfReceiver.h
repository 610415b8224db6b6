// SPDX-License-Identifier: Apache-2.0
#pragma once
// A DTMF key receiver for 8 kHz, 16-bit linear audio that meets ITU-T Q.24
// whatever the alignment of a tone against its blocks. Shaped like spandsp's
// receivers: an opaque state, init (which also resets), process a block of
// any length, free.
//
// Units: levels in dBm0 per tone (0 dBm0 is a sine peaking 3.14 dB below
// full scale); frequency errors relative to the nominal tone; durations in
// samples at 8 kHz (8 per ms).
//
// What it accepts, measured on 102-sample windows hopped every 51 samples:
// - each tone's peak, searched on a 0.5 % grid within +-4.5 %, no more than
//   kDtmfRxMaxDeviation from nominal (Q.24: operate within 1.5 %, never
//   beyond 3.5 %);
// - each tone at or above kDtmfRxThresholdDbm0 (spandsp's default);
// - twist, from least-squares amplitudes of the two tones, up to
//   kDtmfRxNormalTwistDb with the low tone louder and kDtmfRxReverseTwistDb
//   with the high tone louder: 10 dB and 6 dB always pass, with 1 dB to
//   spare for the scatter of a 102-sample measurement;
// - the other tones of each group at least kDtmfRxRelativePeakDb down, and
//   the pair holding nearly all the window's energy (spandsp's test);
// - kDtmfRxStartWindows agreeing windows in a row, which a tone of 40 ms
//   always gives and one of 23 ms never does.
// A key is reported once per burst, as soon as it is confirmed (about 30 ms
// into the tone); kDtmfRxEndWindows windows without it end the burst, so a
// pause of 40 ms separates repeats of one key.

#include <cstdint>

namespace qzbox {

inline constexpr double kDtmfRxThresholdDbm0 = -42.4;
inline constexpr double kDtmfRxMaxDeviation = 0.025;
inline constexpr double kDtmfRxNormalTwistDb = 11.0;
inline constexpr double kDtmfRxReverseTwistDb = 7.0;
inline constexpr double kDtmfRxRelativePeakDb = 6.0;
inline constexpr int kDtmfRxWindow = 102;  // samples
inline constexpr int kDtmfRxHop = 51;      // samples
inline constexpr int kDtmfRxStartWindows = 4;
inline constexpr int kDtmfRxEndWindows = 3;

struct DtmfRx;

// Receives keys as ASCII: 0-9 * # A-D.
using DtmfRxCallback = void (*)(void* user, const char* keys, int len);

// Makes a receiver (s null) or resets s; returns it.
DtmfRx* dtmfRxInit(DtmfRx* s, DtmfRxCallback callback, void* user);
// Takes any number of samples; keys are reported from within the call.
void dtmfRxProcess(DtmfRx* s, const std::int16_t* amp, int samples);
void dtmfRxFree(DtmfRx* s);
// For a receiver just reset: places it `samples` (0 .. kDtmfRxHop - 1) into
// its current hop, as if that much silence had been heard, so that its
// windows fall where those of a receiver that heard everything fall.
void dtmfRxSetPhase(DtmfRx* s, int samples);

}  // namespace qzbox
