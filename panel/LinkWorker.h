// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command connection to the box, on a thread of the link's own: each
// request waits there for its reply (a few seconds at most), so a box that
// is slow or stopped never holds up the window. Everything it says comes
// back as signals, queued to whoever listens.

#include "LineStatus.h"
#include "SocketLocation.h"

#include <QObject>

#include <memory>

namespace qzbox {
class ControlClient;
}

class LinkWorker final : public QObject {
    Q_OBJECT
public:
    explicit LinkWorker(qzbox::SocketLocation location);
    ~LinkWorker() override;
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    // Run on the worker's thread, in the order asked.
    void open();
    void close();
    // Without a connection the reply is why there is none.
    void request(const QString& command);
    // The state of both lines, then polled(), with or without a connection.
    void poll();

signals:
    void opened();
    void openFailed(const QString& why);
    // The connection failed under a request; it is closed.
    void lost(const QString& why);
    void replied(const QString& command, const QString& reply);
    void statusReceived(int line, const LineStatus& status);
    void polled();

private:
    void readState();

    qzbox::SocketLocation location_;
    std::unique_ptr<qzbox::ControlClient> client_;
};
