// SPDX-License-Identifier: Apache-2.0
#pragma once
// Rings the line: a count of rings and the cadence, or stops ringing.

#include <QWidget>

class LineController;
class QSpinBox;

class RingControls final : public QWidget {
    Q_OBJECT
public:
    explicit RingControls(LineController* line, QWidget* parent = nullptr);

private:
    QSpinBox* count_;
    QSpinBox* onMs_;
    QSpinBox* offMs_;
};
