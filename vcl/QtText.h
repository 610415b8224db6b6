// SPDX-License-Identifier: Apache-2.0
#pragma once
// The layer's one crossing between its 8-bit code page 936 texts and Qt's.

#include <QString>

#include "AnsiString.h"

namespace vcl {

// Bytes that do not decode show as U+FFFD.
QString toQString(const AnsiString& text);
// Characters without a code page 936 form become '?'.
AnsiString fromQString(const QString& text);

}  // namespace vcl
