// SPDX-License-Identifier: Apache-2.0
#include "TFont.h"

#include <QFont>
#include <QWidget>
#include <stdexcept>

#include "QtText.h"

// Reads and writes the font of a borrowed widget. Each setter changes a copy of the current font
// and hands it back, so name and height leave each other alone. Height is the negated pixel size:
// -16 sets 16 pixels.
AnsiString TFont::GetName() const { return vcl::fromQString(widget_->font().family()); }

void TFont::SetName(const AnsiString& name) {
    QFont f = widget_->font();
    f.setFamilies({vcl::toQString(name)});
    f.setStyleHint(QFont::SansSerif);
    widget_->setFont(f);
}

int TFont::GetHeight() const {
    const int px = widget_->font().pixelSize();
    if (px < 0) throw std::logic_error("TFont::Height: font was set in points");
    return -px;
}

void TFont::SetHeight(const int& height) {
    if (height >= 0) throw std::logic_error("TFont::Height: only negative (character) heights are supported");
    QFont f = widget_->font();
    f.setPixelSize(-height);
    widget_->setFont(f);
}
