// SPDX-License-Identifier: Apache-2.0
#pragma once
// One line of the box: what it shows (status, level, spectrogram) above what
// drives it (cable and handset, ring, call, keypad, far end). A sound file
// dropped on the column plays from the far end.
//
// The pages behind the other tabs are built just after the column's first
// paint, so the window shows sooner; nobody can reach them before.

#include "LevelFrame.h"
#include "LineStatus.h"
#include "QtBoxEvent.h"

#include <QFrame>

class CallForm;
class LevelMeter;
class LineController;
class LineControls;
class LineStatusView;
class QTabWidget;
class Spectrogram;

class LineColumn final : public QFrame {
    Q_OBJECT
public:
    // What the column's controls do goes through line.
    explicit LineColumn(LineController* line, QWidget* parent = nullptr);

    void showStatus(const LineStatus& status);
    void showFrame(const LevelFrame& frame);
    void showBoxEvent(const qzbox::BoxEvent& event);
    // With no box the drive is off and what is shown is forgotten.
    void setLinkOpen(bool open);

    Spectrogram* spectrogram() const { return spectrogram_; }
    LevelMeter* meter() const { return meter_; }
    QTabWidget* tabs() const { return tabs_; }
    // Builds the pages behind the tabs now if they are not yet, and finishes
    // the call form.
    void buildPages();
    // Where Tab stops in the column, in order, shown or not.
    QList<QWidget*> tabStops() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setRinging(bool on);

    LineStatusView* status_;
    LevelMeter* meter_;
    Spectrogram* spectrogram_;
    QWidget* drive_;
    LineControls* lineControls_;
    QTabWidget* tabs_;
    CallForm* callForm_;
    LineController* line_;
    bool showsBox_ = false;  // something the box said is on show
    bool pagesBuilt_ = false;
    bool pagesQueued_ = false;
};
