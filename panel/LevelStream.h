// SPDX-License-Identifier: Apache-2.0
#pragma once
// The second connection: subscribes to levels, events and the state and reads
// them on a thread of its own, so that a slow window never holds up the box's
// pushes. What the box pushed at once reaches the window's thread as one
// queued signal of frames (each wakes the window), events and line statuses in
// their place among them. A status comes once, then only when it changes.

#include "LevelFrame.h"
#include "LineStatus.h"
#include "QtBoxEvent.h"
#include "SocketLocation.h"

#include <QList>
#include <QThread>

#include <array>
#include <optional>
#include <string>

class LevelStream final : public QThread {
    Q_OBJECT
public:
    explicit LevelStream(qzbox::SocketLocation location, QObject* parent = nullptr);
    ~LevelStream() override;
    LevelStream(const LevelStream&) = delete;
    LevelStream& operator=(const LevelStream&) = delete;

signals:
    // In the order the box sent them.
    void framesReceived(const QList<LevelFrame>& frames);
    void eventReceived(const qzbox::BoxEvent& event);
    void statusReceived(int line, const LineStatus& status);
    // The box does not push its state (it refused "states"): poll it.
    void statesRefused();
    void lost(const QString& why);

protected:
    void run() override;

private:
    void dispatch(const std::string& line);
    void flush();

    QList<LevelFrame> frames_;                       // read and not yet sent
    std::array<std::optional<LineStatus>, 2> said_;  // what statusReceived said last
    std::string stateShown_;                         // the last state parsed, as shownPart has it
    qzbox::SocketLocation location_;
};
