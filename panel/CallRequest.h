// SPDX-License-Identifier: Apache-2.0
#pragma once
// A call with caller identity, as the call form holds it.

#include <QDateTime>
#include <QString>

#include <optional>

struct CallRequest {
    enum class Standard { Bell202, V23, Dtmf };
    // What the caller ID says in place of a number.
    enum class Withheld { No, Private, Unavailable };

    Standard standard = Standard::Bell202;
    int rings = 2;                  // 0: until answered
    std::optional<QDateTime> time;  // nothing: the box's now
    QString number;                 // digits; not sent when withheld
    Withheld withheld = Withheld::No;
    QString name;  // empty: none; never sent with DTMF, which carries none
};
