// SPDX-License-Identifier: Apache-2.0
#include "LineControls.h"

#include "LineController.h"

#include <QHBoxLayout>
#include <QPushButton>

LineControls::LineControls(LineController* line, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    struct Button {
        const char* name;
        QString caption;
        void (LineController::*intent)();
    };
    const Button buttons[] = {
        {"offhook", QStringLiteral("摘机(&O)"), &LineController::offHook},
        {"onhook", QStringLiteral("挂机(&N)"), &LineController::onHook},
        {"plug", QStringLiteral("接入线路"), &LineController::plug},
        {"unplug", QStringLiteral("拔出线路"), &LineController::unplug},
    };
    for (const Button& b : buttons) {
        auto* button = new QPushButton(b.caption, this);
        button->setObjectName(b.name);
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, line, b.intent);
    }
}
