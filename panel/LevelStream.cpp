// SPDX-License-Identifier: Apache-2.0
#include "LevelStream.h"

#include "BoxState.h"
#include "ControlClient.h"

#include <string_view>

namespace {

// How soon the thread notices that it should stop while the box says
// nothing. Well above the 100 ms between the box's pushes: each wait that
// runs out ends in a short spin of the client's (it waits whole ms).
constexpr int kWakeMs = 500;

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
    : QThread(parent), location_(std::move(location)) {}

LevelStream::~LevelStream() {
    requestInterruption();
    wait();
}

void LevelStream::run() {
    std::string error;
    auto client = qzbox::ControlClient::connect(location_, error);
    std::string line;
    // Pushed lines may come before a later reply: every line goes the same way.
    for (const char* subscribe : {"levels", "watch", "states"}) {
        if (!client || !client->request(subscribe, line, error)) {
            emit lost(QString::fromStdString(error));
            return;
        }
        if (line.rfind("ERR ", 0) == 0 && std::string_view(subscribe) == "states") emit statesRefused();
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
    } else if (line.rfind(kState, 0) == 0) {
        const std::string_view json = std::string_view(line).substr(kState.size());
        std::string shown = shownPart(json);
        if (shown == stateShown_) return;
        const auto state = qzbox::stateFromJson(json);
        if (!state) return;
        stateShown_ = std::move(shown);
        flush();
        for (int i = 0; i < 2; ++i) {
            LineStatus s = LineStatus::ofLine(*state, i);
            auto& said = said_[static_cast<std::size_t>(i)];
            if (said == s) continue;
            said = s;
            emit statusReceived(i, s);
        }
    }
}

void LevelStream::flush() {
    if (frames_.isEmpty()) return;
    emit framesReceived(frames_);
    frames_.clear();
}
