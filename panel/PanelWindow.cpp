// SPDX-License-Identifier: Apache-2.0
#include "PanelWindow.h"

#include "BoxLink.h"
#include "LineColumn.h"
#include "LineController.h"
#include "PanelLog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>

PanelWindow::PanelWindow(QWidget* parent)
    : QWidget(parent), banner_(new QLabel(this)), log_(new PanelLog(this)), link_(new BoxLink(this)) {
    setWindowTitle(QStringLiteral("Qz线路模拟面板"));
    banner_->setObjectName("banner");
    banner_->setWordWrap(true);
    banner_->setMargin(6);
    banner_->setText(QStringLiteral("正在寻找虚拟盒子…"));

    auto* lines = new QWidget(this);
    auto* lineLayout = new QHBoxLayout(lines);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 2; ++i) {
        auto* line = new LineController(i + 1, this);
        controllers_[static_cast<std::size_t>(i)] = line;
        connect(line, &LineController::command, link_, &BoxLink::send);
        connect(line, &LineController::refused, log_, &PanelLog::refused);
        auto* c = new LineColumn(line, lines);
        columns_[static_cast<std::size_t>(i)] = c;
        lineLayout->addWidget(c);
    }
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(lines);
    split->addWidget(log_);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);

    // A plain window: nothing here is what a main window's layout is for
    // (bars, docks). Its margins are those a main window's central widget
    // has, a widget inside the window.
    auto* layout = new QVBoxLayout(this);
    QStyleOption inside;
    inside.initFrom(this);
    inside.state &= ~QStyle::State_Window;
    const auto margin = [&](QStyle::PixelMetric m) { return style()->pixelMetric(m, &inside); };
    layout->setContentsMargins(margin(QStyle::PM_LayoutLeftMargin), margin(QStyle::PM_LayoutTopMargin),
                               margin(QStyle::PM_LayoutRightMargin), margin(QStyle::PM_LayoutBottomMargin));
    layout->addWidget(banner_);
    layout->addWidget(split, 1);
    resize(1000, 820);

    connect(link_, &BoxLink::opened, this, &PanelWindow::opened);
    connect(link_, &BoxLink::closed, this, &PanelWindow::closed);
    connect(link_, &BoxLink::commandSent, log_, &PanelLog::sent);
    connect(link_, &BoxLink::statusReceived, this,
            [this](int line, const LineStatus& s) { column(line)->showStatus(s); });
    connect(link_, &BoxLink::frameReceived, this, [this](const LevelFrame& f) { column(f.line)->showFrame(f); });
    connect(link_, &BoxLink::eventReceived, this, [this](const qzbox::BoxEvent& e) {
        log_->detected(e);
        if (e.line >= 0) column(e.line)->showBoxEvent(e);
    });
}

PanelWindow::~PanelWindow() = default;

bool PanelWindow::focusNextPrevChild(bool next) {
    // Qt's focus chain follows the order in which widgets joined the window,
    // and the pages behind the tabs join late: Tab follows the window's order.
    QList<QWidget*> stops;
    for (const LineColumn* c : columns_) stops.append(c->tabStops());
    stops.append(log_);
    stops.removeIf([](const QWidget* w) { return !w->isVisible() || !w->isEnabled(); });
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    if (at < 0) return QWidget::focusNextPrevChild(next);
    const qsizetype to = (at + (next ? 1 : stops.size() - 1)) % stops.size();
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void PanelWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // After the rest of this first paint pass, and before the pages behind
    // the tabs are built (their timers come after this one).
    if (!link_->isStarted()) QTimer::singleShot(0, link_, &BoxLink::start);
}

void PanelWindow::opened() {
    banner_->setText(QStringLiteral("已连接虚拟盒子"));
    log_->note(QStringLiteral("已连接虚拟盒子"));
    for (LineColumn* c : columns_) c->setLinkOpen(true);
}

void PanelWindow::closed(const QString& why) {
    // The banner serves as the memory of the last reason: the same one reported again neither
    // fills the log nor touches the columns. opened() overwrites it, so that reason is logged
    // again after a connection in between.
    if (banner_->text() == why) return;
    banner_->setText(why);
    log_->note(why);
    for (LineColumn* c : columns_) c->setLinkOpen(false);
}
