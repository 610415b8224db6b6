#include "LineControls.h"

#include <QHBoxLayout>
#include <QPushButton>

LineControls::LineControls(int line, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    struct Button {
        const char* name;
        QString caption;
        const char* verb;
    };
    const Button buttons[] = {
        {"offhook", QStringLiteral("摘机(&O)"), "offhook"},
        {"onhook", QStringLiteral("挂机(&N)"), "onhook"},
        {"plug", QStringLiteral("接入线路"), "plug"},
        {"unplug", QStringLiteral("拔出线路"), "unplug"},
    };
    for (const Button& b : buttons) {
        auto* button = new QPushButton(b.caption, this);
        button->setObjectName(b.name);
        layout->addWidget(button);
        const QString text = QStringLiteral("%1 %2").arg(b.verb).arg(line);
        connect(button, &QPushButton::clicked, this, [this, text] { emit command(text); });
    }
}
