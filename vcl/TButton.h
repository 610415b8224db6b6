// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "TControl.h"

class QPushButton;

class TButton final : public TControl {
public:
    explicit TButton(TComponent* Owner);

    Property<TButton, AnsiString> Caption{this, &TButton::GetCaption, &TButton::SetCaption};
    // One call per press.
    TNotifyEvent OnClick;

    // Presses the button as the user would.
    void Click();

private:
    AnsiString GetCaption() const;
    void SetCaption(const AnsiString& caption);

    QPushButton* button_;
};
