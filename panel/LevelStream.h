// SPDX-License-Identifier: Apache-2.0
#pragma once
// The second connection: subscribes to the state, levels and events on a
// thread of its own (the box may be slow to answer), then reads what the box
// pushes on the window's thread, woken by the socket itself: each push wakes
// the process once, not a reader and then the window. The box never waits
// for a reader; a window held up for long (the box gives up after 10 s
// unread) loses the stream and the link connects again. What the box pushed
// at once comes as one signal of frames, events and line statuses in their
// place among them. A status comes once, then only when it changes.

#include "LevelFrame.h"
#include "LineStatus.h"
#include "QtBoxEvent.h"
#include "SocketLocation.h"

#include <QList>
#include <QSocketNotifier>
#include <QThread>

#include <memory>
#include <string>

namespace qzbox {
class ControlClient;
}

class LevelStream final : public QThread {
    Q_OBJECT
public:
    explicit LevelStream(qzbox::SocketLocation location, QObject* parent = nullptr);
    // Waits for the subscription under way, if any (its deadlines bound it).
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
    // Connects and subscribes; nothing more is read there.
    void run() override;

private:
    // On the window's thread, once run() is over.
    void listen();
    void readAvailable();
    void dispatch(const std::string& line);
    void flush();

    QList<LevelFrame> frames_;  // read and not yet sent
    SaidStatuses said_;         // what statusReceived said last
    std::string stateShown_;    // the last state parsed, as shownPart has it
    qzbox::SocketLocation location_;
    std::unique_ptr<qzbox::ControlClient> client_;  // run()'s, then the window thread's
    QSocketNotifier* notifier_ = nullptr;
};
