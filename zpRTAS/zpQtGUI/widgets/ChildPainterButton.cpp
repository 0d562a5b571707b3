/*
 * Paints a button's face into a cached image and steps its animations. paintContent draws this
 * button and each visible overlapping sibling button into the same image through paintButtonFace.
 * paintButtonFace picks the look for the current state and records what it showed, and
 * contentStyleChanged compares against that record to decide on a repaint. stepAnimation advances
 * transitionFrame_ and hoverFrame_, while paintButtonFace keeps timer_ running at animationSpeed_
 * as long as animationPending holds.
 */
#include "zpRTAS/zpQtGUI/widgets/ChildPainterButton.h"

#include <QPainter>
#include <QWidget>

// The three looks are layers with indexes 8, 9 and 10, one below their look numbers.
ChildPainterButton::ChildPainterButton(QWidget* ownerWidget)
    : ChildPainter(ownerWidget),
      onLook_(this, kOnLook - 1),
      disabledLook_(this, kDisabledLook - 1),
      hoverLook_(this, kHoverLook - 1) {}

ChildPainterButton::~ChildPainterButton() = default;

ChildPainterButton* ChildPainterButton::buttonOf(QObject* object) {
    return dynamic_cast<ChildPainterButton*>(object);
}

// Look numbers outside 9 to 11 are clamped into the frame's layers, so 0 gives layer 1.
RenderData& ChildPainterButton::look(int number) {
    switch (number) {
    case kOnLook: return onLook_;
    case kDisabledLook: return disabledLook_;
    case kHoverLook: return hoverLook_;
    default: return layer(std::clamp(number, 1, kLayerCount));
    }
}

// A fake image counts as a single frame whatever frameCount says.
int ChildPainterButton::lookFrames(const RenderData& look) { return look.fakePixmap() ? 1 : look.frameCount(); }

bool ChildPainterButton::lookShows(const RenderData& look) {
    return look.fakePixmap() || look.frameCount() > 0 || !look.text().isEmpty();
}

RenderData& ChildPainterButton::restingOnLook() { return lookShows(onLook_) ? onLook_ : offLook(); }

// Without an on look, the off look stands at its last frame: 4 frames give frame 3, and none give
// 0.
int ChildPainterButton::restingOnFrame() {
    if (lookShows(onLook_)) return stateFrame_;
    return std::max(offLook().frameCount() - 1, 0);
}

bool ChildPainterButton::isHovered() const { return owner && owner->underMouse(); }

// Skips a look faded to nothing or drawn above text, and one with neither image nor text. A
// high-density image is queued in deferred_ with a pointer to its look; the queue is cleared at
// the start of the next face paint.
void ChildPainterButton::drawLook(QPainter* p, RenderData& look, int frame) {
    if (look.drawIntensity() <= 0 || look.drawMode() == RenderData::AboveText) return;
    const zpPixmap image = look.framePixmap(frame);
    if (image.isNull() && look.text().isEmpty()) return;
    if (!image.isNull() && image.devicePixelRatio() != 1.0) {
        deferred_.push_back({&look, frame});
        return;
    }
    look.drawPixmap(p, image, look.pixmapOffset());
}

void ChildPainterButton::paintButtonFace(QPainter* p) {
    deferred_.clear();
    // One bit for the tri-state layer: triStateLayer_ 3 gives 1 << 2 = 4, and a value below 2
    // gives no bit.
    const int hideMask = triStateLayer_ >= 2 ? 1 << (triStateLayer_ - 1) : 0;
    paintRenderLayers(p, stateFrame_, 1, hideMask);

    const bool on = isDownOrChecked();
    // Without animation the shown state follows the button at once, so the transition branch below
    // is never taken.
    if (animationSpeed_ <= 0) shownState_ = on;
    const bool hovered = isHovered();
    const bool hoverShows = hovered && (hoverLook_.frameCount() > 0 || hoverLook_.fakePixmap());

    // Mid-transition, the frame comes from transitionFrame_: on the on look while the button is
    // still shown as on, otherwise on the off look.
    if (shownState_ != on) {
        if (shownState_ && lookShows(onLook_))
            drawLook(p, onLook_, transitionFrame_);
        else
            drawLook(p, offLook(), transitionFrame_);
        if (hoverShows) drawLook(p, hoverLook_, hoverFrame_);
    } else if (!enabled_) {
        if (lookShows(disabledLook_))
            drawLook(p, disabledLook_, stateFrame_);
        else
            drawLook(p, offLook(), std::max(offLook().frameCount() - 1, 0));
        if (hoverShows) drawLook(p, hoverLook_, hoverFrame_);
    } else if (!on) {
        // The tri-state middle look shows frame 0 of a layer from 2 to 7 while triState_ is 1.
        if (triStateLayer_ >= 2 && triStateLayer_ <= 7 && triState_ == 1)
            drawLook(p, layer(triStateLayer_), 0);
        else
            drawLook(p, offLook(), stateFrame_);
        if (hoverShows) drawLook(p, hoverLook_, hoverFrame_);
    } else if (drawHoverBeforeDown_) {
        if (hoverShows) drawLook(p, hoverLook_, hoverFrame_);
        drawLook(p, restingOnLook(), restingOnFrame());
    } else {
        drawLook(p, restingOnLook(), restingOnFrame());
        if (hoverShows) drawLook(p, hoverLook_, hoverFrame_);
    }

    facePainted_ = true;
    paintedOn_ = on;
    paintedTransitionFrame_ = transitionFrame_;
    paintedHoverFrame_ = hoverFrame_;

    // The timer restarts only when it is stopped or its interval changed, so repeated paints do
    // not keep pushing the next tick back.
    if (animationSpeed_ > 0 && animationPending()) {
        if (!timer_.isActive() || timer_.interval() != animationSpeed_) timer_.start(animationSpeed_);
    } else {
        timer_.stop();
    }
}

