#pragma once
// The handset's keypad: each key dials one DTMF key with the tone and pause
// lengths set beside it.

#include <QWidget>

class QSpinBox;

class Keypad final : public QWidget {
    Q_OBJECT
public:
    explicit Keypad(int line, QWidget* parent = nullptr);

signals:
    void command(const QString& line);

private:
    int line_;
    QSpinBox* toneMs_ = nullptr;
    QSpinBox* pauseMs_ = nullptr;
};
