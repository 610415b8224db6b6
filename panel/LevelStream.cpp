// SPDX-License-Identifier: Apache-2.0
#include "LevelStream.h"

#include "BoxState.h"
#include "ControlClient.h"

#include <string_view>

namespace {

constexpr std::string_view kState = "STATE ";

// The state's text less the counters the panel does not show, which change
// at every push while a tone sounds or a line is silent: a state that differs
// only there is not parsed again.
std::string shownPart(std::string_view json) {
    std::string out(json);
    for (const std::string_view counter : {"\"now_ms\":", "\"ms_left\":", "\"silent_ms\":"}) {
        for (auto at = out.find(counter); at != std::string::npos; at = out.find(counter, at)) {
            at += counter.size();
            auto end = at;
            while (end < out.size() && out[end] != ',' && out[end] != '}') ++end;
            out.erase(at, end - at);
        }
    }
    return out;
}

}  // namespace

LevelStream::LevelStream(qzbox::SocketLocation location, QObject* parent)
    : QThread(parent), location_(std::move(location)) {
    // Queued after everything run() said.
    connect(this, &QThread::finished, this, &LevelStream::listen);
}

LevelStream::~LevelStream() {
    requestInterruption();
    wait();
    delete notifier_;  // before the descriptor it watches closes
}

void LevelStream::run() {
    std::string error;
    auto client = qzbox::ControlClient::connect(location_, error);
    std::string line;
    // The state first, so that its reply comes before anything pushed; pushed
    // lines may come before a later reply: every line goes the same way.
    for (const char* subscribe : {"states", "levels", "watch"}) {
        if (!client || isInterruptionRequested() || !client->request(subscribe, line, error)) {
            if (!isInterruptionRequested()) emit lost(QString::fromStdString(error));
            return;
        }
        if (line.rfind("ERR ", 0) == 0 && std::string_view(subscribe) == "states") emit statesRefused();
        dispatch(line);
    }
    flush();
    client_ = std::move(client);
}

void LevelStream::listen() {
    if (!client_ || isInterruptionRequested()) return;
    notifier_ = new QSocketNotifier(client_->fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LevelStream::readAvailable);
    readAvailable();  // what came with the replies
}

void LevelStream::readAvailable() {
    // One read per wake: what is left of a line, or came after, wakes this again.
    std::string line, error;
    do {
        switch (client_->readLine(line, 0, error)) {
        case qzbox::ControlClient::Read::Line: dispatch(line); break;
        case qzbox::ControlClient::Read::Timeout: break;
        case qzbox::ControlClient::Read::Failed:
            flush();
            notifier_->setEnabled(false);
            emit lost(QString::fromStdString(error));
            return;
        }
    } while (client_->hasLine());
    flush();
}

void LevelStream::dispatch(const std::string& line) {
    if (auto frame = LevelFrame::parse(line)) {
        frames_.append(*frame);
    } else if (auto event = qzbox::BoxEvent::parse(line)) {
        flush();
        emit eventReceived(*event);
    } else if (line.rfind(kState, 0) == 0) {
        const std::string_view json = std::string_view(line).substr(kState.size());
        std::string shown = shownPart(json);
        if (shown == stateShown_) return;
        const auto state = qzbox::stateFromJson(json);
        if (!state) return;
        stateShown_ = std::move(shown);
        flush();
        said_.sayChanged(*state, [this](int line, const LineStatus& s) { emit statusReceived(line, s); });
    }
}

void LevelStream::flush() {
    if (frames_.isEmpty()) return;
    emit framesReceived(frames_);
    frames_.clear();
}
