// SPDX-License-Identifier: Apache-2.0
#include "TOpenDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <stdexcept>

#include "QtText.h"
#include "TControl.h"

namespace {

// "wav|*.wav|all|*.*" -> "wav (*.wav);;all (*.*)"
QString qtFilter(const AnsiString& filter) {
    const QStringList parts = vcl::toQString(filter).split(u'|');
    // Must come before the parity test: an empty text splits into one empty part, an odd count.
    if (filter.IsEmpty()) return {};
    // A trailing bar fails too: "wav|*.wav|" splits into three parts.
    if (parts.size() % 2 != 0) throw std::invalid_argument("dialog filter needs description|pattern pairs");
    QStringList out;
    // Qt separates patterns by spaces, so "*.wav;*.mp3" becomes "*.wav *.mp3"; ";;" is left to
    // separate the pairs.
    for (qsizetype i = 0; i < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(u';', u' '));
    return out.join(u";;");
}

}  // namespace

AnsiString TOpenDialog::InitialPath() const {
    const QString name = vcl::toQString(FileName);
    if (InitialDir.IsEmpty() || QFileInfo(name).isAbsolute()) return FileName;
    // "/data" and "a.wav" give "/data/a.wav".
    return vcl::fromQString(QDir(vcl::toQString(InitialDir)).filePath(name));
}

bool TOpenDialog::Execute() {
    // Asked first, so with a hook the filter is not even parsed.
    if (ExecuteHook) return ExecuteHook(*this);
    auto* owner = dynamic_cast<TControl*>(Owner());
    // An owner that is no control leaves the dialog without a parent window.
    QWidget* parent = owner ? owner->Widget() : nullptr;
    const QString filter = qtFilter(Filter);
    const QString initial = vcl::toQString(InitialPath());
    const QString chosen =
        save_ ? QFileDialog::getSaveFileName(parent, {}, initial, filter, nullptr, QFileDialog::DontConfirmOverwrite)
              : QFileDialog::getOpenFileName(parent, {}, initial, filter);
    // Cancelling returns an empty path; FileName keeps its value.
    if (chosen.isEmpty()) return false;
    FileName = vcl::fromQString(chosen);
    return true;
}
