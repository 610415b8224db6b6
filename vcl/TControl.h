// SPDX-License-Identifier: Apache-2.0
#pragma once
// A visible component: a Qt widget placed in its owner's client area.

#include "Property.h"
#include "TComponent.h"

class QWidget;

class TControl : public TComponent {
public:
    ~TControl() override;

    Property<TControl, int> Left{this, &TControl::GetLeft, &TControl::SetLeft};
    Property<TControl, int> Top{this, &TControl::GetTop, &TControl::SetTop};
    Property<TControl, int> Width{this, &TControl::GetWidth, &TControl::SetWidth};
    Property<TControl, int> Height{this, &TControl::GetHeight, &TControl::SetHeight};
    // Keyboard focus order among the owner's controls, 0 first; -1: none.
    Property<TControl, int> TabOrder{this, &TControl::GetTabOrder, &TControl::SetTabOrder};

    void SetBounds(int left, int top, int width, int height);
    QWidget* Widget() const { return widget_; }

protected:
    // Takes the widget; unless it is a window of its own, it is placed in the
    // owner's widget when the owner is a control.
    TControl(TComponent* Owner, QWidget* widget, bool window = false);

    struct Rect {
        int left, top, width, height;
    };
    virtual Rect GetBoundsRect() const;
    virtual void SetBoundsRect(const Rect& r);

private:
    int GetLeft() const { return GetBoundsRect().left; }
    int GetTop() const { return GetBoundsRect().top; }
    int GetWidth() const { return GetBoundsRect().width; }
    int GetHeight() const { return GetBoundsRect().height; }
    void SetLeft(const int& v);
    void SetTop(const int& v);
    void SetWidth(const int& v);
    void SetHeight(const int& v);
    int GetTabOrder() const { return tabOrder_; }
    void SetTabOrder(const int& order);
    void ChainTabs();

    QWidget* widget_;
    int tabOrder_ = -1;
};
