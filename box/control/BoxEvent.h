// SPDX-License-Identifier: Apache-2.0
#pragma once
// One EVENT line of the box, "EVENT MS LINE KIND [DETAIL]": something that
// happened on a line, or to the box as a whole ("EVENT MS - lost N").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzbox {

struct BoxEvent {
    std::string at;                     // box time in ms, as the box wrote it ("4294.125")
    double ms = 0;                      // the same as a number
    int line = -1;                      // 0 or 1; -1 for the box as a whole
    std::string kind;                   // ring-on, key-detected, cid-sent, lost, ...
    std::optional<std::string> detail;  // unquoted, UTF-8

    // Nothing when text is not an EVENT line, or its time or line is not one.
    static std::optional<BoxEvent> parse(std::string_view text);

    // The detail's tab-separated fields (cid-sent: standard, number, name).
    std::vector<std::string> detailFields() const;
};

}  // namespace qzbox
