// SPDX-License-Identifier: Apache-2.0
#pragma once
// The second connection: subscribes to levels and events and reads them on a
// thread of its own, so that a slow window never holds up the box's pushes.
// What the box pushed at once reaches the window's thread as one queued
// signal of frames (each wakes the window), events in their place among them.

#include "LevelFrame.h"
#include "QtBoxEvent.h"
#include "SocketLocation.h"

#include <QList>
#include <QThread>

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
    void lost(const QString& why);

protected:
    void run() override;

private:
    void dispatch(const std::string& line);
    void flush();

    QList<LevelFrame> frames_;  // read and not yet sent
    qzbox::SocketLocation location_;
};
