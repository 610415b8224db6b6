// SPDX-License-Identifier: Apache-2.0
#include "LinkWorker.h"

#include "BoxState.h"
#include "ControlClient.h"

// Runs commands and state polling over one ControlClient, one request at a time, and reports by
// signals. A set client_ means the connection is open; a failed request drops it and stops the
// timer, and open has to run again before more can be sent.
LinkWorker::LinkWorker(qzbox::SocketLocation location, int pollMs) : location_(std::move(location)), poll_(this) {
    // The timer is a child of the worker, so it moves along when the worker is moved to its
    // thread.
    poll_.setInterval(pollMs);
    connect(&poll_, &QTimer::timeout, this, &LinkWorker::poll);
}

LinkWorker::~LinkWorker() = default;

void LinkWorker::open() {
    std::string error;
    client_ = qzbox::ControlClient::connect(location_, error);
    if (!client_) {
        emit openFailed(QString::fromStdString(error));
        return;
    }
    emit opened();
}

void LinkWorker::startPolling() {
    if (!client_) return;
    // Makes the first poll report both lines, even if nothing changed since an earlier connection.
    said_.forget();
    poll();
    // The poll just made may have failed and closed the connection.
    if (client_) poll_.start();
}

void LinkWorker::close() { forget(); }

void LinkWorker::forget() {
    poll_.stop();
    client_.reset();
}

void LinkWorker::request(const QString& command) {
    if (!client_) {
        emit replied(command, QStringLiteral("no box is open"));
        return;
    }
    std::string reply, error;
    if (!client_->request(command.toStdString(), reply, error)) {
        forget();
        emit replied(command, QString::fromStdString(error));
        emit lost(QString::fromStdString(error));
        return;
    }
    emit replied(command, QString::fromStdString(reply));
}

void LinkWorker::poll() {
    if (!client_) return;
    std::string reply, error;
    if (!client_->request("state", reply, error)) {
        forget();
        emit lost(QString::fromStdString(error));
        return;
    }
    const auto state = qzbox::stateFrom(reply);
    // An unreadable state is skipped; the connection and timer carry on.
    if (!state) return;
    said_.sayChanged(*state, [this](int line, const LineStatus& s) { emit statusReceived(line, s); });
}
