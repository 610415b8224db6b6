// SPDX-License-Identifier: Apache-2.0
#pragma once
// A call with caller identity: number (or the withheld and unavailable
// presets), name, standard, time and rings.

#include "CallRequest.h"

#include <QWidget>

class LineController;
class QCheckBox;
class QComboBox;
class QCompleter;
class QDateTimeEdit;
class QLineEdit;
class QSpinBox;

class CallForm final : public QWidget {
    Q_OBJECT
public:
    explicit CallForm(LineController* line, QWidget* parent = nullptr);

    // The call the form holds now.
    CallRequest request() const;
    // What the form needs only once it is used: the number's completion
    // from its presets. Called after the first paint (LineColumn does).
    void finish();

private:
    CallRequest::Standard standard() const;

    QComboBox* number_;
    QLineEdit* name_;
    QComboBox* standard_;
    QCheckBox* now_;
    QDateTimeEdit* time_;
    QSpinBox* count_;
    QCompleter* numberCompleter_;
};
