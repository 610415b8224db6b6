// SPDX-License-Identifier: Apache-2.0
#include "Keypad.h"

#include "LineController.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Lays out the sixteen DTMF keys from these strings, one string to a row and one character to a
// button. A click sends that single key to LineController::dial together with the tone and pause
// lengths the two boxes hold at that moment, so a changed length applies from the next key on.
constexpr const char* kRows[] = {"123A", "456B", "789C", "*0#D"};

// Both lengths share the range and the 80 ms start; the name is what tells the boxes apart.
QSpinBox* lengthBox(QWidget* parent, const char* name) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(10, 5000);
    box->setValue(80);
    box->setSingleStep(10);
    box->setSuffix(QStringLiteral(" ms"));
    return box;
}

}  // namespace

Keypad::Keypad(LineController* line, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const QChar key = QLatin1Char(kRows[r][c]);
            auto* button = new QPushButton(QString(key), this);
            // Gives names such as key5 or key#.
            button->setObjectName(QStringLiteral("key") + key);
            button->setMinimumHeight(30);
            grid->addWidget(button, r, c);
            // The key is copied, but the length boxes are reached through this at the click: they
            // are still null while this loop runs.
            connect(button, &QPushButton::clicked, line,
                    [this, line, key] { line->dial(QString(key), toneMs_->value(), pauseMs_->value()); });
        }
    }
    layout->addLayout(grid);
    // After the keys, where they are shown: Tab goes by the order widgets are made.
    toneMs_ = lengthBox(this, "toneMs");
    pauseMs_ = lengthBox(this, "pauseMs");
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("音长"), toneMs_);
    form->addRow(QStringLiteral("间隔"), pauseMs_);
    layout->addLayout(form);
}
