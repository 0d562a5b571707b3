/*
 * Implements a rotary knob widget. Mouse drags and the wheel do not store a value; they ask for
 * one through requestValue, which emits valueChanged or changeMorphLength depending on the edit
 * mode chosen from the modifier keys. setValue stores the clamped value and moves the frame
 * position to match. paintContent draws the layers by value, as arcs or along an orbit. paint then
 * adds each layer's text and the layers marked to draw above text. Angles are measured clockwise
 * from straight below the centre; knobAngle and valueAngle share this convention.
 */
#include "zpRTAS/zpQtGUI/widgets/zpPoti.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "zpRTAS/zpQtGUI/PolylineRasterizer.h"
#include "zpRTAS/zpQtGUI/zpUtilities.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
// A quarter turn covers a third of the range.
constexpr double kValuePerRadian = 2.0 / (3.0 * kPi);

} // namespace

zpPoti::zpPoti(QWidget* parent, const char* name) : zpFrame(parent, name) {
    setProperty("target", QString());
    setFocusPolicy(Qt::FocusPolicy(4));  // the wheel bit alone: no focus by click or Tab
}

zpPoti::~zpPoti() = default;

int zpPoti::normalisedAngle(int angle) {
    const int64_t a = angle;  // -INT_MIN does not fit an int
    // Example: -90 becomes 270 and 450 becomes 90.
    return int(a >= 0 ? a % 360 : 360 - (-a) % 360);
}

double zpPoti::knobAngle(double x, double y) const {
    const double a = std::atan2(height() / 2.0 - y, x - width() / 2.0);
    // The result lies in (0, 2π]; a point left of the centre gives π/2, and a point straight below
    // gives 2π.
    return a >= -kPi / 2 ? 3 * kPi / 2 - a : -kPi / 2 - a;
}

// Maps the value linearly from minAngle to maxAngle in radians, going past 360° when the maximum
// is below the minimum. Example: min 45 and max 315 put 0.5 at 180°, straight up.
double zpPoti::valueAngle(double v) const {
    const double lo = minAngle_ * kPi / 180;
    double hi = maxAngle_ * kPi / 180;
    if (hi < lo) hi += kTwoPi;
    double angle = (hi - lo) * v + lo;
    if (angle >= kTwoPi) angle -= kTwoPi;
    return angle;
}

int zpPoti::positionFrames() const {
    const RenderData& first = layer(1);
    // A fake image counts as one frame, and a layer with no frames still counts as one.
    return first.fakePixmap() ? 1 : std::max(first.frameCount(), 1);
}

void zpPoti::setValue(double value) {
    value_ = std::isnan(value) ? 0.0 : clamp01(value);
    // Example: with 101 frames, a value of 0.337 gives (100 * 0.337) + 0.5, which truncates to
    // position 34.
    setPositionWithoutValue(int((positionFrames() - 1) * value_ + 0.5));
    requestRepaint();
}

void zpPoti::setPosition(int pos) {
    // The value derived below goes through setValue, which sets the position again from the
    // rounded value.
    if (pos != position_) zpFrame::setPositionWithoutValue(pos);
    const RenderData& first = layer(1);
    // Example: with 101 frames, position 50 gives 0.5. With a fake image or a single frame the
    // value is always 0.
    if (!first.fakePixmap() && first.frameCount() > 1)
        setValue(double(pos) / (first.frameCount() - 1));
    else
        setValue(0);
}

void zpPoti::requestValue(double x) {
    // In mode 2 the morph length is corrected by however far value_ moved while valueChanged was
    // handled, so the morph end stays put. Example: before 0.4, morph 0.2 and value now 0.5 give
    // 0.1, keeping the end at 0.6. If value_ did not change during the emit, the morph length is
    // unchanged.
    if (editMode_ == 2) {
        const double before = value_;
        emit valueChanged(x);
        emit changeMorphLength(morphLength_ + before - value_);
    } else if (editMode_ == 3) {
        // Mode 3 leaves the value alone and moves the morph end to x.
        emit changeMorphLength(x - value_);
    } else {
        emit valueChanged(x);
    }
}

void zpPoti::emitValueChangedBy(double by) { emit valueChangedBy(0, by); }

bool zpPoti::event(QEvent* e) { return zpFrame::event(e); }

