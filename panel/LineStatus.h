// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the box's state says of one line, as the panel shows it.

#include "BoxState.h"

#include <QMetaType>
#include <QString>

#include <array>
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

// What was last said of each line's status, for saying only what changed.
class SaidStatuses final {
public:
    // Calls say(line, status) for each line of the box's whole state whose
    // status differs from what was said of it last (or nothing was yet).
    template <class Say>
    void sayChanged(const qzbox::Json& state, Say&& say) {
        for (int i = 0; i < 2; ++i) {
            LineStatus s = LineStatus::ofLine(state, i);
            auto& said = said_[static_cast<std::size_t>(i)];
            if (said == s) continue;
            said = s;
            say(i, *said);
        }
    }
    void forget() { said_ = {}; }

private:
    std::array<std::optional<LineStatus>, 2> said_;
};

Q_DECLARE_METATYPE(LineStatus)
