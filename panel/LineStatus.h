// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the box's state says of one line, as the panel shows it.

#include "BoxState.h"

#include <QMetaType>
#include <QString>

#include <optional>

struct LineStatus {
    bool plugged = true;
    bool offHook = false;
    bool ringing = false;     // the ring signal is on now
    bool ringActive = false;  // a ring (its cadence) is under way
    bool playing = false;
    std::optional<double> recordingSeconds;
    bool monitored = false;
    bool keysArmed = false;
    bool callerIdArmed = false;
    QString farEnd;   // what the far end sends, in words; empty: nothing
    QString profile;  // the line's profile ("cn", "us", ...); empty: not said

    // One line of the box's state (box/control's reading of it).
    static LineStatus fromJson(const qzbox::Json& line);
    // Line 0 or 1 of the box's whole state.
    static LineStatus ofLine(const qzbox::Json& state, int line);

    bool operator==(const LineStatus&) const = default;
};

Q_DECLARE_METATYPE(LineStatus)
