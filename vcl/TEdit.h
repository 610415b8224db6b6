// SPDX-License-Identifier: Apache-2.0
#pragma once
// A single-line edit; the user may type into it.

#include <QString>

#include "TControl.h"

class QLineEdit;

class TEdit final : public TControl {
public:
    explicit TEdit(TComponent* Owner);

    // The whole text; setting replaces it.
    Property<TEdit, AnsiString> Text{this, &TEdit::GetText, &TEdit::SetText};

private:
    AnsiString GetText() const;
    void SetText(const AnsiString& text);

    QLineEdit* edit_;
    // Polls set the same few texts many times a second: convert each once.
    AnsiString lastBytes_;
    QString lastShown_;
};
