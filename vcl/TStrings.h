// SPDX-License-Identifier: Apache-2.0
#pragma once
// The lines of a multi-line edit. Lines are only appended at the end or all
// cleared; the user may also type into the edit.

#include "AnsiString.h"

class QPlainTextEdit;

class TStrings final {
public:
    explicit TStrings(QPlainTextEdit* edit) : edit_(edit) {}
    TStrings(const TStrings&) = delete;
    TStrings& operator=(const TStrings&) = delete;

    // Appends one new last line.
    void Add(const AnsiString& line);
    void Clear();
    int Count() const;
    // Throws std::out_of_range outside 0 .. Count() - 1.
    AnsiString operator[](int index) const;

private:
    QPlainTextEdit* edit_;
    // An empty document reads as no line, one empty line as one.
    bool hasLines_ = false;
};
