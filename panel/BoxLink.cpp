#include "BoxLink.h"

#include "ControlClient.h"
#include "LevelStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kNoBox = QStringLiteral("no box is open: start the console and press 启动硬件");

// The client's own sentence when nobody listens, as the panel words it.
QString closedBecause(const std::string& error) {
    return error.rfind("no box is open", 0) == 0 ? kNoBox : QString::fromStdString(error);
}

}  // namespace

BoxLink::BoxLink(QObject* parent) : QObject(parent), location_(qzbox::SocketLocation::fromEnvironment()) {
    qRegisterMetaType<LevelFrame>();
    qRegisterMetaType<BoxEvent>();
    qRegisterMetaType<LineStatus>();
    retry_.setInterval(kRetryMs);
    poll_.setInterval(kPollMs);
    connect(&retry_, &QTimer::timeout, this, &BoxLink::tryOpen);
    connect(&poll_, &QTimer::timeout, this, &BoxLink::poll);
    QTimer::singleShot(0, this, &BoxLink::tryOpen);
}

BoxLink::~BoxLink() = default;

void BoxLink::tryOpen() {
    std::string error;
    client_ = qzline::ControlClient::connect(location_, error);
    if (!client_) {
        retry_.start();
        emit closed(closedBecause(error));
        return;
    }
    retry_.stop();
    stream_ = std::make_unique<LevelStream>(location_);
    connect(stream_.get(), &LevelStream::frameReceived, this, &BoxLink::frameReceived);
    connect(stream_.get(), &LevelStream::eventReceived, this, &BoxLink::eventReceived);
    // A stream dropped before its last words arrive must not drop its successor.
    connect(stream_.get(), &LevelStream::lost, this, [this, stream = stream_.get()](const QString& why) {
        if (stream_.get() == stream) drop(why);
    });
    stream_->start();
    poll_.start();
    emit opened();
    poll();
}

void BoxLink::send(const QString& command) {
    if (!client_) {
        emit commandSent(command, kNoBox);
        return;
    }
    std::string reply, error;
    if (!client_->request(command.toStdString(), reply, error)) {
        emit commandSent(command, QString::fromStdString(error));
        drop(QString::fromStdString(error));
        return;
    }
    emit commandSent(command, QString::fromStdString(reply));
}

void BoxLink::poll() {
    if (!client_) return;
    std::string reply, error;
    if (!client_->request("state", reply, error)) {
        drop(QString::fromStdString(error));
        return;
    }
    if (reply.rfind("OK ", 0) != 0) return;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(reply.substr(3)));
    const QJsonArray lines = doc.object().value("lines").toArray();
    for (int i = 0; i < lines.size() && i < 2; ++i) {
        emit statusReceived(i, LineStatus::fromJson(lines.at(i).toObject()));
    }
}

void BoxLink::drop(const QString& why) {
    if (!client_ && !stream_) return;
    poll_.stop();
    stream_.reset();
    client_.reset();
    retry_.start();
    // The box going away is the usual reason; say so the usual way.
    emit closed(why == QStringLiteral("the box closed the connection") ? kNoBox : why);
}
