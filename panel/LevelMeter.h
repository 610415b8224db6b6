// SPDX-License-Identifier: Apache-2.0
#pragma once
// A line's level in dBm0 as a bar from -80 to +3 with its value written on it.

#include "RepaintPacer.h"

#include <QWidget>

class LevelMeter final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLowDbm0 = -80;
    static constexpr int kHighDbm0 = 3;

    explicit LevelMeter(QWidget* parent = nullptr);

    void setLevel(int dbm0);
    int level() const { return level_; }

    QSize sizeHint() const override { return {240, 20}; }
    QSize minimumSizeHint() const override { return {120, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int level_ = -100;
    RepaintPacer repaint_;  // as the spectrogram's
};
