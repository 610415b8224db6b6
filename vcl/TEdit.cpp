// SPDX-License-Identifier: Apache-2.0
#include "TEdit.h"

#include <QLineEdit>

#include "QtText.h"

TEdit::TEdit(TComponent* Owner) : TControl(Owner, new QLineEdit), edit_(static_cast<QLineEdit*>(Widget())) {}

AnsiString TEdit::GetText() const { return vcl::fromQString(edit_->text()); }

void TEdit::SetText(const AnsiString& text) {
    if (!(text == lastBytes_) || lastShown_.isNull()) {
        lastShown_ = vcl::toQString(text);
        lastBytes_ = text;
    }
    // The same text again would only repaint the field; what it shows is the same.
    if (edit_->text() != lastShown_) edit_->setText(lastShown_);
}
