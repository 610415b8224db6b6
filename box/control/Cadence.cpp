// SPDX-License-Identifier: Apache-2.0
#include "Cadence.h"

#include "ProtocolValues.h"

#include <string>

namespace qzbox::protocol {

// Splits the word at its first slash and leaves each half to its own limit check, so "1/2/3" hands
// "2/3" to cadenceOffMs.
RingCadence ringCadence(std::string_view word, const char* what) {
    const auto slash = word.find('/');
    if (slash == std::string_view::npos) throw ValueError(std::string(what) + " must be ON_MS/OFF_MS");
    return {cadenceOnMs(word.substr(0, slash)), cadenceOffMs(word.substr(slash + 1))};
}

}  // namespace qzbox::protocol
