// SPDX-License-Identifier: Apache-2.0
#pragma once
// An attached line's SIP side in the protocol's words: the "sip" object of
// the state, and the status line's words.

#include "LineSettings.h"

#include <optional>
#include <string>

namespace qzbox {

// "null" when not attached.
std::string sipStateJson(const std::optional<sip::LineView>& view);
// Empty when not attached.
std::string sipStatusWords(const std::optional<sip::LineView>& view);

}  // namespace qzbox
