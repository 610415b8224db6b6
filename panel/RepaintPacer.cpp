// SPDX-License-Identifier: Apache-2.0
#include "RepaintPacer.h"

namespace {

// Bursts come about an interval apart, some a little early: those repaint at
// once rather than waking the window a few ms later.
constexpr int kSlackPercent = 20;

}  // namespace

RepaintPacer::RepaintPacer(int intervalMs, std::function<void()> repaint, QObject* parent)
    : QObject(parent), intervalMs_(intervalMs), repaint_(std::move(repaint)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &RepaintPacer::repaintNow);
}

void RepaintPacer::request() {
    if (asked_ || timer_.isActive()) return;
    const qint64 since = since_.isValid() ? since_.elapsed() : intervalMs_;
    if (since >= intervalMs_ * (100 - kSlackPercent) / 100) {
        repaintNow();
    } else {
        timer_.start(static_cast<int>(intervalMs_ - since));
    }
}

void RepaintPacer::repaintNow() {
    asked_ = true;
    repaint_();
}

void RepaintPacer::painted() {
    asked_ = false;
    since_.start();
}
