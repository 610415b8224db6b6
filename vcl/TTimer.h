// SPDX-License-Identifier: Apache-2.0
#pragma once
// A periodic event on the window's thread. Enabling a running timer leaves
// its period alone; once disabled, no tick runs, not even one already due;
// ticks that fall due while the thread is busy do not pile up.

#include <memory>

#include "Property.h"
#include "TComponent.h"

class QTimer;

class TTimer final : public TComponent {
public:
    explicit TTimer(TComponent* Owner);
    ~TTimer() override;

    // Starts enabled, with 1000 ms, as the platform's timer does.
    Property<TTimer, bool> Enabled{this, &TTimer::GetEnabled, &TTimer::SetEnabled};
    // Milliseconds; changing it restarts a running timer's period. 0: no ticks.
    Property<TTimer, int> Interval{this, &TTimer::GetInterval, &TTimer::SetInterval};
    TNotifyEvent OnTimer;

private:
    bool GetEnabled() const { return enabled_; }
    void SetEnabled(const bool& enabled);
    int GetInterval() const { return interval_; }
    void SetInterval(const int& ms);
    void Update();
    void Tick();

    std::unique_ptr<QTimer> timer_;
    bool enabled_ = true;
    int interval_ = 1000;
};
