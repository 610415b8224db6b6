// SPDX-License-Identifier: Apache-2.0
#pragma once
// The line's cable and the handset: plug, unplug, lift, hang up.

#include <QWidget>

class LineController;

class LineControls final : public QWidget {
    Q_OBJECT
public:
    explicit LineControls(LineController* line, QWidget* parent = nullptr);
};
