// SPDX-License-Identifier: Apache-2.0
#pragma once
// The font of a control and of the controls inside it.

#include "AnsiString.h"
#include "Property.h"

class QWidget;

class TFont final {
public:
    explicit TFont(QWidget* widget) : widget_(widget) {}
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    // A family missing from the system is substituted by fontconfig.
    Property<TFont, AnsiString> Name{this, &TFont::GetName, &TFont::SetName};
    // Negative: character height in pixels. A cell height (positive) is not supported.
    Property<TFont, int> Height{this, &TFont::GetHeight, &TFont::SetHeight};

private:
    AnsiString GetName() const;
    void SetName(const AnsiString& name);
    int GetHeight() const;
    void SetHeight(const int& height);

    QWidget* widget_;
};
