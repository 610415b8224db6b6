// SPDX-License-Identifier: Apache-2.0
#include "TStrings.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <stdexcept>

#include "QtText.h"

// Presents the edit's text blocks as lines. Even an empty Qt document has one block, so hasLines_
// tells no line from one empty line: Add sets it and Clear resets it.
void TStrings::Add(const AnsiString& line) {
    QTextCursor end(edit_->document());
    end.movePosition(QTextCursor::End);
    // The first line fills the block already there; later ones open their own.
    if (Count() > 0) end.insertBlock();
    end.insertText(vcl::toQString(line));
    hasLines_ = true;
    // As the platform's edit does: the caret follows the new line into view.
    edit_->setTextCursor(end);
    edit_->ensureCursorVisible();
}

void TStrings::Clear() {
    edit_->clear();
    hasLines_ = false;
}

int TStrings::Count() const {
    const QTextDocument* doc = edit_->document();
    // Typed text counts even before any Add.
    if (!hasLines_ && doc->isEmpty()) return 0;
    return doc->blockCount();
}

AnsiString TStrings::operator[](int index) const {
    if (index < 0 || index >= Count()) throw std::out_of_range("TStrings index");
    return vcl::fromQString(edit_->document()->findBlockByNumber(index).text());
}