void zpPoti::chooseEditMode(Qt::KeyboardModifiers modifiers) {
    // Only Shift and Alt matter here; Control affects the step size elsewhere.
    const Qt::KeyboardModifiers masked = modifiers & (Qt::ShiftModifier | Qt::AltModifier);
    if (masked == Qt::ShiftModifier) editMode_ = 3;
    else if (showMorph_ && masked == Qt::NoModifier) editMode_ = 2;
    else editMode_ = 1;
}

void zpPoti::mousePressEvent(QMouseEvent* e) {
    zpFrame::mousePressEvent(e);  // the default, then clicked() for the left button
    // beginValueChange is emitted once per drag, not on each further press.
    if (!dragging_) emit beginValueChange();
    dragging_ = true;
    chooseEditMode(e->modifiers());
    // Alt alone with the left button unassigns the morph when it is shown; otherwise it asks for
    // the default value.
    if (e->modifiers() == Qt::AltModifier && (e->buttons() & Qt::LeftButton)) {
        if (showMorph_) emit unassignMorph();
        else requestValue(defaultValue_);
    }
    const QPoint point = roundedPoint(e->localPos());
    // Drags are measured from this point and value.
    referenceX_ = point.x();
    referenceY_ = point.y();
    referenceValue_ = currentValue();
}

void zpPoti::mouseMoveEvent(QMouseEvent* e) {
    // While Alt is held alone, moves do nothing, not even the base handler.
    if (e->modifiers() == Qt::AltModifier) return;
    QWidget::mouseMoveEvent(e);
    if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
    const QPoint point = roundedPoint(e->localPos());
    const bool fine = (e->modifiers() & Qt::ControlModifier) != 0;

    if (knobMode_ == Circular || knobMode_ == RelativeCircular) {
        double t = knobAngle(point.x(), point.y());
        double next;
        if (knobMode_ == RelativeCircular || fine) {
            // The difference is wrapped into -π..π so that crossing the bottom, where angles jump
            // from 2π to 0, does not jump the value. Example: 0.3 rad adds about 0.064, or 0.0064
            // with Control.
            double d = t - knobAngle(referenceX_, referenceY_);
            if (d > kPi) d -= kTwoPi;
            else if (d < -kPi) d += kTwoPi;
            if (fine) d *= 0.1;
            if (inverted_) d = -d;
            next = currentValue() + d * kValuePerRadian;
        } else {
            const double lo = minAngle_ * kPi / 180;
            double hi = maxAngle_ * kPi / 180;
            if (hi < lo) hi += kTwoPi;
            if (hi == lo) return;  // no range to map the angle onto
            // This lifts angles for a range that passes the bottom. Example: min 225° and max 495°
            // take a pointer at 90° as 450°.
            if (t < lo && t > 0) t += kTwoPi;
            if (t < lo || t > hi) t = currentValue() > 0.5 ? hi : lo;  // the dead zone
            next = (t - lo) / (hi - lo);
            if (inverted_) next = 1 - next;
        }
        requestValue(clamp01(next));
        // Circular modes always move the reference, so each step counts from the last point.
        referenceX_ = point.x();
        referenceY_ = point.y();
        referenceValue_ = currentValue();
        return;
    }

    const int dx = point.x() - referenceX_, dy = point.y() - referenceY_;
    // Whichever axis moved further wins. Up or right raises the value: with resolution 0.005, a
    // drag 20 pixels up gives n = -20 and adds 0.1.
    const int n = std::abs(dx) <= std::abs(dy) ? dy : -dx;
    const double r = fine ? resolution_ * 0.1 : resolution_;
    double next = referenceValue_ - n * r;
    if (continuousDial_) {
        // The wrap margin is half a step. Example: 10 steps give 0.05, so 1.07 wraps to 0.07. With
        // -1 steps there is no margin.
        const double e = continuousDialSteps_ == -1 ? 0.0 : 0.5 / continuousDialSteps_;
        if (next > 1 + e) next -= 1;
        else if (next < -e) next += 1;
    }
    requestValue(clamp01(next));
    // The raw change is reported as well, even when clamping or stepping leaves the value
    // unchanged.
    emitValueChangedBy(-n * r);
    // Travel keeps adding up until the value moves (a stepped parameter
    // moves once enough has gathered for a step).
    if (currentValue() != referenceValue_) {
        referenceX_ = point.x();
        referenceY_ = point.y();
        referenceValue_ = currentValue();
    }
}

