// SPDX-License-Identifier: Apache-2.0
#include "LineColumn.h"

#include "CallForm.h"
#include "FarEndControls.h"
#include "Keypad.h"
#include "LevelMeter.h"
#include "LineController.h"
#include "LineControls.h"
#include "LineStatusView.h"
#include "RingControls.h"
#include "Spectrogram.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Lays out one line's column and feeds it: what the box reports goes to the status view, meter and
// spectrogram, while what a person does goes out through the LineController. The constructor makes
// four tabs but fills only the first; the first paint, or an earlier tab change, leads to
// buildPages, which fills the rest once. setLinkOpen switches the driving half on and off, and
// wipes the display on closing if showsBox_ says something from the box is on show.
QString firstLocalFile(const QMimeData* mime) {
    if (mime == nullptr) return {};
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
}

// What Tab stops at under root, in the order the widgets were made (which
// is the order they are shown in): widgets that hand their focus to another
// stay out, and so do popups, which are windows of their own.
QList<QWidget*> tabStops(const QWidget* root) {
    QList<QWidget*> stops;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->focusProxy() == nullptr && w->window() == root->window()) {
            stops.append(w);
        }
    }
    return stops;
}

}  // namespace

LineColumn::LineColumn(LineController* line, QWidget* parent)
    : QFrame(parent),
      status_(new LineStatusView(this)),
      meter_(new LevelMeter(this)),
      spectrogram_(new Spectrogram(this)),
      drive_(new QWidget(this)),
      lineControls_(new LineControls(line, drive_)),
      tabs_(new QTabWidget(drive_)),
      line_(line) {
    setObjectName(QStringLiteral("line%1").arg(line->line()));
    setFrameShape(QFrame::StyledPanel);
    tabs_->setDocumentMode(true);
    setAcceptDrops(true);
    auto* title = new QLabel(QStringLiteral("第%1路").arg(line->line()), this);
    callForm_ = new CallForm(line_);
    tabs_->addTab(callForm_, QStringLiteral("来电"));
    // These pages get an empty layout only; buildPages fills them by index, so the order here must
    // match its array: 1 ring, 2 keypad, 3 far end.
    for (const QString& later : {QStringLiteral("振铃"), QStringLiteral("拨号"), QStringLiteral("远端")}) {
        auto* page = new QWidget;
        new QVBoxLayout(page);
        page->layout()->setContentsMargins(0, 0, 0, 0);
        tabs_->addTab(page, later);
    }

    auto* driveLayout = new QVBoxLayout(drive_);
    driveLayout->setContentsMargins(0, 0, 0, 0);
    driveLayout->addWidget(lineControls_);
    driveLayout->addWidget(tabs_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(status_);
    layout->addWidget(meter_);
    layout->addWidget(spectrogram_, 1);
    layout->addWidget(drive_);

    // Connected after the tabs are added: adding the first tab makes it current and emits
    // currentChanged, which would build the pages during construction.
    connect(tabs_, &QTabWidget::currentChanged, this, &LineColumn::buildPages);
    drive_->setEnabled(false);  // until a box is found; the rest starts clear
}

// Pages that are not current are listed too; PanelWindow::focusNextPrevChild drops what is hidden
// or disabled. The leading :: reaches the helper above instead of this method.
QList<QWidget*> LineColumn::tabStops() const {
    QList<QWidget*> stops = ::tabStops(lineControls_);
    stops.append(tabs_->tabBar());
    for (int i = 0; i < tabs_->count(); ++i) stops.append(::tabStops(tabs_->widget(i)));
    return stops;
}

void LineColumn::buildPages() {
    // Reached from the timer, from a tab change and from outside; a second pass would add a second
    // set of widgets to the pages.
    if (pagesBuilt_) return;
    pagesBuilt_ = true;
    callForm_->finish();
    auto* ring = new RingControls(line_);
    auto* keypad = new Keypad(line_);
    auto* farEnd = new FarEndControls(line_);
    QWidget* const pages[] = {ring, keypad, farEnd};
    for (int i = 0; i < 3; ++i) tabs_->widget(i + 1)->layout()->addWidget(pages[i]);
}

void LineColumn::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // Painting repeats, so pagesQueued_ keeps it to one timer. If a tab change builds the pages
    // before it fires, buildPages just returns.
    if (pagesBuilt_ || pagesQueued_) return;
    pagesQueued_ = true;
    QTimer::singleShot(0, this, &LineColumn::buildPages);
}

void LineColumn::showStatus(const LineStatus& status) {
    showsBox_ = true;
    status_->show(status);
    lineControls_->showProfile(status.profile);
    setRinging(status.ringing);
}

void LineColumn::showFrame(const LevelFrame& frame) {
    showsBox_ = true;
    meter_->setLevel(frame.dbm0);
    spectrogram_->addFrame(frame);
}

// Ring events use the same setRinging as showStatus, so whichever came last decides what is shown.
// Other kinds change no widget here.
void LineColumn::showBoxEvent(const qzbox::BoxEvent& event) {
    showsBox_ = true;
    if (event.kind == "ring-on") setRinging(true);
    if (event.kind == "ring-off") setRinging(false);
}

void LineColumn::setRinging(bool on) {
    status_->setRinging(on);
    spectrogram_->setRinging(on);
}

void LineColumn::setLinkOpen(bool open) {
    drive_->setEnabled(open);
    // Clear already: each try without a box costs nothing more.
    if (open || !showsBox_) return;
    showsBox_ = false;
    status_->clear();
    lineControls_->showProfile({});
    setRinging(false);
    meter_->setLevel(LevelFrame::kFloorDbm0);
    spectrogram_->clear();
}

void LineColumn::dragEnterEvent(QDragEnterEvent* event) {
    if (drive_->isEnabled() && !firstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void LineColumn::dropEvent(QDropEvent* event) {
    // Of several files dropped at once, only the first local one is played.
    const QString path = firstLocalFile(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    line_->play(path);
}
