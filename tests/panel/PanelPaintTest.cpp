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