void zpPoti::mouseReleaseEvent(QMouseEvent* e) {
    QWidget::mouseReleaseEvent(e);
    // snapToDefault sets and announces the default on each release.
    if (releaseMode_ == snapToDefault) {
        setValue(defaultValue_);
        emit valueChanged(defaultValue_);
    }
    if (dragging_) {
        emit endValueChange();
        dragging_ = false;
    }
    if (e->button() == Qt::LeftButton) emit displayValueRequested();
    // The edit mode falls back to morph editing or plain editing until the next press or wheel
    // event.
    editMode_ = showMorph_ ? 2 : 1;
}

void zpPoti::closeOpenEdit() {
    // Otherwise the host's touch on the parameter stays open.
    if (dragging_) {
        dragging_ = false;
        emit endValueChange();
    }
    editMode_ = showMorph_ ? 2 : 1;
}

void zpPoti::wheelEvent(QWheelEvent* e) {
    chooseEditMode(e->modifiers());
    const QPoint angle = e->angleDelta();
    const bool horizontalWheel = angle.y() == 0 && angle.x() != 0;
    // A standard wheel notch of 120 gives a step of 0.01; horizontal wheels are reversed.
    double step = (horizontalWheel ? angle.x() : angle.y()) / 12000.0;
    if (e->modifiers() & Qt::ControlModifier) step *= 0.1;
    if (horizontalWheel) step = -step;

    int& c = wheelRepeat_;
    // wheelRepeat_ counts earlier same-direction notches that did not move the value (a stepped
    // parameter) and multiplies the step by that count. Example: a count of 3 turns 0.01 into
    // 0.03. A change of direction resets it.
    if (c * step > 0) step *= std::abs(c);
    else c = 0;

    const double d = currentValue();
    requestValue(clamp01(d + step));
    emitValueChangedBy(step);
    // The count is limited to ±kWheelRepeatLimit and is cleared once the value moves.
    if (currentValue() == d) c = std::clamp(c + (step > 0 ? 1 : -1), -kWheelRepeatLimit, kWheelRepeatLimit);
    else c = 0;
    // Ignoring the event lets Qt also pass it on to the parent widget.
    e->ignore();
}

// Painting.

