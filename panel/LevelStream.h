// SPDX-License-Identifier: Apache-2.0
#pragma once
// The second connection: subscribes to levels and events and reads them on a
// thread of its own, so that a slow window never holds up the box's pushes;
// each line reaches the window's thread as a queued signal.

#include "LevelFrame.h"
#include "QtBoxEvent.h"
#include "SocketLocation.h"

#include <QThread>

class LevelStream final : public QThread {
    Q_OBJECT
public:
    explicit LevelStream(qzbox::SocketLocation location, QObject* parent = nullptr);
    ~LevelStream() override;
    LevelStream(const LevelStream&) = delete;
    LevelStream& operator=(const LevelStream&) = delete;

signals:
    void frameReceived(const LevelFrame& frame);
    void eventReceived(const qzbox::BoxEvent& event);
    void lost(const QString& why);

protected:
    void run() override;

private:
    void dispatch(const std::string& line);

    qzbox::SocketLocation location_;
};
