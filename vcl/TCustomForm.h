// SPDX-License-Identifier: Apache-2.0
#pragma once
// A top-level window. Its Left, Top, Width and Height are the outer (framed)
// window's, as placed on the screen.

#include "TControl.h"
#include "TFont.h"

class QSettings;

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
    // Keeps the window's size and place in settings, under the line panel's
    // key: put back now over the bounds it was made with, written when the
    // window closes. A value that is no geometry leaves the window as it is.
    // settings must outlive the form.
    void KeepPlaceIn(QSettings* settings);
    static constexpr const char* kPlaceKey = "window/geometry";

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
    void SavePlace();

    Window* window_;
    QSettings* placeSettings_ = nullptr;
    // Put back from settings: the bounds it was made with no longer apply.
    bool placeRestored_ = false;
    TColor color_ = clWindow;
    Rect outer_{0, 0, 0, 0};
};
