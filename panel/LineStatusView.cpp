// SPDX-License-Identifier: Apache-2.0
#include "LineStatusView.h"

#include <QGridLayout>
#include <QLabel>

namespace {

// Shows one LineStatus as a grid of labels, with the far end across the bottom row. show writes
// the fields from a status, setRinging recolours the lamp alone and so can follow ring events
// between statuses, and clear goes back to dashes and an unlit lamp. ringing_ remembers the lamp's
// state so that repeats cost nothing.
QLabel* field(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

LineStatusView::LineStatusView(QWidget* parent)
    : QWidget(parent),
      cable_(field(this, "cable")),
      hook_(field(this, "hook")),
      ringLamp_(field(this, "ringLamp")),
      recording_(field(this, "recording")),
      playing_(field(this, "playing")),
      monitored_(field(this, "monitored")),
      keys_(field(this, "keysArmed")),
      callerId_(field(this, "callerIdArmed")),
      farEnd_(field(this, "farEnd")) {
    // The lamp's text is set once; afterwards only its colour changes, which is why clear leaves
    // it out of its list.
    ringLamp_->setText(QStringLiteral("● 振铃"));
    farEnd_->setWordWrap(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(cable_, 0, 0);
    grid->addWidget(hook_, 0, 1);
    grid->addWidget(ringLamp_, 0, 2);
    grid->addWidget(recording_, 1, 0);
    grid->addWidget(playing_, 1, 1);
    grid->addWidget(monitored_, 1, 2);
    grid->addWidget(keys_, 2, 0);
    grid->addWidget(callerId_, 2, 1);
    grid->addWidget(farEnd_, 3, 0, 1, 3);
    clear();
}

void LineStatusView::set(QLabel* label, const QString& text) {
    // A status carries all fields even when one has changed; labels that already read right are
    // left alone.
    if (label->text() != text) label->setText(text);
}

void LineStatusView::show(const LineStatus& s) {
    set(cable_, s.plugged ? QStringLiteral("连线") : QStringLiteral("断线"));
    set(hook_, s.offHook ? QStringLiteral("摘机") : QStringLiteral("挂机"));
    setRinging(s.ringing);
    set(recording_, s.recordingSeconds ? QStringLiteral("录音中 %1 秒").arg(*s.recordingSeconds, 0, 'f', 1)
                                       : QStringLiteral("未录音"));
    set(playing_, s.playing ? QStringLiteral("放音中") : QStringLiteral("未放音"));
    set(monitored_, s.monitored ? QStringLiteral("监听中") : QStringLiteral("未监听"));
    set(keys_, s.keysArmed ? QStringLiteral("收按键：已准备") : QStringLiteral("收按键：未准备"));
    set(callerId_, s.callerIdArmed ? QStringLiteral("收来电：已准备") : QStringLiteral("收来电：未准备"));
    set(farEnd_, QStringLiteral("远端：") + (s.farEnd.isEmpty() ? QStringLiteral("无") : s.farEnd));
    // A path or address worth copying; the other fields are single words. A
    // selectable label carries a text document of its own, which the dash
    // shown until the box answers does not need at the first paint.
    if (!(farEnd_->textInteractionFlags() & Qt::TextSelectableByMouse)) {
        farEnd_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
}

void LineStatusView::setRinging(bool on) {
    if (on == ringing_) return;
    ringing_ = on;
    // Works on a copy of the label's palette and replaces only the text colour. Unlit, the lamp
    // takes this widget's disabled text colour, so it looks greyed out although the label stays
    // enabled.
    QPalette p = ringLamp_->palette();
    p.setColor(QPalette::WindowText,
               on ? QColor(230, 160, 0) : palette().color(QPalette::Disabled, QPalette::WindowText));
    ringLamp_->setPalette(p);
}

void LineStatusView::clear() {
    for (QLabel* label : {cable_, hook_, recording_, playing_, monitored_, keys_, callerId_, farEnd_}) {
        label->setText(QStringLiteral("—"));
    }
    // Set to true first so that setRinging(false) gets past its check for no change. Without this
    // the call from the constructor, where ringing_ is already false, would leave the lamp in the
    // normal text colour.
    ringing_ = true;
    setRinging(false);
}
