// SPDX-License-Identifier: Apache-2.0
#pragma once
// A multi-line edit holding lines of text; the user may type into it.

#include "TControl.h"
#include "TStrings.h"

class QPlainTextEdit;

enum TScrollStyle : int { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo final : public TControl {
public:
    explicit TMemo(TComponent* Owner);
    ~TMemo() override;

    TStrings* const Lines;
    Property<TMemo, TScrollStyle> ScrollBars{this, &TMemo::GetScrollBars, &TMemo::SetScrollBars};
    // Long lines wrap at the edit's width.
    Property<TMemo, bool> WordWrap{this, &TMemo::GetWordWrap, &TMemo::SetWordWrap};

private:
    TScrollStyle GetScrollBars() const { return scrollBars_; }
    void SetScrollBars(const TScrollStyle& style);
    bool GetWordWrap() const;
    void SetWordWrap(const bool& wrap);

    QPlainTextEdit* edit_;
    TScrollStyle scrollBars_ = ssNone;
};
