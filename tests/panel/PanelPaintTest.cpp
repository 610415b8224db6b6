// SPDX-License-Identifier: Apache-2.0
// How the panel paints without a box: a blank spectrogram looks as its
// picture drawn to scale, and repaints are paced.
#include "RepaintPacer.h"
#include "Spectrogram.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The blank picture is filled, not scaled: at every size, the same pixels as
// the image drawn over the plot (where the marker columns end included).
TEST(PanelSpectrogram, BlankIsFilledAsTheImageWouldBeDrawn) {
    // clang-format off
    const QSize sizes[] = {{200, 120}, {301, 157}, {333, 200}, {367, 241}, {412, 333}, {455, 401}, {498, 512},
                           {530, 613}, {647, 299}, {733, 480}};
    // clang-format on
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        Spectrogram s;
        s.resize(size);
        const QImage shown = s.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), size);
        QImage drawn = shown.copy();
        {
            QPainter p(&drawn);
            p.drawImage(QRectF(s.plot()), s.image(), QRectF(s.image().rect()));
        }
        int differing = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) differing += shown.pixel(x, y) != drawn.pixel(x, y);
        }
        EXPECT_EQ(differing, 0);
    }
}

// A frame whose every bin differs from its neighbours' and from the frames
// round it, so that a pixel taken from the wrong frame or bin shows.
LevelFrame patterned(int n) {
    LevelFrame f;
    for (int b = 0; b < LevelFrame::kBins; ++b)
        f.bins[static_cast<std::size_t>(b)] = static_cast<std::int8_t>(-((n * 7 + b * 3) % 97));
    return f;
}

// What the plot must show: each pixel the frame and the column its centre
// falls in, the newest frame on top.
int plotPixelsAmiss(Spectrogram& s) {
    const QImage shown = s.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect r = s.plot();
    const QImage& image = s.image();
    int amiss = 0;
    for (int y = 0; y < r.height(); ++y) {
        const int framesAgo = static_cast<int>((y + 0.5) * Spectrogram::kRows / r.height());
        for (int x = 0; x < r.width(); ++x) {
            const int column = static_cast<int>((x + 0.5) * image.width() / r.width());
            amiss += shown.pixel(r.left() + x, r.top() + y) != image.pixel(column, s.rowOf(framesAgo));
        }
    }
    return amiss;
}

// Rows are scaled as they come and the picture is put together from them:
// after frames that wrap the ring, between paints and across resizes, what
// is shown is still the picture.
TEST(PanelSpectrogram, EachPixelShowsTheFrameAndColumnItsCentreFallsIn) {
    struct Step {
        QSize size;
        int frames;
    };
    // clang-format off
    const Step steps[] = {{{320, 200}, 50}, {{320, 200}, 1}, {{320, 200}, 100}, {{301, 157}, 0}, {{301, 157}, 7},
                          {{733, 480}, 119}, {{200, 120}, 120}, {{530, 613}, 3}, {{530, 613}, 250}};
    // clang-format on
    Spectrogram s;
    int n = 0;
    for (const Step& step : steps) {
        s.resize(step.size);
        for (int i = 0; i < step.frames; ++i) s.addFrame(patterned(n++));
        SCOPED_TRACE(QStringLiteral("%1x%2 after %3 frames")
                         .arg(step.size.width())
                         .arg(step.size.height())
                         .arg(n)
                         .toStdString());
        EXPECT_EQ(plotPixelsAmiss(s), 0);
    }
    // Blank frames that change nothing shown still move the rows along: the
    // last sound leaves the picture, and the frame in its row is scaled
    // again once sound is back.
    LevelFrame quiet;
    quiet.bins.fill(static_cast<std::int8_t>(LevelFrame::kFloorDbm0));
    for (int i = 0; i < Spectrogram::kRows - 1; ++i) s.addFrame(quiet);
    EXPECT_EQ(plotPixelsAmiss(s), 0) << "the oldest frame alone has sound";
    for (int i = 0; i < 31; ++i) s.addFrame(quiet);
    for (int i = 0; i < 40; ++i) s.addFrame(patterned(n++));
    EXPECT_EQ(plotPixelsAmiss(s), 0) << "sound again after a blank stretch";
}

TEST(PanelSpectrogram, AFrameWithSoundLeavesThePictureBlankNoMore) {
    Spectrogram s;
    s.resize(320, 200);
    const QImage blank = s.grab().toImage();
    LevelFrame quiet;
    quiet.bins.fill(static_cast<std::int8_t>(LevelFrame::kFloorDbm0));
    s.addFrame(quiet);
    EXPECT_EQ(s.grab().toImage(), blank) << "a blank frame on a blank picture";
    LevelFrame tone = quiet;
    tone.bins[32] = -10;
    s.addFrame(tone);
    const QImage withTone = s.grab().toImage();
    EXPECT_NE(withTone, blank);
    // Blank frames after it scroll the tone down, and out once it is the
    // oldest row gone.
    for (int i = 0; i < Spectrogram::kRows - 1; ++i) s.addFrame(quiet);
    EXPECT_NE(s.grab().toImage(), blank) << "the tone is the oldest row";
    s.addFrame(quiet);
    EXPECT_EQ(s.grab().toImage(), blank);
    s.addFrame(tone);
    s.clear();
    EXPECT_EQ(s.grab().toImage(), blank);
}

TEST(PanelRepaintPacer, RepaintsAtOnceThenNoMoreOftenThanItsInterval) {
    int repaints = 0;
    RepaintPacer slow(60000, [&] { ++repaints; });
    slow.request();
    EXPECT_EQ(repaints, 1) << "the first request repaints at once";
    slow.request();
    EXPECT_EQ(repaints, 1) << "the repaint asked for and not done yet covers it";
    EXPECT_FALSE(slow.isPending());
    slow.painted();
    slow.request();
    slow.request();
    EXPECT_EQ(repaints, 1) << "within the interval: later";
    EXPECT_TRUE(slow.isPending());

    int quick = 0;
    RepaintPacer pacer(100, [&] { ++quick; });
    pacer.request();
    pacer.painted();
    pacer.request();
    pacer.request();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quick == 2 && !pacer.isPending(); }, 5000)) << quick;
    EXPECT_EQ(quick, 2) << "requests while one is pending make no more";
}

}  // namespace
