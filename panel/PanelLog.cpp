// SPDX-License-Identifier: Apache-2.0
#include "PanelLog.h"

#include <QTime>

// A read-only, unwrapped log in which each kind of entry is formatted by its own method and then
// stamped by note().
PanelLog::PanelLog(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName("log");
    setReadOnly(true);
    // Beyond this count the oldest lines are dropped from the top.
    setMaximumBlockCount(kMaxLines);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

// Both texts go in with one arg() call, so a "%2" inside the command is not taken for the reply's
// place.
void PanelLog::sent(const QString& command, const QString& reply) {
    note(QStringLiteral("→ %1   %2").arg(command, reply));
}

void PanelLog::refused(const QString& verb, const QString& why) { note(QStringLiteral("✗ %1   %2").arg(verb, why)); }

void PanelLog::detected(const qzbox::BoxEvent& e) {
    const QString where = e.line < 0 ? QStringLiteral("盒子") : QStringLiteral("第%1路").arg(e.line + 1);
    note(QStringLiteral("← %1 %2 %3")
             .arg(where, QString::fromStdString(e.kind), QString::fromStdString(e.detail.value_or("")))
             .trimmed());
}

void PanelLog::note(const QString& text) {
    appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz  ")) + text);
}
