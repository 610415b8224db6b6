// SPDX-License-Identifier: Apache-2.0
#pragma once
// Paces a widget's repaints: at once when the last one is long enough ago,
// else when it will be. The box pushes levels in bursts; repainting on the
// burst itself, not on a timer after it, wakes the window once a burst. A
// repaint asked for and not painted yet covers whatever changes before it.

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

class RepaintPacer final : public QObject {
    Q_OBJECT
public:
    // repaint is called at most once per intervalMs, less the slack that
    // lets a burst a little early repaint at once.
    RepaintPacer(int intervalMs, std::function<void()> repaint, QObject* parent = nullptr);

    // Something changed: repaint now or once the interval is over.
    void request();
    // The widget painted (whatever the reason): the interval starts.
    void painted();
    bool isPending() const { return timer_.isActive(); }

private:
    void repaintNow();

    int intervalMs_;
    std::function<void()> repaint_;
    QTimer timer_;
    QElapsedTimer since_;
    bool asked_ = false;  // repaint_ called, painted() not yet
};
