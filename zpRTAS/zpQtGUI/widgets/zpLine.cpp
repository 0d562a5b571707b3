#include "zpRTAS/zpQtGUI/widgets/zpLine.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

#include "zpRTAS/zpQtGUI/zpUtilities.h"

namespace {

// The fill target row or column, truncated toward zero. Absurd fractions or
// offsets from a form are held far outside any image instead of overflowing.
int fillTarget(int size, int offset, int shrink, double fraction) {
    const double target = ((double(size) - 1.0 - offset - shrink) * fraction) + offset;
    constexpr double kLimit = 1 << 24;
    if (!(target > -kLimit)) return -(1 << 24);
    if (!(target < kLimit)) return 1 << 24;
    return int(target);
}

} // namespace

zpLine::zpLine(QWidget* parent) : zpFrame(parent, nullptr) {}

zpLine::~zpLine() = default;

void zpLine::setPointCount(int count) {
    pointCount_ = std::max(count, 0);
    requestRepaint();
}

void zpLine::paintContent(QPainter* p) {
    // Layers 8 down to 2; layer 1 presents the line.
    paintRenderLayers(p, 0, 1, 0);
    if (pointCount_ == 3) {
        points_[0] = QPointF(x1_, y1_);
        points_[1] = QPointF(x2_, y2_);
        points_[2] = QPointF(x3_, y3_);
    }
    drawLine(p, &layer(1), points_, pointCount_);
}

void zpLine::drawLine(QPainter* p, RenderData* data, const QPointF* points, int count) {
    const int w = width(), h = height();
    if (!p || !data || w < 1 || h < 1 || w > zpPixmap::maxSide || h > zpPixmap::maxSide) return;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);

    const QPoint offset = data->pixmapOffset();
    const QSize shrink = data->bumpShrink();
    LineStyle style;
    style.halfWidth = thickness_;
    style.options = 0;
    style.startCap = startStyle_;
    style.endCap = endStyle_;
    style.join = connectStyle_;
    style.fillFlags = fillStyle_;
    // The fill target, as fractions of the drawable area that the layer's
    // offset and shrink leave.
    style.fillToX = fillTarget(w, offset.x(), shrink.width(), x0_);
    style.fillToY = fillTarget(h, offset.y(), shrink.height(), y0_);
    style.negativeSideColor = leftColor_;
    style.positiveSideColor = rightColor_;
    style.centreColor = midColor_;
    // The caller's array holds count points (the own buffer is held to
    // kMaxPoints by setPointCount); a curve passes one point per column.
    rasterizePolyline(image, style, points, std::max(count, 0));

    const int frames = data->frameCount();
    const double v = (data->fakePixmap() || frames < 2) ? 0.5 : double(position()) / double(frames - 1);
    const QString text = expandValueText(data->text(), v, this);

    if (data->drawIntensity() <= 0) return;
    zpPixmap fitted = data->fitToSize(image, w, h);
    QPoint at = RenderData::alignmentOffset(fitted.size(), QSize(w, h), data->pixmapAlignment());
    data->drawTextOnImage(fitted, text, at);
    data->drawLayerImage(p, fitted, at);
}

zpLineUser::zpLineUser(QWidget* parent) : zpLine(parent) {}

zpLineUser::~zpLineUser() = default;

void zpLineUser::setHandleLayer(int layerNumber) {
    handleLayer_ = std::clamp(layerNumber, 1, kLayerCount);
    requestRepaint();
}

void zpLineUser::setAutomationLayer(int layerNumber) {
    userAutomationLayer_ = layerNumber;
    requestRepaint();
}

void zpLineUser::setSelectionLayer(int layerNumber) {
    selectionLayer_ = layerNumber;
    requestRepaint();
}

void zpLineUser::setHandleColor(const QColor& colour) {
    handleColor_ = colour;
    requestRepaint();
}

void zpLineUser::setHandleColorIntensity(int intensity) {
    handleColorIntensity_ = std::clamp(intensity, 0, 256);
    requestRepaint();
}
