/*
 * Maps a 0..1 parameter onto a Qt checkable button and back. setValue, with an optional offset,
 * goes through showValue, which sets the checked state and the three-state step with signals
 * blocked. Qt's toggled signal, the wheel and the Hold and OneShot press modes reach the binding
 * only through valueChanged. Three-state mode is chosen by triStateLayer_ being 2 or more; it
 * cycles triState_ through 0, 1, 2 and shows only step 2 as checked. Painting lets ChildPainter
 * draw the skin layers first, then adds deferred pixmaps and look text on top.
 */
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVariant>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/zpDebugPrintf.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

namespace {

// One standard wheel notch (120 eighths of a degree) adds 0.02.
constexpr float kWheelScale = 1.0f / 6000.0f;
// The accumulated sum must pass 0.04 in either direction, more than about two standard notches,
// before the wheel acts; the sum then restarts at zero.
constexpr float kWheelThreshold = 0.04f;

} // namespace

zpPushButton::zpPushButton(QWidget* parent) : QPushButton(parent), ChildPainterButton(this) {
    // paint() covers every pixel, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    ZP_CHECKED_CONNECT(connect(&timer_, SIGNAL(timeout()), this, SLOT(animationTimerExpired())));
    // Every toggle Qt makes on a click reaches buttonToggled, which turns it into a valueChanged
    // request; setChecked calls elsewhere block signals to stay out of this path.
    ZP_CHECKED_CONNECT(connect(this, SIGNAL(toggled(bool)), this, SLOT(buttonToggled(bool))));
    // Creates the dynamic "target" property empty, so it always reads as a string; each later
    // write of it is caught in event() to rebind the dispatcher.
    setProperty("target", QString());
    // Clicks never take keyboard focus from other widgets.
    setFocusPolicy(Qt::NoFocus);
}

zpPushButton::~zpPushButton() = default;

void zpPushButton::readLook(int number, const QString& s) {
    look(number).fromString(s, true);
    requestRepaint();
}

void zpPushButton::setAnimationSpeed(int ms) {
    animationSpeed_ = ms;
    requestRepaint();
}

void zpPushButton::setDrawHoverBeforeDown(bool on) {
    drawHoverBeforeDown_ = on;
    requestRepaint();
}

void zpPushButton::setTriStateLayer(int layerNumber) {
    triStateLayer_ = layerNumber;
    requestRepaint();
}

void zpPushButton::setAutomationLayer(int layerNumber) {
    setAutomationLayerNumber(layerNumber);
    requestRepaint();
}

void zpPushButton::setAutomation(int state) {
    setAutomationStateValue(state);
    requestRepaint();
}

// ---- value ----

void zpPushButton::showValue(double y) {
    bool checked;
    const int previousTriState = triState_;
    // Two-state when triStateLayer_ is below 2: 0.5 and above is checked. Otherwise thirds pick
    // the step: 0.2 gives 0, 0.5 gives 1, 0.9 gives 2, so the 0, 0.5 and 1.0 that buttonToggled
    // emits map back to steps 0, 1 and 2.
    if (triStateLayer_ < 2) {
        checked = y >= 0.5;
    } else {
        triState_ = y > 0.666 ? 2 : (y > 0.3333 ? 1 : 0);
        checked = triState_ == 2;
    }
    // Neither the checked state nor the step changed, so no repaint.
    if (checked == isChecked() && triState_ == previousTriState) return;
    // Blocked so that setChecked does not fire toggled and make buttonToggled send the value back
    // as a new request; the previous blocking state is restored, not simply cleared.
    const bool wasBlocked = blockSignals(true);
    setChecked(checked);
    requestRepaint();
    blockSignals(wasBlocked);
}

void zpPushButton::setValue(double value) {
    // lastValue_ keeps the value without offset, so setValueOffset can recombine it later.
    lastValue_ = value;
    // Example: value 0.9 with offset 0.3 shows 1.0 after clamping.
    if (enableOffsetCorona_) value = std::clamp(value + valueOffset_, 0.0, 1.0);
    showValue(value);
}

