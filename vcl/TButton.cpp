// SPDX-License-Identifier: Apache-2.0
#include "TButton.h"

#include <QPushButton>

#include "QtText.h"

// Wraps a QPushButton and passes its clicked signal on to OnClick, which is looked up at each
// press and may be empty. Click takes the same path through Qt.
TButton::TButton(TComponent* Owner) : TControl(Owner, new QPushButton), button_(static_cast<QPushButton*>(Widget())) {
    button_->setAutoDefault(false);
    QObject::connect(button_, &QPushButton::clicked, [this] {
        if (OnClick) OnClick(this);
    });
}

void TButton::Click() { button_->click(); }

AnsiString TButton::GetCaption() const { return vcl::fromQString(button_->text()); }

void TButton::SetCaption(const AnsiString& caption) { button_->setText(vcl::toQString(caption)); }
