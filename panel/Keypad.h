// SPDX-License-Identifier: Apache-2.0
#pragma once
// The handset's keypad: each key dials one DTMF key with the tone and pause
// lengths set beside it.

#include <QWidget>

class LineController;
class QSpinBox;

class Keypad final : public QWidget {
    Q_OBJECT
public:
    explicit Keypad(LineController* line, QWidget* parent = nullptr);

private:
    QSpinBox* toneMs_ = nullptr;
    QSpinBox* pauseMs_ = nullptr;
};
