// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the box says of one line: cable, hook, a ring lamp that follows the
// cadence, recording, playing, monitoring, armed reception and the far end.

#include "LineStatus.h"

#include <QWidget>

class QLabel;

class LineStatusView final : public QWidget {
    Q_OBJECT
public:
    explicit LineStatusView(QWidget* parent = nullptr);

    void show(const LineStatus& status);
    void setRinging(bool on);
    void clear();

private:
    static void set(QLabel* label, const QString& text);

    QLabel* cable_;
    QLabel* hook_;
    QLabel* ringLamp_;
    QLabel* recording_;
    QLabel* playing_;
    QLabel* monitored_;
    QLabel* keys_;
    QLabel* callerId_;
    QLabel* farEnd_;
    bool ringing_ = false;
};
