// SPDX-License-Identifier: Apache-2.0
#include "LinkWorker.h"

#include "BoxState.h"
#include "ControlClient.h"

LinkWorker::LinkWorker(qzbox::SocketLocation location) : location_(std::move(location)) {}

LinkWorker::~LinkWorker() = default;

void LinkWorker::open() {
    std::string error;
    client_ = qzbox::ControlClient::connect(location_, error);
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
    const auto state = qzbox::stateFrom(reply);
    if (!state) return;
    for (int i = 0; i < 2; ++i) {
        emit statusReceived(i, LineStatus::fromJson(qzbox::field(*state, "lines/" + std::to_string(i))));
    }
}