void zpPoti::paintArc(QPainter* painter, RenderData& data, double lo, double hi, QPoint centreOffset) {
    QPoint position = data.pixmapOffset();
    zpPixmap image = data.fitToOwner(data.framePixmap(0), data.text(), position);
    if (image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The rays start at the image centre moved by centreOffset, at the angles for lo and hi. Their
    // length max(width, height) takes them past the image edge before clearOutsideWedge processes
    // the image.
    const QPointF centre(image.width() / 2 + centreOffset.x(), image.height() / 2 + centreOffset.y());
    const double R = std::max(width(), height());
    const double a = valueAngle(lo), b = valueAngle(hi);
    const QPointF rayA(centre.x() - R * std::sin(a), centre.y() + R * std::cos(a));
    const QPointF rayB(centre.x() - R * std::sin(b), centre.y() + R * std::cos(b));
    clearOutsideWedge(image, centre, rayA, rayB);
    data.drawLayerImage(painter, image, position);
}

void zpPoti::paintOnOrbit(QPainter* painter, RenderData& data) {
    const double f = displayedValue();
    const int frames = data.frameCount();
    // The frame follows the value as in the handle animation, and the point follows the knob angle
    // on a circle of radius knobRadius_ around the widget centre moved by knobOffset_.
    const int frame = (data.fakePixmap() || frames <= 1) ? 0 : int((frames - 1) * f + 0.5);
    const double A = valueAngle(f);
    const QPoint offset = data.pixmapOffset();
    const int x = int(width() / 2 + knobOffset_.x() - knobRadius_ * std::sin(A) + offset.x());
    const int y = int(height() / 2 + knobOffset_.y() + knobRadius_ * std::cos(A) + offset.y());
    data.drawPixmap(painter, data.framePixmap(frame), QPoint(x, y));
}

void zpPoti::paintContent(QPainter* painter) {
    const double f = displayedValue();
    // Layers run from the highest number down, so lower numbers end up on top. Layers marked
    // AboveText are left to paint().
    for (int n = kLayerCount; n >= 1; --n) {
        RenderData& data = layer(n);
        if (data.drawIntensity() <= 0 || data.drawMode() == RenderData::AboveText) continue;
        const bool hasFrames = data.fakePixmap() || data.frameCount() > 0;
        const bool manyFrames = !data.fakePixmap() && data.frameCount() > 1;

        if (n == automationLayer()) {
            if (automationState() >= 0) {
                const zpPixmap image = data.framePixmap(automationState());
                if (!image.isNull() || !data.text().isEmpty()) data.drawPixmap(painter, image, data.pixmapOffset());
            }
            continue;
        }
        if (n == cautionLayer_) {
            if (caution_ >= 0) {
                const zpPixmap image = data.framePixmap(caution_);
                if (!image.isNull()) data.drawPixmap(painter, image, data.pixmapOffset());
            }
            continue;
        }
        if (n == coronaBackgroundLayer_ && hasFrames) {
            // The corona background shows frame 1 while the corona is enabled, provided it has
            // more than one frame.
            const int frame = enableOffsetCorona_ && manyFrames ? 1 : 0;
            data.drawPixmap(painter, data.framePixmap(frame), data.pixmapOffset());
            continue;
        }
        if (n == coronaLayer_ && hasFrames) {
            // A multi-frame corona picks its frame by value; a single image is cut into an arc
            // instead.
            if (!enableOffsetCorona_) continue;
            if (manyFrames) {
                paintLayerByValue(painter, f, n - 1);
                continue;
            }
            double lo, hi;
            if (offsetCoronaType_ == Relative) {
                // Relative mode spans from the value to value + offset. Example: value 0.6 and
                // offset -0.2 give 0.4..0.6.
                lo = clamp01(std::min(value_, value_ + valueOffset_));
                hi = clamp01(std::max(value_, value_ + valueOffset_));
            } else {
                const double g = clamp01(value_ + valueOffset_);
                lo = clamp01(std::min(zeroValue_ - minWidth_ / 2, g));
                // Clamping hi to at least lo keeps the span from reversing.
                hi = std::clamp(std::max(zeroValue_ + minWidth_ / 2, g), lo, 1.0);
            }
            // The offset arc follows the knob's picture on an inverted knob.
            if (inverted_) std::tie(lo, hi) = std::pair(1 - hi, 1 - lo);
            paintArc(painter, data, lo, hi, QPoint(0, 0));
            continue;
        }
        const int rangeLayer = showMorph_ ? morphEnableLayer_ : morphDisableLayer_;
        const int otherLayer = showMorph_ ? morphDisableLayer_ : morphEnableLayer_;
        // This is the same span as a meter's range bar, drawn as an arc around the morph offset.
        if (n == rangeLayer && hasFrames) {
            const double g = clamp01(value_ + valueOffset_);
            double lo = clamp01(std::min(zeroValue_ - minWidth_ / 2, g));
            double hi = std::clamp(std::max(zeroValue_ + minWidth_ / 2, g), lo, 1.0);
            if (showMorph_) {
                lo = std::min(g, g + morphLength_);
                hi = std::max(g, g + morphLength_);
                if (hi - lo < minWidth_) {
                    const double widen = (minWidth_ - (hi - lo)) / 2;
                    lo -= widen;
                    hi += widen;
                }
                lo = clamp01(lo);
                hi = clamp01(hi);
            }
            if (inverted_) std::tie(lo, hi) = std::pair(1 - hi, 1 - lo);
            paintArc(painter, data, lo, hi, morphOffset_);
            continue;
        }
        if (n == otherLayer) continue;
        // A positive knob radius moves the image along an orbit instead of choosing it by value.
        if (knobRadius_ <= 0) paintLayerByValue(painter, f, n - 1);
        else paintOnOrbit(painter, data);
    }
}

bool zpPoti::paint(QPaintEvent* event) {
    ChildPainter::paint(event);
    const double f = displayedValue();
    for (int n = 1; n <= kLayerCount; ++n) {
        RenderData& data = layer(n);
        if (data.text().isEmpty()) continue;
        QPainter painter(this);
        // A prerendered layer draws its image and current frame and ends the paint, so later text
        // and the above-text layers are skipped.
        if (data.showsPrerenderedImage()) {
            painter.drawImage(QPoint(0, 0), data.prerenderedImage());
            data.drawPixmap(&painter, data.framePixmap(position_), data.pixmapOffset());
            return false;
        }
        QColor colour = data.textColor();
        // The intensity acts twice: once as the pen alpha, capped at 255, and once as the painter
        // opacity.
        colour.setAlpha(std::min(data.drawIntensity(), 255));
        painter.setPen(colour);
        painter.setOpacity(data.drawIntensity() / 255.0);
        painter.setFont(font());
        const QRect rect = QRect(0, 0, width(), height()).translated(data.textOffset());
        painter.drawText(rect, int(Qt::TextSingleLine | RenderData::alignmentToQtFlags(data.textAlignment())),
                         expandValueText(data.text(), f, this));
    }
    // Above-text layers that are not prerendered go last, picked by frame position and aligned
    // inside the widget.
    for (int n = kLayerCount; n >= 1; --n) {
        RenderData& data = layer(n);
        if (data.drawMode() != RenderData::AboveText || data.prerender()) continue;
        const zpPixmap image = data.framePixmap(position_);
        if (image.isNull()) continue;
        QPainter painter(this);
        const QPoint place = RenderData::alignmentOffset(image.size(), size(), data.pixmapAlignment());
        painter.drawImage(place + data.pixmapOffset(), image);
    }
    return false;
}

// Slots.

void zpPoti::setMinAngle(int angle) {
    angle = normalisedAngle(angle);
    if (angle == minAngle_) return;
    minAngle_ = angle;
    requestRepaint();
}

void zpPoti::setMaxAngle(int angle) {
    angle = normalisedAngle(angle);
    if (angle == maxAngle_) return;
    maxAngle_ = angle;
    requestRepaint();
}

void zpPoti::setMorphLength(double value) {
    if (value == morphLength_) return;
    morphLength_ = value;
    if (showMorph_) requestRepaint();
}

namespace {
template <typename T>
bool store(T& field, const T& value) {
    // The return value tells whether the field changed, so the setters below repaint only on a
    // real change.
    if (field == value) return false;
    field = value;
    return true;
}
} // namespace

void zpPoti::setShowMorph(bool on) { if (store(showMorph_, on)) requestRepaint(); }
void zpPoti::setMorphEnableLayer(int layerNumber) { if (store(morphEnableLayer_, layerNumber)) requestRepaint(); }
void zpPoti::setMorphDisableLayer(int layerNumber) { if (store(morphDisableLayer_, layerNumber)) requestRepaint(); }
void zpPoti::setMorphOffset(QPoint offset) { if (store(morphOffset_, offset)) requestRepaint(); }
void zpPoti::setKnobOffset(QPoint offset) { if (store(knobOffset_, offset)) requestRepaint(); }
void zpPoti::setKnobRadius(int r) { if (store(knobRadius_, r)) requestRepaint(); }
void zpPoti::setInverted(bool inv) { if (store(inverted_, inv)) requestRepaint(); }
void zpPoti::setCoronaLayer(int layerNumber) { if (store(coronaLayer_, layerNumber)) requestRepaint(); }
void zpPoti::setCoronaBackgroundLayer(int layerNumber) {
    if (store(coronaBackgroundLayer_, layerNumber)) requestRepaint();
}
void zpPoti::setEnableOffsetCorona(bool enable) { if (store(enableOffsetCorona_, enable)) requestRepaint(); }
void zpPoti::setOffsetCoronaType(OffsetCoronaType type) { if (store(offsetCoronaType_, type)) requestRepaint(); }

void zpPoti::setAutomationLayer(int layerNumber) {
    if (layerNumber == automationLayer()) return;
    setAutomationLayerNumber(layerNumber);
    requestRepaint();
}

void zpPoti::setAutomation(int state) {
    if (state == automationState()) return;
    setAutomationStateValue(state);
    requestRepaint();
}

void zpPoti::setMinWidth(double width) {
    // The width is clamped to 0..1 and always repaints.
    minWidth_ = clamp01(width);
    requestRepaint();
}

void zpPoti::setValueOffset(double off) {
    valueOffset_ = std::clamp(off, -1.0, 1.0);
    requestRepaint();
}

void zpPoti::setZeroValue(double value) {
    zeroValue_ = clamp01(value);
    requestRepaint();
}

// The default value is clamped but does not repaint.
void zpPoti::setDefaultValue(double value) { defaultValue_ = clamp01(value); }

void zpPoti::setCautionLayerProperty(int layerNumber) {
    // Both caution setters repaint even when the value is unchanged.
    cautionLayer_ = layerNumber;
    requestRepaint();
}

void zpPoti::setCautionProperty(int caution) {
    caution_ = caution;
    requestRepaint();
}
