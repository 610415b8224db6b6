#pragma once
// The panel's two connections to the open box: commands and the polled state
// on this thread, levels and events on a LevelStream. With no box it tries
// again every second; when the box closes it goes back to trying.

#include "BoxEvent.h"
#include "LevelFrame.h"
#include "LineStatus.h"
#include "SocketLocation.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace qzline {
class ControlClient;
}
class LevelStream;

class BoxLink final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 1000;
    static constexpr int kPollMs = 200;

    // Tries at once.
    explicit BoxLink(QObject* parent = nullptr);
    ~BoxLink() override;
    BoxLink(const BoxLink&) = delete;
    BoxLink& operator=(const BoxLink&) = delete;

    bool isOpen() const { return client_ != nullptr; }
    // One command line; its reply, or why there is none, comes as commandSent.
    void send(const QString& command);

signals:
    void opened();
    void closed(const QString& why);
    void commandSent(const QString& command, const QString& reply);
    void statusReceived(int line, const LineStatus& status);
    void frameReceived(const LevelFrame& frame);
    void eventReceived(const BoxEvent& event);

private:
    void tryOpen();
    void poll();
    void drop(const QString& why);

    qzbox::SocketLocation location_;
    std::unique_ptr<qzline::ControlClient> client_;
    std::unique_ptr<LevelStream> stream_;
    QTimer retry_;
    QTimer poll_;
};
