/*
 * An Alt+press emits unSoloMuteAll in place of normal handling, and altPress_ carries that to the
 * release, which is then dropped too.
 */
#include "zpRTAS/zpQtGUI/widgets/zpSoloMuteButton.h"

#include <QMouseEvent>

zpSoloMuteButton::zpSoloMuteButton(QWidget* parent) : zpPushButton(parent) {}

zpSoloMuteButton::~zpSoloMuteButton() = default;

void zpSoloMuteButton::mousePressEvent(QMouseEvent* e) {
    if (e->modifiers() & Qt::AltModifier) {
        altPress_ = true;
        emit unSoloMuteAll();
        return;
    }
    altPress_ = false;
    zpPushButton::mousePressEvent(e);
}

void zpSoloMuteButton::mouseReleaseEvent(QMouseEvent* e) {
    if (altPress_) {
        altPress_ = false;
        return;
    }
    zpPushButton::mouseReleaseEvent(e);
}
