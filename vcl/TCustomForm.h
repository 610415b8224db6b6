// SPDX-License-Identifier: Apache-2.0
#pragma once
// A top-level window. Its Left, Top, Width and Height are the outer (framed)
// window's, as placed on the screen.

#include "TControl.h"
#include "TFont.h"

enum TColor : int { clBtnFace, clWindow };

class TCustomForm : public TControl {
public:
    ~TCustomForm() override;

    Property<TCustomForm, AnsiString> Caption{this, &TCustomForm::GetCaption, &TCustomForm::SetCaption};
    Property<TCustomForm, TColor> Color{this, &TCustomForm::GetColor, &TCustomForm::SetColor};
    TFont* const Font;
    // After the window has painted itself.
    TNotifyEvent OnPaint;

    void Show();
    // Hides the window; the main window's close ends the message loop.
    void Close();

protected:
    explicit TCustomForm(TComponent* Owner);

    Rect GetBoundsRect() const override;
    void SetBoundsRect(const Rect& r) override;

private:
    class Window;

    AnsiString GetCaption() const;
    void SetCaption(const AnsiString& caption);
    TColor GetColor() const { return color_; }
    void SetColor(const TColor& color);
    void ApplyOuterSize();

    Window* window_;
    TColor color_ = clWindow;
    Rect outer_{0, 0, 0, 0};
};
