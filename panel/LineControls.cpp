// SPDX-License-Identifier: Apache-2.0
#include "LineControls.h"

#include "LineController.h"

#include "ProtocolValues.h"

#include <QAbstractItemView>
#include <QComboBox>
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
    // The box's own list; what is chosen goes as a command, and what the
    // box then says the line is comes back through showProfile. Made after
    // the buttons: Tab follows the order widgets are made in.
    profile_ = new QComboBox(this);
    profile_->setObjectName(QStringLiteral("profile"));
    profile_->setToolTip(QStringLiteral("线路制式：振铃、来电显示与信号音"));
    for (const std::string& name : qzbox::protocol::lineProfileNames()) profile_->addItem(QString::fromStdString(name));
    profile_->setCurrentIndex(-1);
    layout->addWidget(profile_);
    connect(profile_, &QComboBox::activated, line,
            [this, line](int index) { line->profile(profile_->itemText(index)); });
}

void LineControls::showProfile(const QString& name) {
    // Not while the list is open: the person is choosing. The list's view is
    // made when the list first opens; view() would make it now.
    const auto* list = profile_->findChild<QAbstractItemView*>();
    if (list != nullptr && list->isVisible()) return;
    const int index = profile_->findText(name);
    if (index != profile_->currentIndex()) profile_->setCurrentIndex(index);
}
