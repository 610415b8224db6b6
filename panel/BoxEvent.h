// SPDX-License-Identifier: Apache-2.0
#pragma once
// One EVENT line of the box: something that happened on a line.

#include <QMetaType>
#include <QString>

#include <optional>
#include <string_view>

struct BoxEvent {
    double ms = 0;   // box time
    int line = -1;   // 0 or 1; -1 for the box as a whole ("lost N")
    QString kind;    // key-detected, cid-decoded, hook-off, ring-on, ...
    QString detail;  // unquoted, UTF-8

    // "EVENT MS LINE KIND [DETAIL]"; nothing when the line is not one.
    static std::optional<BoxEvent> parse(std::string_view text);
};

Q_DECLARE_METATYPE(BoxEvent)
