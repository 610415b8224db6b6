// SPDX-License-Identifier: Apache-2.0
#include "TControl.h"

#include <QWidget>
#include <algorithm>

// Ties a Qt widget to the component tree and places it. The setters for one edge read the whole
// rectangle, change one field and write it back through the virtual GetBoundsRect and
// SetBoundsRect, so a class that overrides these two redefines every edge. A new TabOrder rebuilds
// the focus chain of the owner's controls.
TControl::TControl(TComponent* Owner, QWidget* widget, bool window) : TComponent(Owner), widget_(widget) {
    auto* parent = dynamic_cast<TControl*>(Owner);
    if (parent && !window) widget_->setParent(parent->widget_);
}

TControl::~TControl() {
    // The owner destroys its components before its own widget, so ours still lives.
    delete widget_;
}

TControl::Rect TControl::GetBoundsRect() const {
    const QRect g = widget_->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

void TControl::SetBoundsRect(const Rect& r) { widget_->setGeometry(r.left, r.top, r.width, r.height); }

void TControl::SetBounds(int left, int top, int width, int height) { SetBoundsRect({left, top, width, height}); }

void TControl::SetLeft(const int& v) {
    Rect r = GetBoundsRect();
    r.left = v;
    SetBoundsRect(r);
}

void TControl::SetTop(const int& v) {
    Rect r = GetBoundsRect();
    r.top = v;
    SetBoundsRect(r);
}

void TControl::SetWidth(const int& v) {
    Rect r = GetBoundsRect();
    r.width = v;
    SetBoundsRect(r);
}

void TControl::SetHeight(const int& v) {
    Rect r = GetBoundsRect();
    r.height = v;
    SetBoundsRect(r);
}

void TControl::SetTabOrder(const int& order) {
    tabOrder_ = order;
    ChainTabs();
}

void TControl::ChainTabs() {
    TComponent* owner = Owner();
    // Without an owner there are no siblings to chain.
    if (!owner) return;
    std::vector<TControl*> order;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        auto* c = dynamic_cast<TControl*>(owner->Components(i));
        if (c && c->tabOrder_ >= 0) order.push_back(c);
    }
    // Stable, so equal orders keep creation order: A=2, B=0, C=2 gives B, A, C, linked below as B
    // to A, then A to C.
    std::stable_sort(order.begin(), order.end(),
                     [](const TControl* a, const TControl* b) { return a->tabOrder_ < b->tabOrder_; });
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1]->widget_, order[i]->widget_);
}
