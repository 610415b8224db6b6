// SPDX-License-Identifier: Apache-2.0
#pragma once
// The panel's two connections to the open box: commands on a LinkWorker's
// thread, levels, events and the state, which the box pushes when it changes,
// on a LevelStream. Nothing here
// waits for the box: requests are queued to the worker and what it answers
// comes back as signals. With no box it tries again every second; when the
// box closes it goes back to trying. Nothing runs before start(): the panel
// starts it once its window is on the screen.

#include "LevelFrame.h"
#include "LineStatus.h"
#include "QtBoxEvent.h"
#include "SocketLocation.h"

#include <QObject>
#include <QThread>
#include <QTimer>

class LevelStream;
class LinkWorker;

class BoxLink final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 1000;
    // A box that does not push its state is polled: the state is words, and 4
    // a second is as fast as they are read.
    static constexpr int kPollMs = 250;

    explicit BoxLink(QObject* parent = nullptr);
    // Waits for the request under way, if any (its deadline bounds it).
    ~BoxLink() override;
    BoxLink(const BoxLink&) = delete;
    BoxLink& operator=(const BoxLink&) = delete;

    // Starts the link's thread and tries at once; once only.
    void start();
    bool isStarted() const { return started_; }
    bool isOpen() const { return open_; }
    // Commands sent and not answered yet.
    int pendingRequests() const { return pending_; }
    // One command line, sent after those before it; its reply, or why there
    // is none, comes as commandSent.
    void send(const QString& command);

signals:
    void opened();
    void closed(const QString& why);
    void commandSent(const QString& command, const QString& reply);
    void statusReceived(int line, const LineStatus& status);
    void frameReceived(const LevelFrame& frame);
    void eventReceived(const qzbox::BoxEvent& event);

private:
    void tryOpen();
    void workerOpened();
    void openFailed(const QString& why);
    void drop(const QString& why);
    void retireStream();

    qzbox::SocketLocation location_;
    QThread thread_;
    LinkWorker* worker_;  // lives on thread_, deleted when it ends (or with this, if it never ran)
    LevelStream* stream_ = nullptr;
    QTimer retry_;
    bool started_ = false;
    bool open_ = false;
    bool opening_ = false;
    int pending_ = 0;
};
