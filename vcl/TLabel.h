// SPDX-License-Identifier: Apache-2.0
#pragma once
// A text of fixed size, drawn from its top left corner; "\n" breaks lines.

#include "TControl.h"

class QLabel;

class TLabel final : public TControl {
public:
    explicit TLabel(TComponent* Owner);

    Property<TLabel, AnsiString> Caption{this, &TLabel::GetCaption, &TLabel::SetCaption};

private:
    AnsiString GetCaption() const;
    void SetCaption(const AnsiString& caption);

    QLabel* label_;
};
