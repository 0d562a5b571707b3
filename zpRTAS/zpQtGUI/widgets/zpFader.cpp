/*
 * Turns mouse and wheel gestures on a meter into value requests. It never writes its own value.
 * chooseEditMode picks what a gesture edits from the modifiers, and requestValue emits the
 * matching signals. Drags run between beginValueChange and endValueChange, and the dragging_ flag
 * keeps those signals paired.
 */
#include "zpRTAS/zpQtGUI/widgets/zpFader.h"
#include "zpRTAS/zpQtGUI/zpUtilities.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

zpFader::zpFader(QWidget* parent, const char* name) : zpMeter(parent, name) {
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::FocusPolicy(4));  // the wheel bit alone: no focus by click or Tab
}

zpFader::~zpFader() = default;

bool zpFader::paint(QPaintEvent* event) { return zpMeter::paint(event); }

void zpFader::chooseEditMode(Qt::KeyboardModifiers modifiers) {
    if (!showMorph_) {
        editMode_ = 1;
        return;
    }
    // With the morph shown: Shift alone edits the length (3), no modifier keeps the morph end (2),
    // and any combination with Alt edits the value alone (1).
    const Qt::KeyboardModifiers masked = modifiers & (Qt::ShiftModifier | Qt::AltModifier);
    if (masked == Qt::ShiftModifier) editMode_ = 3;
    else if (masked == Qt::NoModifier) editMode_ = 2;
    else editMode_ = 1;
}

void zpFader::requestValue(double x) {
    if (editMode_ == 2) {
        const double before = value_;
        emit valueChanged(x);
        // The binding has already stored the new value_. With value 0.3 and length 0.2 (end 0.5),
        // requesting 0.4 emits length 0.1, so the end stays at 0.5.
        emit changeMorphLength(morphLength_ + before - value_);
    } else if (editMode_ == 3) {
        emit changeMorphLength(x - value_);
    } else {
        emit valueChanged(x);
    }
}

void zpFader::mousePressEvent(QMouseEvent* e) {
    e->accept();
    chooseEditMode(e->modifiers());
    if (e->buttons() & Qt::RightButton) return;
    const QPoint point = roundedPoint(e->localPos());
    if (const std::optional<double> v = positionToValue(point)) {
        anchor_ = *v;
        anchorSet_ = true;
    }
    if (e->modifiers() == Qt::AltModifier && (e->buttons() & Qt::LeftButton)) {
        // The reset opens an edit like a drag does, so the release closes it.
        if (!dragging_) {
            dragging_ = true;
            emit beginValueChange();
        }
        if (showMorph_) emit unassignMorph();
        else requestValue(defaultValue_);
        return;
    }
    // A length edit opens on press but does not jump to the pointer; only the moves that follow
    // change it.
    if (editMode_ == 3) {
        if (!dragging_) {
            emit beginValueChange();
            dragging_ = true;
        }
        return;
    }
    dragTo(point, e->buttons(), e->modifiers());
}

void zpFader::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    dragTo(roundedPoint(e->localPos()), e->buttons(), e->modifiers());
}

void zpFader::dragTo(const QPoint& point, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    if (modifiers == Qt::AltModifier) return;
    if (!dragging_) {
        if (!(buttons & Qt::LeftButton)) return;
        dragging_ = true;
        emit beginValueChange();
        // A receiver of beginValueChange may call closeOpenEdit, which clears dragging_.
        if (!dragging_) return;  // a receiver closed the edit
    }
    const std::optional<double> position = positionToValue(point);
    if (!position) return;  // a track without length: nothing to request
    double v = *position;
    const double current = currentValue();
    if (modifiers & Qt::ControlModifier) {
        if (!anchorSet_) {
            anchor_ = v;
            anchorSet_ = true;
        }
        // With Ctrl the value moves a quarter as far as the pointer: anchor 0.4 and pointer 0.8
        // give 0.5. The anchor stays put until Ctrl is released.
        v = anchor_ + (v - anchor_) * 0.25;
    } else {
        anchor_ = v;
        anchorSet_ = true;
    }
    if (v != current) requestValue(clamp01(v));
}

void zpFader::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (dragging_) {
        dragging_ = false;
        emit endValueChange();
    } else if (e->button() == Qt::LeftButton) {
        // A left click without a drag asks for the value to be displayed.
        emit displayValueRequested();
    }
}

void zpFader::closeOpenEdit() {
    // Otherwise the host's touch on the parameter stays open.
    if (dragging_) {
        dragging_ = false;
        emit endValueChange();
    }
}

void zpFader::wheelEvent(QWheelEvent* e) {
    chooseEditMode(e->modifiers());
    const QPoint angle = e->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    // One standard notch (120) is a step of 0.02, or 0.002 with Shift.
    double step = delta / 6000.0;
    if (invMouseWheel_) step = -step;
    if (e->modifiers() & Qt::ShiftModifier) step *= 0.1;

    int& c = wheelRepeat_;
    // Same-direction repeats scale the step by the count. A change of direction restarts the
    // count.
    if (c * step > 0) step *= std::abs(c);
    else c = 0;

    const double d = currentValue();
    requestValue(clamp01(d + step));
    const double after = currentValue();
    if (after == d) {
        // Doubling stops at the bound (|c| never exceeds it, so 2c fits).
        if (std::abs(c) > 2) c = std::clamp(2 * c, -kWheelRepeatLimit, kWheelRepeatLimit);
        else c += step > 0 ? 1 : -1;
    } else {
        c = 0;
    }
    // The event is ignored, so Qt also passes it on to the parent widget.
    e->ignore();
}
