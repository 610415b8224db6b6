// SPDX-License-Identifier: Apache-2.0
#include "LevelMeter.h"

#include "Spectrogram.h"

#include <QPainter>

#include <algorithm>

// Draws a line's level as a coloured bar with marks every 20 dB and the value as text. setLevel()
// stores a changed level and asks the pacer for a repaint; the pacer's callback calls update(),
// and paintEvent() reports back with painted() before it draws. The widget is declared opaque, so
// paintEvent() has to fill its whole area itself.
LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent), repaint_(Spectrogram::kRepaintMs, [this] { update(); }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("电平 (dBm0)"));
}

void LevelMeter::setLevel(int dbm0) {
    if (dbm0 == level_) return;
    level_ = dbm0;
    repaint_.request();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    repaint_.painted();
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, QColor(30, 30, 30));
    // Only the bar is clamped; colour and text use the level as it came.
    const int clamped = std::clamp(level_, kLowDbm0, kHighDbm0);
    // At a width of 240, -10 gives 70 * 240 / 83, a bar of 202 pixels. The marks below use the
    // same formula, so both have to change together.
    const int w = (clamped - kLowDbm0) * r.width() / (kHighDbm0 - kLowDbm0);
    // Line noise green, speech yellow, near full scale red.
    const QColor fill = level_ > -6 ? QColor(220, 50, 40) : level_ > -30 ? QColor(230, 200, 40) : QColor(60, 180, 80);
    p.fillRect(QRect(r.left(), r.top(), w, r.height()), fill);
    p.setPen(QColor(90, 90, 90));
    for (int db = -60; db <= 0; db += 20) {
        const int x = (db - kLowDbm0) * r.width() / (kHighDbm0 - kLowDbm0);
        p.drawLine(x, r.top(), x, r.bottom());
    }
    p.setPen(Qt::white);
    const QString text = level_ <= -100 ? QStringLiteral("静音") : QStringLiteral("%1 dBm0").arg(level_);
    p.drawText(r.adjusted(4, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, text);
}
