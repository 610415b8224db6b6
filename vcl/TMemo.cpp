// SPDX-License-Identifier: Apache-2.0
#include "TMemo.h"

#include <QPlainTextEdit>

// Drives one QPlainTextEdit from two sides: this class sets its scroll bars and wrapping, while
// Lines edits its text. The constructor runs both setters so that the widget agrees with the
// properties from the start.
TMemo::TMemo(TComponent* Owner)
    : TControl(Owner, new QPlainTextEdit),
      Lines(new TStrings(static_cast<QPlainTextEdit*>(Widget()))),
      edit_(static_cast<QPlainTextEdit*>(Widget())) {
    SetScrollBars(ssNone);
    SetWordWrap(true);
}

// Lines only borrows the edit, which the base destructor deletes afterwards.
TMemo::~TMemo() { delete Lines; }

void TMemo::SetScrollBars(const TScrollStyle& style) {
    const bool h = style == ssHorizontal || style == ssBoth;
    const bool v = style == ssVertical || style == ssBoth;
    edit_->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit_->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Kept for the getter, which does not ask the widget.
    scrollBars_ = style;
}

bool TMemo::GetWordWrap() const { return edit_->lineWrapMode() == QPlainTextEdit::WidgetWidth; }

void TMemo::SetWordWrap(const bool& wrap) {
    edit_->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}
