// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command connection to the box, on a thread of the link's own: each
// request waits there for its reply (a few seconds at most), so a box that
// is slow or stopped never holds up the window. Everything it says comes
// back as signals, queued to whoever listens. The state comes pushed on the
// LevelStream's connection; only a box that does not push it is polled, on a
// timer of this thread, which says only what changed, so that an idle box
// never wakes the window.

#include "LineStatus.h"
#include "SocketLocation.h"

#include <QObject>
#include <QTimer>


#include <memory>

namespace qzbox {
class ControlClient;
}

class LinkWorker final : public QObject {
    Q_OBJECT
public:
    // pollMs: how often the state is read while polled.
    LinkWorker(qzbox::SocketLocation location, int pollMs);
    ~LinkWorker() override;
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    // Run on the worker's thread, in the order asked.
    void open();
    void close();
    // For a box that does not push its state: read it at once and then every
    // pollMs until closed; a line's status comes at once, and again whenever
    // it changes.
    void startPolling();
    // Without a connection the reply is why there is none.
    void request(const QString& command);

signals:
    void opened();
    void openFailed(const QString& why);
    // The connection failed under a request; it is closed.
    void lost(const QString& why);
    void replied(const QString& command, const QString& reply);
    void statusReceived(int line, const LineStatus& status);

private:
    void poll();
    void forget();

    qzbox::SocketLocation location_;
    std::unique_ptr<qzbox::ControlClient> client_;
    QTimer poll_;
    SaidStatuses said_;  // what statusReceived said last
};
