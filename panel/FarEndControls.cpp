// SPDX-License-Identifier: Apache-2.0
#include "FarEndControls.h"

#include "LineController.h"

#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>

// Lets the user drive what the far end of a line sends. The constructor builds the fields and
// buttons and connects each button to the line controller: tone and noise read their fields at the
// click, while noise off, quiet and hang-up need no values and go straight to the controller.
// Playing a file takes a detour through choose(), which asks for the path first and remembers it,
// so that dialogFolder() can open the next dialog in the same place.
FarEndControls::FarEndControls(LineController* line, QWidget* parent)
    : QWidget(parent),
      line_(line),
      toneHz_(new QSpinBox(this)),
      toneDbm0_(new QDoubleSpinBox(this)),
      toneMs_(new QSpinBox(this)),
      noiseDbm0_(new QDoubleSpinBox(this)) {
    toneHz_->setObjectName("toneHz");
    toneHz_->setRange(20, 3800);
    toneHz_->setValue(1000);
    toneHz_->setSuffix(QStringLiteral(" Hz"));
    toneDbm0_->setObjectName("toneDbm0");
    toneDbm0_->setRange(-90, 3);
    toneDbm0_->setDecimals(1);
    toneDbm0_->setValue(-10);
    toneDbm0_->setSuffix(QStringLiteral(" dBm0"));
    toneMs_->setObjectName("toneLengthMs");
    // From one millisecond to one hour.
    toneMs_->setRange(1, 3600000);
    toneMs_->setValue(1000);
    toneMs_->setSuffix(QStringLiteral(" ms"));
    noiseDbm0_->setObjectName("noiseDbm0");
    noiseDbm0_->setRange(-90, 0);
    noiseDbm0_->setDecimals(1);
    noiseDbm0_->setValue(-40);
    noiseDbm0_->setSuffix(QStringLiteral(" dBm0"));

    auto* form = new QFormLayout(this);
    auto* play = new QPushButton(QStringLiteral("播放文件(&P)…"), this);
    play->setObjectName("play");
    play->setToolTip(QStringLiteral("也可以把声音文件拖到这一路上"));
    form->addRow(play);

    auto* toneRow = new QHBoxLayout;
    toneRow->addWidget(toneHz_);
    toneRow->addWidget(toneDbm0_);
    toneRow->addWidget(toneMs_);
    form->addRow(QStringLiteral("音调"), toneRow);
    auto* tone = new QPushButton(QStringLiteral("发送音调(&T)"), this);
    tone->setObjectName("tone");
    form->addRow(tone);

    auto* noiseRow = new QHBoxLayout;
    noiseRow->addWidget(noiseDbm0_, 1);
    auto* noise = new QPushButton(QStringLiteral("加噪声"), this);
    noise->setObjectName("noise");
    auto* noiseOff = new QPushButton(QStringLiteral("关噪声"), this);
    noiseOff->setObjectName("noiseOff");
    noiseRow->addWidget(noise);
    noiseRow->addWidget(noiseOff);
    form->addRow(QStringLiteral("噪声"), noiseRow);

    auto* endRow = new QHBoxLayout;
    auto* quiet = new QPushButton(QStringLiteral("远端静音(&Q)"), this);
    quiet->setObjectName("quiet");
    auto* hangup = new QPushButton(QStringLiteral("远端挂机(&H)"), this);
    hangup->setObjectName("hangup");
    endRow->addWidget(quiet);
    endRow->addWidget(hangup);
    form->addRow(endRow);

    connect(play, &QPushButton::clicked, this, &FarEndControls::choose);
    // The controller takes frequency, length, level, while the row shows the level before the
    // length: keep the order here when the row changes.
    connect(tone, &QPushButton::clicked, line,
            [this] { line_->tone(toneHz_->value(), toneMs_->value(), toneDbm0_->value()); });
    connect(noise, &QPushButton::clicked, line, [this] { line_->noise(noiseDbm0_->value()); });
    connect(noiseOff, &QPushButton::clicked, line, &LineController::noiseOff);
    connect(quiet, &QPushButton::clicked, line, &LineController::quiet);
    connect(hangup, &QPushButton::clicked, line, &LineController::hangUp);
}

// Static and fed by its arguments, so the choice depends on nothing but them and the disk. With
// /a/b.wav chosen last it gives /a while that folder exists, even if the file itself has gone.
QString FarEndControls::dialogFolder(const QString& lastChosen, const QString& programFolder) {
    if (!lastChosen.isEmpty()) {
        const QFileInfo last(lastChosen);
        if (last.absoluteDir().exists()) return last.absolutePath();
    }
    // With an empty program folder this path would be relative to the working directory, so the
    // test below also asks for a folder name.
    const QFileInfo record(QDir(programFolder).filePath(QStringLiteral("Record")));
    // A plain file of that name does not count, and then home is used.
    if (!programFolder.isEmpty() && record.isDir()) return record.absoluteFilePath();
    return QDir::homePath();
}

void FarEndControls::choose() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("选择远端播放的声音文件"),
                                     dialogFolder(lastChosen_, QCoreApplication::applicationDirPath()),
                                     QStringLiteral("声音文件 (*.wav *.flac *.ogg *.au *.aiff);;所有文件 (*)"));
    // Cancelling gives an empty path; the file chosen before stays remembered.
    if (path.isEmpty()) return;
    // Kept as soon as it is chosen, whatever becomes of the playing; it lasts as long as this
    // widget.
    lastChosen_ = path;
    line_->play(path);
}
