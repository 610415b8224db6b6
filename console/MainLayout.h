// SPDX-License-Identifier: Apache-2.0
#pragma once
// The main window's layout as data: the window itself and its 34 components.
// Texts are code page 936.

#include <span>
#include <variant>

#include "MainU.h"

namespace mainlayout {

// Which member of TForm1 the component is; its kind follows from the type.
using Field = std::variant<TLabel * TForm1::*, TEdit * TForm1::*, TMemo * TForm1::*, TButton * TForm1::*,
                           TTimer * TForm1::*, TOpenDialog * TForm1::*, TSaveDialog * TForm1::*>;
using Handler = void (TForm1::*)(TObject* Sender);

struct Component {
    const char* name;
    Field field;
    int left, top, width, height;  // controls only
    const char* text;              // caption, or a dialog's filter; nullptr: none
    int tabOrder;                  // -1: takes no focus
    int interval;                  // timers: milliseconds
    Handler handler;               // click or tick; nullptr: none
};

struct Window {
    const char* name;
    int left, top, width, height;  // outer size
    const char* caption;
    const char* fontName;
    int fontHeight;
};

const Window& window();
std::span<const Component> components();

}  // namespace mainlayout
