// SPDX-License-Identifier: Apache-2.0
#include "TTimer.h"

#include <QTimer>
#include <stdexcept>

// Runs a QTimer while the timer is enabled and its interval is above 0. The setters store their
// value and leave starting and stopping to Update.
TTimer::TTimer(TComponent* Owner) : TComponent(Owner), timer_(std::make_unique<QTimer>()) {
    // A precise timer never ticks before its interval is up.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
    Update();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(const bool& enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(const int& ms) {
    if (ms < 0) throw std::invalid_argument("TTimer::Interval below 0");
    interval_ = ms;
    // Update leaves an active timer alone, so without this stop the old period would go on.
    timer_->stop();
    Update();
}

void TTimer::Update() {
    if (enabled_ && interval_ > 0) {
        if (!timer_->isActive()) timer_->start(interval_);
    } else {
        timer_->stop();
    }
}

void TTimer::Tick() {
    // Checked again for a tick already due when the timer was disabled.
    if (enabled_ && OnTimer) OnTimer(this);
}