void zpPushButton::setValueOffset(double off) {
    // The state is shown at once from lastValue_ plus the new offset, the sum clamped to 0..1; the
    // stored offset is clamped separately to -1..1.
    showValue(std::clamp(lastValue_ + off, 0.0, 1.0));
    valueOffset_ = std::clamp(off, -1.0, 1.0);
    requestRepaint();
}

void zpPushButton::setEnableOffsetCorona(bool enable) {
    // Only the flag and a repaint; the shown state picks up the offset at the next setValue.
    if (enable == enableOffsetCorona_) return;
    enableOffsetCorona_ = enable;
    requestRepaint();
}

void zpPushButton::buttonToggled(bool on) {
    // Two-state: Qt has already flipped the checked state, so the new state is the request.
    if (triStateLayer_ < 2) {
        emit valueChanged(on ? 1.0 : 0.0);
        return;
    }
    // Three-state ignores on: each toggle advances 0, 1, 2, 0 and emits 0, 0.5 or 1.0. Example: at
    // step 0 a click makes Qt check the button, 0.5 is emitted, and the button is unchecked again
    // because only step 2 is checked.
    triState_ = (triState_ + 1) % 3;
    emit valueChanged(triState_ * 0.5);
    const bool wasBlocked = blockSignals(true);
    setChecked(triState_ == 2);
    blockSignals(wasBlocked);
    requestRepaint();
}

// ---- animation ----

void zpPushButton::animationTimerExpired() {
    stepAnimation();
    repaintOverlappingButtons();
}

// ---- events ----

bool zpPushButton::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::DynamicPropertyChange:
        // A write of "target" moves the binding: the button is disconnected from its dispatcher
        // and connected to the new target, passed as UTF-8. Without a dispatcher nothing changes.
        // The event still reaches QPushButton::event.
        if (static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target") {
            if (Dispatcher* dispatcher = zpFrame::findDispatcher(this)) {
                dispatcher->disconnectObject(this);
                const QByteArray target = property("target").toString().toUtf8();
                dispatcher->connectTarget(this, std::string(target.constData(), size_t(target.size())));
            }
        }
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        // Drag and drop goes to listeners and is accepted here; QPushButton never sees it.
        emit dragAndDropEvent(e);
        e->accept();
        return true;
    default: break;
    }
    return QPushButton::event(e);
}

void zpPushButton::mousePressEvent(QMouseEvent* e) {
    mouseDown_ = true;
    // Each press restarts the wheel accumulation.
    wheelSum_ = 0.0f;
    pressY_ = int(std::floor(e->localPos().y() + 0.5));
    // Hold sends 1.0 on press and 0.0 on release. The base press, move and release handlers are
    // skipped, so the button never goes down or toggles.
    if (paramChangeMode_ == Hold) {
        emit valueChanged(1.0);
        return;
    }
    QPushButton::mousePressEvent(e);
}

void zpPushButton::mouseReleaseEvent(QMouseEvent* e) {
    mouseDown_ = false;
    if (paramChangeMode_ == Hold) {
        emit valueChanged(0.0);
        return;
    }
    // OneShot sends 1.0 on each release, before the base handling that may toggle the button and
    // emit clicked.
    if (paramChangeMode_ == OneShot) emit valueChanged(1.0);
    QPushButton::mouseReleaseEvent(e);
}

void zpPushButton::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt sends the double-click in place of the second press. When no press is open it runs as a
    // whole press and release, and the later real release finds mouseDown_ false.
    if (!mouseDown_) {
        // A quick second click counts as a click of its own.
        mousePressEvent(e);
        mouseReleaseEvent(e);
        return;
    }
    // A press is still open, so a left-button release is posted to close it after the current
    // event.
    QApplication::postEvent(this, new QMouseEvent(QEvent::MouseButtonRelease, e->localPos(), e->windowPos(),
                                                  e->screenPos(), Qt::LeftButton, e->buttons(), e->modifiers()));
}

void zpPushButton::mouseMoveEvent(QMouseEvent* e) {
    // Hold keeps moves from the base, which saw no press.
    if (paramChangeMode_ == Hold) return;
    QPushButton::mouseMoveEvent(e);
}

