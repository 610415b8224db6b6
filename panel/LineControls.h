// SPDX-License-Identifier: Apache-2.0
#pragma once
// The line's cable and the handset: plug, unplug, lift, hang up; and the
// line's profile (its country), chosen here and shown as the box has it.

#include <QWidget>

class LineController;
class QComboBox;

class LineControls final : public QWidget {
    Q_OBJECT
public:
    explicit LineControls(LineController* line, QWidget* parent = nullptr);

    // The profile the box's state gives the line; empty: not known.
    void showProfile(const QString& name);

private:
    QComboBox* profile_ = nullptr;
};
