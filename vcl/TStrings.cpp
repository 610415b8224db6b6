#include "TStrings.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <stdexcept>

#include "QtText.h"

void TStrings::Add(const AnsiString& line) {
    const QString text = vcl::toQString(line);
    if (Count() == 0) {
        edit_->setPlainText(text);
    } else {
        edit_->appendPlainText(text);
    }
    hasLines_ = true;
}

void TStrings::Clear() {
    edit_->clear();
    hasLines_ = false;
}

int TStrings::Count() const {
    const QTextDocument* doc = edit_->document();
    if (!hasLines_ && doc->isEmpty()) return 0;
    return doc->blockCount();
}

AnsiString TStrings::operator[](int index) const {
    if (index < 0 || index >= Count()) throw std::out_of_range("TStrings index");
    return vcl::fromQString(edit_->document()->findBlockByNumber(index).text());
}
