// SPDX-License-Identifier: Apache-2.0
#include "LevelStream.h"

#include "ControlClient.h"

namespace {

// How soon the thread notices that it should stop.
constexpr int kWakeMs = 100;

}  // namespace

LevelStream::LevelStream(qzbox::SocketLocation location, QObject* parent)
    : QThread(parent), location_(std::move(location)) {}

LevelStream::~LevelStream() {
    requestInterruption();
    wait();
}

void LevelStream::run() {
    std::string error;
    auto client = qzbox::ControlClient::connect(location_, error);
    std::string line;
    // Pushed lines may come before the second reply: every line goes the same way.
    for (const char* subscribe : {"levels", "watch"}) {
        if (!client || !client->request(subscribe, line, error)) {
            emit lost(QString::fromStdString(error));
            return;
        }
        dispatch(line);
    }
    while (!isInterruptionRequested()) {
        switch (client->readLine(line, kWakeMs, error)) {
        case qzbox::ControlClient::Read::Line: dispatch(line); break;
        case qzbox::ControlClient::Read::Timeout: break;
        case qzbox::ControlClient::Read::Failed: emit lost(QString::fromStdString(error)); return;
        }
    }
}

void LevelStream::dispatch(const std::string& line) {
    if (auto frame = LevelFrame::parse(line)) {
        emit frameReceived(*frame);
    } else if (auto event = qzbox::BoxEvent::parse(line)) {
        emit eventReceived(*event);
    }
}
