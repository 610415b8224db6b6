// SPDX-License-Identifier: Apache-2.0
#include "QtText.h"

#include <algorithm>

#include "CodePage.h"

namespace vcl {

QString toQString(const AnsiString& text) {
    const std::string& bytes = text.Bytes();
    // Plain ASCII reads the same in both, and spares the converter.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromStdString(qztext::cp936ToUtf8(bytes));
}

AnsiString fromQString(const QString& text) { return AnsiString(qztext::utf8ToCp936(text.toStdString())); }

}  // namespace vcl
