// SPDX-License-Identifier: Apache-2.0
#pragma once
// libre's values as the SIP side writes them into sentences and headers.

#include <string>

struct pl;
struct sa;

namespace qzbox::sip {

// A pointer-length string's text; empty when it is not set.
std::string plText(const ::pl& p);
// "HOST:PORT", "[V6]:PORT".
std::string addressText(const ::sa& a);

}  // namespace qzbox::sip
