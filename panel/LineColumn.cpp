#include "LineColumn.h"

#include "CallForm.h"
#include "FarEndControls.h"
#include "Keypad.h"
#include "LevelMeter.h"
#include "LineControls.h"
#include "LineStatusView.h"
#include "RingControls.h"
#include "Spectrogram.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QString firstLocalFile(const QMimeData* mime) {
    if (mime == nullptr) return {};
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
}

}  // namespace

LineColumn::LineColumn(int line, QWidget* parent)
    : QGroupBox(QStringLiteral("第%1路").arg(line + 1), parent),
      status_(new LineStatusView(this)),
      meter_(new LevelMeter(this)),
      spectrogram_(new Spectrogram(this)),
      drive_(new QWidget(this)),
      tabs_(new QTabWidget(drive_)),
      farEnd_(new FarEndControls(line + 1)) {
    setObjectName(QStringLiteral("line%1").arg(line + 1));
    setAcceptDrops(true);
    auto* lineControls = new LineControls(line + 1);
    auto* ring = new RingControls(line + 1);
    auto* call = new CallForm(line + 1);
    auto* keypad = new Keypad(line + 1);
    tabs_->addTab(call, QStringLiteral("来电"));
    tabs_->addTab(ring, QStringLiteral("振铃"));
    tabs_->addTab(keypad, QStringLiteral("拨号"));
    tabs_->addTab(farEnd_, QStringLiteral("远端"));

    auto* driveLayout = new QVBoxLayout(drive_);
    driveLayout->setContentsMargins(0, 0, 0, 0);
    driveLayout->addWidget(lineControls);
    driveLayout->addWidget(tabs_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(meter_);
    layout->addWidget(spectrogram_, 1);
    layout->addWidget(drive_);

    connect(lineControls, &LineControls::command, this, &LineColumn::command);
    connect(ring, &RingControls::command, this, &LineColumn::command);
    connect(call, &CallForm::command, this, &LineColumn::command);
    connect(keypad, &Keypad::command, this, &LineColumn::command);
    connect(farEnd_, &FarEndControls::command, this, &LineColumn::command);
    setLinkOpen(false);
}

void LineColumn::showStatus(const LineStatus& status) {
    status_->show(status);
    setRinging(status.ringing);
}

void LineColumn::showFrame(const LevelFrame& frame) {
    meter_->setLevel(frame.dbm0);
    spectrogram_->addFrame(frame);
}

void LineColumn::showBoxEvent(const BoxEvent& event) {
    if (event.kind == QLatin1String("ring-on")) setRinging(true);
    if (event.kind == QLatin1String("ring-off")) setRinging(false);
}

void LineColumn::setRinging(bool on) {
    status_->setRinging(on);
    spectrogram_->setRinging(on);
}

void LineColumn::setLinkOpen(bool open) {
    drive_->setEnabled(open);
    if (open) return;
    status_->clear();
    setRinging(false);
    meter_->setLevel(LevelFrame::kFloorDbm0);
    spectrogram_->clear();
}

void LineColumn::dragEnterEvent(QDragEnterEvent* event) {
    if (drive_->isEnabled() && !firstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void LineColumn::dropEvent(QDropEvent* event) {
    const QString path = firstLocalFile(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    emit command(farEnd_->playLine(path));
}
