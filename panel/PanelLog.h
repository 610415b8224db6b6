// SPDX-License-Identifier: Apache-2.0
#pragma once
// What was sent and what the box answered and detected, newest at the bottom.

#include "QtBoxEvent.h"

#include <QPlainTextEdit>

class PanelLog final : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 2000;

    explicit PanelLog(QWidget* parent = nullptr);

    void sent(const QString& command, const QString& reply);
    void refused(const QString& verb, const QString& why);
    void detected(const qzbox::BoxEvent& event);
    void note(const QString& text);
};
