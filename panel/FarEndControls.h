#pragma once
// What the far end sends: a sound file, a tone, line noise; silencing it and
// hanging up.

#include <QWidget>

class LineController;
class QDoubleSpinBox;
class QSpinBox;

class FarEndControls final : public QWidget {
    Q_OBJECT
public:
    explicit FarEndControls(LineController* line, QWidget* parent = nullptr);

private:
    void choose();

    LineController* line_;
    QSpinBox* toneHz_;
    QDoubleSpinBox* toneDbm0_;
    QSpinBox* toneMs_;
    QDoubleSpinBox* noiseDbm0_;
};
