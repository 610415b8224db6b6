// SPDX-License-Identifier: Apache-2.0
#include "Spectrogram.h"

#include "ColourScale.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// Turns level frames into a scrolling picture in stages: addFrame colours one row of the ring
// image_, and at the next paint compose stretches the waiting rows into scaledRows_ and lays them
// out by age in shown_, which drawPicture draws. Moving head_ scrolls the picture, so no older row
// is rewritten. rowsToScale_ and shownStale_ carry the outstanding work from frames to paints, and
// blankRows_ lets both ends skip a picture that holds nothing.
constexpr int kLeft = 30, kRight = 46, kTop = 4, kBottom = 18;
constexpr QRgb kRingMarker = qRgb(255, 220, 0);
constexpr QRgb kNoMarker = qRgb(40, 40, 40);

}  // namespace

// The opaque attribute means Qt erases nothing first, so paintEvent has to cover every exposed
// pixel itself. The pacer's update is limited to plot(), which is how paintEvent tells it from a
// full repaint. clear() gives image_ its first defined pixels.
Spectrogram::Spectrogram(QWidget* parent)
    : QWidget(parent),
      image_(kMarkerColumns + LevelFrame::kBins, kRows, QImage::Format_RGB32),
      repaint_(kRepaintMs, [this] { update(plot()); }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setToolTip(QStringLiteral("频谱 0–4 kHz，最近 %1 秒，最新在上；左侧黄条：振铃").arg(kSecondsShown));
    clear();
}

// Repaints the whole widget directly, not through the pacer. ringing_ is kept, so the next frame
// still gets its marker if the line rings.
void Spectrogram::clear() {
    image_.fill(ColourScale::colour(ColourScale::kFloorDbm0));
    for (int r = 0; r < kRows; ++r) {
        auto* row = reinterpret_cast<QRgb*>(image_.scanLine(r));
        std::fill(row, row + kMarkerColumns, kNoMarker);
    }
    head_ = 0;
    blankRows_ = kRows;
    rowsToScale_ = kRows;
    shownStale_ = true;
    update();
}

// Compares colours, not levels: a level that maps to the floor's colour counts as blank too.
bool Spectrogram::isBlank(const QRgb* row) {
    const QRgb floor = ColourScale::colour(ColourScale::kFloorDbm0);
    return std::all_of(row, row + kMarkerColumns, [](QRgb c) { return c == kNoMarker; }) &&
           std::all_of(row + kMarkerColumns, row + kMarkerColumns + LevelFrame::kBins,
                       [floor](QRgb c) { return c == floor; });
}

void Spectrogram::addFrame(const LevelFrame& frame) {
    // Steps back one row without going negative: 5 becomes 4, and 0 becomes 119. The row it lands
    // on is the oldest, which the new frame overwrites.
    head_ = (head_ + kRows - 1) % kRows;
    auto* row = reinterpret_cast<QRgb*>(image_.scanLine(head_));
    std::fill(row, row + kMarkerColumns, ringing_ ? kRingMarker : kNoMarker);
    for (int b = 0; b < LevelFrame::kBins; ++b) {
        row[kMarkerColumns + b] = ColourScale::colour(frame.bins[static_cast<std::size_t>(b)]);
    }
    // Counted even when nothing is repainted, or an older row waiting to be
    // scaled would leave the count.
    rowsToScale_ = std::min(rowsToScale_ + 1, kRows);
    shownStale_ = true;
    if (!isBlank(row)) {
        blankRows_ = 0;
    } else if (blankRows_ < kRows) {
        // The blank frame that brings the count to kRows still asks for a repaint, since it pushes
        // the last visible row out.
        ++blankRows_;
    } else {
        return;  // blank on blank: the same picture
    }
    repaint_.request();
}

// At least 1 by 1 however small the widget, as the scaling and the axes divide by these sizes.
QRect Spectrogram::plot() const {
    return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight), std::max(1, height() - kTop - kBottom));
}

void Spectrogram::paintEvent(QPaintEvent* event) {
    // Told on every paint, whatever caused it: until then the pacer ignores further requests.
    repaint_.painted();
    QPainter p(this);
    // The periodic repaint covers the picture only; the axes come with the rest.
    if (!plot().contains(event->rect())) drawAxes(p);
    drawPicture(p);
}

