// SPDX-License-Identifier: Apache-2.0
#include "LinkWorker.h"

#include "ControlClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

LinkWorker::LinkWorker(qzbox::SocketLocation location) : location_(std::move(location)) {}

LinkWorker::~LinkWorker() = default;

void LinkWorker::open() {
    std::string error;
    client_ = qzline::ControlClient::connect(location_, error);
    if (client_) {
        emit opened();
    } else {
        emit openFailed(QString::fromStdString(error));
    }
}

void LinkWorker::close() { client_.reset(); }

void LinkWorker::request(const QString& command) {
    if (!client_) {
        emit replied(command, QStringLiteral("no box is open"));
        return;
    }
    std::string reply, error;
    if (!client_->request(command.toStdString(), reply, error)) {
        client_.reset();
        emit replied(command, QString::fromStdString(error));
        emit lost(QString::fromStdString(error));
        return;
    }
    emit replied(command, QString::fromStdString(reply));
}

void LinkWorker::poll() {
    if (client_) readState();
    emit polled();
}

void LinkWorker::readState() {
    std::string reply, error;
    if (!client_->request("state", reply, error)) {
        client_.reset();
        emit lost(QString::fromStdString(error));
        return;
    }
    if (reply.rfind("OK ", 0) != 0) return;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(reply.substr(3)));
    const QJsonArray lines = doc.object().value("lines").toArray();
    for (int i = 0; i < lines.size() && i < 2; ++i) {
        emit statusReceived(i, LineStatus::fromJson(lines.at(i).toObject()));
    }
}