void zpPushButton::wheelEvent(QWheelEvent* e) {
    // Ignored first, so the event still travels on to the parent after it is counted.
    e->ignore();
    if (!useWheel_) return;
    // Example: three forward notches of 120 give 0.06, past the threshold.
    wheelSum_ += float(e->angleDelta().y()) * kWheelScale;
    // Forward switches off and backward switches on, the reverse of faders
    // and knobs.
    if (wheelSum_ > kWheelThreshold) {
        // buttonToggled is called directly and, in two-state mode, leaves the checked state alone.
        // The sum is cleared even when the button was already off.
        if (isChecked()) buttonToggled(false);
        wheelSum_ = 0.0f;
    } else if (wheelSum_ < -kWheelThreshold) {
        if (!isChecked()) buttonToggled(true);
        wheelSum_ = 0.0f;
    }
}

void zpPushButton::enterEvent(QEvent* e) {
    // The hover animation restarts from frame 0 on both enter and leave.
    hoverFrame_ = 0;
    repaintOverlappingButtons();
    QPushButton::enterEvent(e);
    emit enteredPushButton();
}

void zpPushButton::leaveEvent(QEvent* e) {
    hoverFrame_ = 0;
    repaintOverlappingButtons();
    QPushButton::leaveEvent(e);
    emit leftPushButton();
}

// The menu is left to listeners, which get the position in global coordinates; the base handler is
// not called.
void zpPushButton::contextMenuEvent(QContextMenuEvent* e) { emit contextMenuRequested(mapToGlobal(e->pos())); }

void zpPushButton::changeEvent(QEvent* e) {
    // Enabling or disabling needs only a repaint, since paint() picks the disabled look itself;
    // the base handler is skipped.
    if (e->type() == QEvent::EnabledChange) {
        requestRepaint();
        return;
    }
    QPushButton::changeEvent(e);
}

// ---- painting ----

void zpPushButton::paintEvent(QPaintEvent* e) {
    // The Qt button's own painting never runs.
    paint(e);
}

bool zpPushButton::drawLookText(QPainter& painter, RenderData& data) {
    // No text, or an intensity of 0 or less: nothing is drawn and false is returned.
    if (data.text().isEmpty() || data.drawIntensity() <= 0) return false;
    // A prerendered look is drawn as one image at the origin, in place of text and pixmap.
    if (data.showsPrerenderedImage()) {
        painter.drawImage(QPoint(0, 0), data.prerenderedImage());
        return true;
    }
    QColor colour = data.textColor();
    // Intensity above 255 is capped to the alpha range.
    colour.setAlpha(std::min(data.drawIntensity(), 255));
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(QRect(0, 0, width(), height()).translated(data.textOffset()),
                     int(Qt::TextSingleLine | RenderData::alignmentToQtFlags(data.textAlignment())), data.text());
    // In AboveText mode the look's first frame is drawn after the text, so it lies over it.
    if (data.drawMode() == RenderData::AboveText) {
        const zpPixmap image = data.framePixmap(0);
        if (!image.isNull()) data.drawPixmap(&painter, image, data.pixmapOffset());
    }
    return true;
}

bool zpPushButton::paint(QPaintEvent* event) {
    // ChildPainter draws the cached layers first; everything below goes on top.
    ChildPainter::paint(event);
    QPainter painter(this);
    // Images at another pixel ratio are drawn here, over the cached image.
    for (const Deferred& d : deferred_) d.look->drawPixmap(&painter, d.look->framePixmap(d.frame), d.look->pixmapOffset());

    // Layer 4 in AboveText mode has its text drawn before every other look's text.
    const bool fourAbove = layer(4).drawMode() == RenderData::AboveText;
    if (fourAbove) drawLookText(painter, layer(4));
    // Disabled wins over the on/off choice that shownState_ makes.
    RenderData& shown = !isEnabled() ? disabledLook_ : (shownState_ ? restingOnLook() : offLook());
    // Once the shown look has drawn text, the layers' text is skipped.
    if (drawLookText(painter, shown)) return false;
    // Otherwise layers 2..kLayerCount draw text in turn, layer 4 only once, stopping after the
    // first layer that drew and is prerendered.
    for (int n = 2; n <= kLayerCount; ++n)
        if (!(n == 4 && fourAbove) && drawLookText(painter, layer(n)) && layer(n).prerender()) break;
    // paint always reports false.
    return false;
}
