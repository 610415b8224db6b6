// SPDX-License-Identifier: Apache-2.0
#include "LevelStream.h"

#include "ControlClient.h"

namespace {

// How soon the thread notices that it should stop while the box says
// nothing. Well above the 100 ms between the box's pushes: each wait that
// runs out ends in a short spin of the client's (it waits whole ms).
constexpr int kWakeMs = 500;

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
    flush();
    while (!isInterruptionRequested()) {
        // Waits for the next push, then takes what else is there already.
        switch (client->readLine(line, frames_.isEmpty() ? kWakeMs : 0, error)) {
        case qzbox::ControlClient::Read::Line: dispatch(line); break;
        case qzbox::ControlClient::Read::Timeout: flush(); break;
        case qzbox::ControlClient::Read::Failed:
            flush();
            emit lost(QString::fromStdString(error));
            return;
        }
    }
}

void LevelStream::dispatch(const std::string& line) {
    if (auto frame = LevelFrame::parse(line)) {
        frames_.append(*frame);
    } else if (auto event = qzbox::BoxEvent::parse(line)) {
        flush();
        emit eventReceived(*event);
    }
}

void LevelStream::flush() {
    if (frames_.isEmpty()) return;
    emit framesReceived(frames_);
    frames_.clear();
}
