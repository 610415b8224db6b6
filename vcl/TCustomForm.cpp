// SPDX-License-Identifier: Apache-2.0
#include "TCustomForm.h"

#include <QCloseEvent>
#include <QPaintEvent>
#include <QPalette>
#include <QSettings>
#include <QWidget>
#include <stdexcept>

#include "QtText.h"

// Shows a form as a top-level widget whose paint, show and close events call back into the form.
// Bounds mean the framed window: outer_ holds the wanted rectangle, and ApplyOuterSize takes off
// the frame when bounds are set and again on show. A place restored from settings raises
// placeRestored_, which keeps the show from applying outer_ until new bounds are assigned.
class TCustomForm::Window final : public QWidget {
public:
    explicit Window(TCustomForm& form) : QWidget(nullptr, Qt::Window), form_(form) {}

protected:
    void paintEvent(QPaintEvent* e) override {
        QWidget::paintEvent(e);
        if (form_.OnPaint) form_.OnPaint(&form_);
    }
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        // The frame is known only once the window is shown.
        if (!form_.placeRestored_) form_.ApplyOuterSize();
    }
    void closeEvent(QCloseEvent* e) override {
        QWidget::closeEvent(e);
        if (e->isAccepted()) form_.SavePlace();
    }

private:
    TCustomForm& form_;
};

// The window only stores the reference here, as the form is still being built. Passing true keeps
// it parentless even when the owner is a control.
TCustomForm::TCustomForm(TComponent* Owner) : TControl(Owner, new Window(*this), true), Font(new TFont(Widget())) {
    window_ = static_cast<Window*>(Widget());
}

TCustomForm::~TCustomForm() {
    // The controls go before the window that holds their widgets.
    DestroyComponents();
    delete Font;
}

void TCustomForm::Show() {
    window_->show();
    // As the platform does: the control first in the focus order starts with the focus.
    TControl* first = nullptr;
    for (int i = 0; i < ComponentCount(); ++i) {
        auto* c = dynamic_cast<TControl*>(Components(i));
        // The strict comparison lets the earlier created control win a tie, as the stable sort in
        // ChainTabs does.
        if (c && c->TabOrder >= 0 && (!first || c->TabOrder < first->TabOrder)) first = c;
    }
    if (first) first->Widget()->setFocus();
}

void TCustomForm::Close() { window_->close(); }

void TCustomForm::KeepPlaceIn(QSettings* settings) {
    placeSettings_ = settings;
    const QVariant saved = settings->value(kPlaceKey);
    // A missing key yields an invalid variant, which fails the type test, so the bounds set before
    // stay in force.
    if (saved.typeId() == QMetaType::QByteArray && window_->restoreGeometry(saved.toByteArray())) placeRestored_ = true;
}

void TCustomForm::SavePlace() {
    if (!placeSettings_) return;
    placeSettings_->setValue(kPlaceKey, window_->saveGeometry());
    // Writes the value out now instead of leaving it to QSettings' own later moment.
    placeSettings_->sync();
}

AnsiString TCustomForm::GetCaption() const { return vcl::fromQString(window_->windowTitle()); }

void TCustomForm::SetCaption(const AnsiString& caption) { window_->setWindowTitle(vcl::toQString(caption)); }

void TCustomForm::SetColor(const TColor& color) {
    QPalette p = window_->palette();
    switch (color) {
    // The colour is copied from the palette at this moment, into the role that paints the window's
    // background.
    case clBtnFace: p.setColor(QPalette::Window, p.color(QPalette::Button)); break;
    case clWindow: p.setColor(QPalette::Window, p.color(QPalette::Base)); break;
    default: throw std::logic_error("TCustomForm::Color: colour not supported");
    }
    window_->setPalette(p);
    window_->setAutoFillBackground(true);
    color_ = color;
}

TControl::Rect TCustomForm::GetBoundsRect() const {
    const QRect g = window_->frameGeometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

void TCustomForm::SetBoundsRect(const Rect& r) {
    outer_ = r;
    // Newly assigned bounds win over a restored place, also at the next show.
    placeRestored_ = false;
    ApplyOuterSize();
}

void TCustomForm::ApplyOuterSize() {
    // With an 816 x 639 frame around an 800 x 600 client area this is 16 x 39, so an outer size of
    // 500 x 300 resizes to 484 x 261. move counts the frame in; resize does not.
    const QSize frame = window_->frameGeometry().size() - window_->size();
    window_->move(outer_.left, outer_.top);
    window_->resize(outer_.width - frame.width(), outer_.height - frame.height());
}
