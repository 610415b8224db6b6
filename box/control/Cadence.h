// SPDX-License-Identifier: Apache-2.0
#pragma once
// A ring cadence as a person writes it, "ON_MS/OFF_MS", checked against the
// box's limits (ProtocolValues.h).

#include <string_view>

namespace qzbox::protocol {

struct RingCadence {
    int onMs;
    int offMs;
};

// ValueError "<what> must be ON_MS/OFF_MS" without a slash, or the limit a
// half breaks ("the ring's on time must be ...").
RingCadence ringCadence(std::string_view word, const char* what);

}  // namespace qzbox::protocol
