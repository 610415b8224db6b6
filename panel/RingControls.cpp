// SPDX-License-Identifier: Apache-2.0
#include "RingControls.h"

#include "LineController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>

namespace {

// The range must come before the value: a new QSpinBox goes from 0 to 99, so setting 1000 first
// would leave 99.
QSpinBox* spin(QWidget* parent, const char* name, int low, int high, int value, const QString& suffix) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(low, high);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

}  // namespace

// The boxes hold the only copy of the settings, starting at 3 rings of 1000 ms on and 4000 ms off.
// The pause may be 0, but the ring itself lasts at least 100 ms.
RingControls::RingControls(LineController* line, QWidget* parent)
    : QWidget(parent),
      count_(spin(this, "ringCount", 0, 100, 3, QStringLiteral(" 次"))),
      onMs_(spin(this, "ringOnMs", 100, 10000, 1000, QStringLiteral(" ms"))),
      offMs_(spin(this, "ringOffMs", 0, 20000, 4000, QStringLiteral(" ms"))) {
    // Shown in place of the number at the box's minimum, here 0. value() still returns 0, which
    // ring() sends as "until answered".
    count_->setSpecialValueText(QStringLiteral("直到接听"));
    onMs_->setSingleStep(100);
    offMs_->setSingleStep(100);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("振铃次数"), count_);
    form->addRow(QStringLiteral("响"), onMs_);
    form->addRow(QStringLiteral("停"), offMs_);
    auto* ring = new QPushButton(QStringLiteral("振铃(&R)"), this);
    ring->setObjectName("ring");
    auto* stop = new QPushButton(QStringLiteral("停止振铃"), this);
    stop->setObjectName("ringStop");
    // Made without a parent: addRow() hands it to the form.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ring);
    buttons->addWidget(stop);
    form->addRow(buttons);
    // The values are read at each click, so later edits count. The button is a child of this
    // widget, so the captured this is not used after the widget is gone.
    connect(ring, &QPushButton::clicked, line,
            [this, line] { line->ring(count_->value(), onMs_->value(), offMs_->value()); });
    connect(stop, &QPushButton::clicked, line, &LineController::stopRing);
}
