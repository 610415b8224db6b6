#pragma once
// Rings the line: a count of rings and the cadence, or stops ringing.

#include <QWidget>

class QSpinBox;

class RingControls final : public QWidget {
    Q_OBJECT
public:
    explicit RingControls(int line, QWidget* parent = nullptr);

signals:
    void command(const QString& line);

private:
    int line_;
    QSpinBox* count_;
    QSpinBox* onMs_;
    QSpinBox* offMs_;
};
