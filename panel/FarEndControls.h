// SPDX-License-Identifier: Apache-2.0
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

    // Where the file dialog opens: the folder of the file chosen last, else
    // the console's recordings (Record/ beside the programs), else home.
    static QString dialogFolder(const QString& lastChosen, const QString& programFolder);

private:
    void choose();

    LineController* line_;
    QString lastChosen_;
    QSpinBox* toneHz_;
    QDoubleSpinBox* toneDbm0_;
    QSpinBox* toneMs_;
    QDoubleSpinBox* noiseDbm0_;
};