void Spectrogram::drawPicture(QPainter& p) {
    const QRectF r = plot();
    // Nothing is scaled on this path; rowsToScale_ keeps its count, so the first paint with
    // content catches up.
    if (blankRows_ == kRows) {
        // Where the scaled image's columns would land: a pixel takes the
        // column its centre falls in, as a filled rectangle takes the pixels
        // whose centres it covers.
        const double markerWidth = r.width() * kMarkerColumns / image_.width();
        p.fillRect(QRectF(r.left(), r.top(), markerWidth, r.height()), QColor(kNoMarker));
        p.fillRect(QRectF(r.left() + markerWidth, r.top(), r.width() - markerWidth, r.height()),
                   QColor(ColourScale::colour(ColourScale::kFloorDbm0)));
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // Composed in device pixels, so that drawing needs no scaling: a plot 244 wide at ratio 1.5
    // gives 366 pixels.
    compose(QSize(qRound(r.width() * ratio), qRound(r.height() * ratio)));
    p.drawImage(r.topLeft(), shown_);
}

void Spectrogram::compose(const QSize& pixels) {
    const int w = pixels.width(), h = pixels.height();
    // Only the width matters here, as rows are stretched across and not down. A new image has
    // undefined pixels, so every row is due again.
    if (scaledRows_.width() != w) {
        scaledRows_ = QImage(w, kRows, QImage::Format_RGB32);
        rowsToScale_ = kRows;
    }
    // The newest rows are head_ onwards, so those to scale are the first
    // rowsToScale_ of them, wrapping round.
    const int sourceWidth = image_.width();
    for (int i = 0; i < rowsToScale_; ++i) {
        const int row = (head_ + i) % kRows;
        const auto* from = reinterpret_cast<const QRgb*>(image_.constScanLine(row));
        auto* to = reinterpret_cast<QRgb*>(scaledRows_.scanLine(row));
        // Samples at the pixel's centre. At twice the source width, x = 0 and 1 read column 0 and
        // x = 2 reads column 1; the last x stays below sourceWidth.
        for (int x = 0; x < w; ++x) to[x] = from[(2 * x + 1) * sourceWidth / (2 * w)];
    }
    rowsToScale_ = 0;
    // An exposure with no new frame and the same size reuses the picture as it stands.
    if (!shownStale_ && shown_.size() == pixels) return;
    if (shown_.size() != pixels) shown_ = QImage(pixels, QImage::Format_RGB32);
    shown_.setDevicePixelRatio(devicePixelRatioF());
    const auto bytes = static_cast<std::size_t>(w) * sizeof(QRgb);
    for (int y = 0; y < h; ++y) {
        // With h = 240 each frame fills two lines; with h = 60 every other frame is skipped,
        // starting at framesAgo 1.
        const int framesAgo = (2 * y + 1) * kRows / (2 * h);
        std::memcpy(shown_.scanLine(y), scaledRows_.constScanLine(rowOf(framesAgo)), bytes);
    }
    shownStale_ = false;
}

void Spectrogram::drawAxes(QPainter& p) {
    p.save();
    // Only around the picture: it covers the rest.
    for (const QRect& part : QRegion(rect()) - QRegion(plot())) p.fillRect(part, palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    p.setFont(small);
    const QRect r = plot();
    const int markerWidth = r.width() * kMarkerColumns / image_.width();

    // Frequency along the bottom, where each bin's column lands.
    for (int khz = 0; khz <= 4; ++khz) {
        const double bin = khz * 1000.0 / LevelFrame::kBinHz;
        // The frequency scale starts after the marker stripe, so 0 kHz sits at the stripe's right
        // edge, not the plot's left.
        const int x = r.left() + markerWidth + static_cast<int>(bin * (r.width() - markerWidth) / LevelFrame::kBins);
        p.drawLine(x, r.bottom() + 1, x, r.bottom() + 4);
        p.drawText(QRect(x - 8, r.bottom() + 4, 16, kBottom - 4), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(khz));
    }
    p.drawText(QRect(0, r.bottom() + 4, kLeft - 2, kBottom - 4), Qt::AlignRight | Qt::AlignTop, QStringLiteral("kHz"));
    // Time down the left.
    for (int s = 0; s <= kSecondsShown; s += 2) {
        // For a plot 178 high, the 2 s tick is 2 * 178 / 6 = 59 pixels below the top.
        const int y = r.top() + s * r.height() / kSecondsShown;
        p.drawLine(r.left() - 4, y, r.left() - 1, y);
        if (s == kSecondsShown) break;  // the corner holds the frequency unit
        p.drawText(QRect(0, y - 8, kLeft - 5, 16), Qt::AlignRight | Qt::AlignVCenter,
                   s == 0 ? QStringLiteral("0") : QStringLiteral("-%1s").arg(s));
    }
    // The colour scale on the right, in dBm0.
    const QRect bar(r.right() + 6, r.top(), 8, r.height());
    p.drawImage(bar.topLeft(), colourBar(bar.height()));
    p.setPen(palette().color(QPalette::WindowText));
    for (int db = ColourScale::kTopDbm0; db >= ColourScale::kFloorDbm0; db -= 25) {
        // Linear from the top level at the bar's top to the floor at its end, the same mapping
        // colourBar inverts.
        const int y =
            bar.top() + (ColourScale::kTopDbm0 - db) * bar.height() / (ColourScale::kTopDbm0 - ColourScale::kFloorDbm0);
        p.drawText(QRect(bar.right() + 2, y - 8, kRight - 16, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(db));
    }
    p.drawText(QRect(r.right() + 10, r.bottom() + 4, kRight - 10, kBottom - 4), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("dBm0"));
    p.restore();
}

// Rebuilt only when the height changes. bar_ starts as a null image of height 0, which never
// matches a plot's height, so the first call builds it.
const QImage& Spectrogram::colourBar(int height) {
    if (bar_.height() == height) return bar_;
    bar_ = QImage(8, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const int db = ColourScale::kTopDbm0 - y * (ColourScale::kTopDbm0 - ColourScale::kFloorDbm0) / height;
        auto* row = reinterpret_cast<QRgb*>(bar_.scanLine(y));
        std::fill(row, row + bar_.width(), ColourScale::colour(db));
    }
    return bar_;
}
