// SPDX-License-Identifier: Apache-2.0
#pragma once
// The last few seconds of one line, 0-4 kHz: a waterfall with the newest
// frame on top. Each LEVEL frame is one row of a circular image written at a
// moving index. Scaling an image as it is drawn costs the window more than
// all else it paints, so a row is scaled across once, when it comes, and a
// repaint copies whole rows into the picture as shown and draws that as it
// is. A pixel shows the frame and bin its centre falls in. A stripe at the
// left marks the ring signal, which carries no audio. While the picture is
// blank (no box, or a dead line) it is filled, not drawn, and a blank frame
// repaints nothing.

#include "LevelFrame.h"
#include "RepaintPacer.h"

#include <QImage>
#include <QWidget>

class QPainter;

class Spectrogram final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 120;  // 6 s of 50 ms frames
    static constexpr int kMarkerColumns = 4;
    static constexpr int kSecondsShown = kRows / 20;
    // Rows are written as frames come; the picture is redrawn at most about
    // this often (see RepaintPacer).
    static constexpr int kRepaintMs = 100;

    explicit Spectrogram(QWidget* parent = nullptr);

    void addFrame(const LevelFrame& frame);
    void setRinging(bool on) { ringing_ = on; }
    void clear();

    // The picture as drawn, for a look from outside: row framesAgo (0: the
    // newest), column of a bin.
    const QImage& image() const { return image_; }
    int rowOf(int framesAgo) const { return (head_ + framesAgo) % kRows; }
    static int columnOf(int bin) { return kMarkerColumns + bin; }

    // Where the picture is drawn, the axes around it.
    QRect plot() const;

    QSize sizeHint() const override { return {320, 200}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawAxes(QPainter& p);

    // Whether row holds nothing: no marker and every bin at the floor.
    static bool isBlank(const QRgb* row);
    void drawPicture(QPainter& p);
    const QImage& colourBar(int height);
    // Scales the rows written since the last paint (all of them once the
    // plot's width changes) and puts the picture as shown together.
    void compose(const QSize& pixels);

    QImage image_;
    int head_ = 0;
    // The newest rows that hold nothing, up to kRows: then the picture is
    // blank, and a blank frame more changes nothing on the screen.
    int blankRows_ = kRows;
    bool ringing_ = false;
    RepaintPacer repaint_;
    // Each row of image_ scaled to the plot's width in pixels, and the
    // picture as shown, newest on top; rowsToScale_ are the newest rows not
    // scaled yet.
    QImage scaledRows_;
    QImage shown_;
    int rowsToScale_ = kRows;
    bool shownStale_ = true;
    QImage bar_;  // the colour scale as drawn, for the height it was made for
};
