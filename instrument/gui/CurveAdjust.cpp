#include "instrument/gui/CurveAdjust.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "zpRTAS/zpQtGUI/RenderData.h"

namespace {

const QColor kCurveColour(0x5E, 0x4C, 0xAA);

// Pixels of drag per full range: 500, or 2000 with Control.
constexpr double kDragStep = 0.002;
constexpr double kFineDragStep = 0.0005;
// One wheel notch (120) moves the value by 0.0025.
constexpr double kWheelDivisor = 48000.0;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

CurveAdjust::CurveAdjust(QWidget* parent) : zpLineUser(parent) {}

CurveAdjust::~CurveAdjust() = default;

double CurveAdjust::curveAt(double x) const {
    const float s = startLevel_;
    const float t = endLevel_;
    // Dragging up always lifts the middle: the bend is read the other way
    // round for a rising curve.
    const float d = static_cast<float>(endLevel_ >= startLevel_ ? 1.0 - value_ : value_);
    const double span = static_cast<double>(t - s);
    if (d > 0.5f) {
        const float k = (d - 0.5f) + d - 0.5f;
        const double e = static_cast<double>(k * k * k * 10000000.0f) + 0.2;
        return s + span * (std::exp(std::log(e + 1.0) * x) - 1.0) / e;
    }
    const float k = 1.0f - (d + d);
    const double e = static_cast<double>(k * k * k * 10000000.0f) + 0.2;
    return s + span * (1.0 - (std::exp(std::log(e + 1.0) * (1.0 - x)) - 1.0) / e);
}

void CurveAdjust::setValue(double value) {
    value_ = value;
    requestRepaint();
}

void CurveAdjust::setDefaultValue(double defaultValue) { defaultValue_ = defaultValue; }

void CurveAdjust::setLevels(float start, float end) {
    startLevel_ = start;
    endLevel_ = end;
    requestRepaint();
}

void CurveAdjust::setMarker(int x, int y) {
    markerX_ = x;
    markerY_ = y;
    requestRepaint();
}

void CurveAdjust::placeMarker(float p) {
    if (!(p >= 0.0f)) {  // negative (no rise runs) or not a number
        setMarker(kHiddenMarker, kHiddenMarker);
        return;
    }
    const int w = width();
    const int h = height();
    // The dot image's top-left corner, 2 left of and 4 above the curve point.
    const int x = static_cast<int>(static_cast<float>(w - 4) * p + 0.5f) - 2;
    const double y = curveAt(p);
    const int top = h - static_cast<int>(y * static_cast<double>(static_cast<float>(h - 1)) + 0.5) - 4;
    setMarker(x, top);
}

void CurveAdjust::paintContent(QPainter* p) {
    // The size is taken at every paint, so the curve follows a resize.
    const int w = width();
    const int h = height();

    RenderData& background = layer(2);
    const zpPixmap back = background.framePixmap(0);
    if (!back.isNull()) background.drawPixmap(p, back, background.pixmapOffset());

    if (w > 0) {
        std::vector<QPointF> points(static_cast<size_t>(w));
        // A single column shows the start level (a one-point line draws nothing).
        const double last = w > 1 ? static_cast<double>(w - 1) : 1.0;
        const double bottom = static_cast<double>(h - 1);
        for (int i = 0; i < w; ++i)
            points[static_cast<size_t>(i)] = QPointF(i, bottom - bottom * curveAt(i / last));
        setLeftColor(kCurveColour);
        setMidColor(kCurveColour);
        setRightColor(kCurveColour);
        drawLine(p, &layer(8), points.data(), w);
    }

    if (static_cast<float>(markerX_) > static_cast<float>(kHiddenMarker)) {
        RenderData& dot = layer(1);
        const QPoint at(markerX_, markerY_);
        if (dot.pixmapOffset() != at) {
            dot.setPixmapOffset(at);
            requestRepaint();
        }
        const zpPixmap image = dot.framePixmap(0);
        if (!image.isNull()) dot.drawPixmap(p, image, dot.pixmapOffset());
    }
}

void CurveAdjust::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    emit beginValueChange();
    pressValue_ = value_;
    dragging_ = true;
    pressY_ = qRound(e->localPos().y());
}

void CurveAdjust::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return;
    const int y = qRound(e->localPos().y());
    const double step = (e->modifiers() & Qt::ControlModifier) ? kFineDragStep : kDragStep;
    double v = clamp01((pressY_ - y) * step + pressValue_);
    if (e->modifiers() & Qt::AltModifier) v = 0.5;
    setValue(v);
    emit valueChanged(v);
}

void CurveAdjust::mouseReleaseEvent(QMouseEvent*) {
    // Only a press that began an edit ends one: the host sees every begin
    // closed once and no end without its begin.
    closeOpenEdit();
    emit mouseReleased();
}

void CurveAdjust::closeOpenEdit() {
    if (!dragging_) return;
    dragging_ = false;
    emit endValueChange();
}

void CurveAdjust::wheelEvent(QWheelEvent* e) {
    // The legacy single delta: the dominant direction of the turn.
    const QPoint angle = e->angleDelta();
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    const double v = clamp01(delta / kWheelDivisor + value_);
    setValue(v);
    emit valueChanged(v);
}
