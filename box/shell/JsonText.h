// SPDX-License-Identifier: Apache-2.0
#pragma once
// A text as a JSON string, quotes included: what the box's state says and
// what qzline prints both come out of this one function.

#include <string>
#include <string_view>

namespace qzbox {

std::string jsonQuote(std::string_view text);

}  // namespace qzbox