bool ChildPainterButton::animationPending() {
    if (shownState_ != isDownOrChecked()) return true;
    return isHovered() && hoverLook_.frameCount() > 1;
}

// Repaints before the first face paint, on a base-class change, when the on state differs from
// what was painted, or when an animation is pending and a frame has moved since.
bool ChildPainterButton::contentStyleChanged() {
    if (!facePainted_) return true;
    if (ChildPainter::contentStyleChanged()) return true;
    if (isDownOrChecked() != paintedOn_) return true;
    return animationPending() &&
           (transitionFrame_ != paintedTransitionFrame_ || hoverFrame_ != paintedHoverFrame_);
}

// Draws each qualifying button in the parent's child order, the owner included, so later children
// cover earlier ones. The painter shifts by each sibling's offset: a sibling at (30,10) with the
// owner at (20,10) draws 10 pixels to the right.
void ChildPainterButton::paintContent(QPainter* p) {
    if (!owner) return;
    enabled_ = owner->isEnabled();
    QWidget* parent = owner->parentWidget();
    if (!parent) {
        paintButtonFace(p);
        return;
    }
    const QRect area = owner->geometry();
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType()) continue;
        auto* sibling = static_cast<QWidget*>(child);
        ChildPainterButton* button = buttonOf(sibling);
        if (!button) continue;
        if (sibling != owner && (!sibling->isVisible() || !sibling->geometry().intersects(area))) continue;
        p->save();
        p->translate(sibling->pos() - owner->pos());
        button->paintButtonFace(p);
        p->restore();
    }
}

// Off to on climbs the off look's strip. With 4 frames the steps give 1, 2 and 3, then 4 switches
// to on and resets to 0 if the on look has frames. Without an on look, turning off walks back down
// the off strip from wherever the frame stands.
void ChildPainterButton::stepAnimation() {
    const bool on = isDownOrChecked();
    if (animationSpeed_ <= 0) {
        shownState_ = on;
        transitionFrame_ = 0;
        hoverFrame_ = 0;
        return;
    }
    if (shownState_ != on) {
        if (on) {
            // Off to on through the off look's strip.
            if (++transitionFrame_ >= lookFrames(offLook())) {
                shownState_ = true;
                if (lookFrames(onLook_) > 0) transitionFrame_ = 0;
            }
        } else if (lookFrames(onLook_) > 0) {
            // On to off through the on look's strip.
            if (++transitionFrame_ >= lookFrames(onLook_)) {
                transitionFrame_ = 0;
                shownState_ = false;
            }
        } else if (--transitionFrame_ < 0) {
            // Back down the off look's strip.
            transitionFrame_ = 0;
            shownState_ = false;
        }
    }
    // The hover frame wraps: 3 frames give 0, 1, 2, 0, and with none it stays 0.
    if (isHovered()) {
        const int frames = lookFrames(hoverLook_);
        if (++hoverFrame_ >= frames) hoverFrame_ = 0;
    }
}

// Uses the same selection as paintContent, because each of these buttons draws this one's face
// into its own image.
void ChildPainterButton::repaintOverlappingButtons() {
    if (!owner) return;
    QWidget* parent = owner->parentWidget();
    if (!parent) {
        requestRepaint();
        return;
    }
    const QRect area = owner->geometry();
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType()) continue;
        auto* sibling = static_cast<QWidget*>(child);
        ChildPainterButton* button = buttonOf(sibling);
        if (!button) continue;
        if (sibling == owner || (sibling->isVisible() && sibling->geometry().intersects(area)))
            button->requestRepaint();
    }
}
