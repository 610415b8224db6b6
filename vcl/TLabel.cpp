// SPDX-License-Identifier: Apache-2.0
#include "TLabel.h"

#include <QLabel>

#include "QtText.h"

// Shows its caption in a QLabel, converting it at each read and write. Plain text format keeps
// markup such as <b> visible as typed.
TLabel::TLabel(TComponent* Owner) : TControl(Owner, new QLabel), label_(static_cast<QLabel*>(Widget())) {
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setTextFormat(Qt::PlainText);
}

AnsiString TLabel::GetCaption() const { return vcl::fromQString(label_->text()); }

void TLabel::SetCaption(const AnsiString& caption) { label_->setText(vcl::toQString(caption)); }
