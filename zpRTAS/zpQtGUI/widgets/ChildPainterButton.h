#pragma once
// The painting part shared by the toolkit's buttons: besides the frame's
// eight layers (layer 1 is the off look) an on look, a disabled look and a
// hover look, each an animation strip; animated transitions between off and
// on and a hover animation on a timer; a middle look for three-state
// buttons; and the faces of overlapping sibling buttons drawn into each
// other's cached images. GUI thread only.

#include <QTimer>

#include <vector>

#include "zpRTAS/zpQtGUI/ChildPainter.h"

class ChildPainterButton : public ChildPainter {
public:
    // Layer numbers of the extra looks (their layer indexes are 8 to 10).
    static constexpr int kOnLook = 9;
    static constexpr int kDisabledLook = 10;
    static constexpr int kHoverLook = 11;

    explicit ChildPainterButton(QWidget* owner);
    ~ChildPainterButton() override;

    // Draws this button's face (layers 8 to 2 and the look of its state)
    // into the painter of a cached image.
    virtual void paintButtonFace(QPainter* p);
    // True while the button is shown as on.
    virtual bool isDownOrChecked() = 0;

    // Draws the faces of this button and of its visible overlapping siblings.
    void paintContent(QPainter* p) override;
    bool contentStyleChanged() override;

    RenderData& offLook() { return layer(1); }
    RenderData& onLook() { return onLook_; }
    RenderData& disabledLook() { return disabledLook_; }
    RenderData& hoverLook() { return hoverLook_; }
    // 1 to 8 the frame's layers, kOnLook, kDisabledLook, kHoverLook the looks.
    RenderData& look(int number);

    bool drawHoverBeforeDown() const { return drawHoverBeforeDown_; }
    int animationSpeed() const { return animationSpeed_; }
    int triStateLayer() const { return triStateLayer_; }
    int triState() const { return triState_; }
    bool shownState() const { return shownState_; }
    int transitionFrame() const { return transitionFrame_; }
    int hoverFrame() const { return hoverFrame_; }
    const QTimer& animationTimer() const { return timer_; }

    // One step of the off/on transition and of the hover animation.
    void stepAnimation();
    // True while a transition is pending or the hovered hover look animates.
    bool animationPending();
    // Asks every visible sibling button whose area meets this one (itself
    // included) for a repaint.
    void repaintOverlappingButtons();

    static ChildPainterButton* buttonOf(QObject* object);

protected:
    // Frames a look counts for transitions (a fake image counts as one).
    static int lookFrames(const RenderData& look);
    // A look that shows something: frames, a fake image or a text.
    static bool lookShows(const RenderData& look);
    // The look that shows the on state at rest: the on look, or the off look
    // (at its last frame) when the on look shows nothing.
    RenderData& restingOnLook();
    int restingOnFrame();
    // Draws look at frame with its offset; an image whose device pixel ratio
    // is not 1 is kept for drawing on the widget instead.
    void drawLook(QPainter* p, RenderData& look, int frame);
    bool isHovered() const;

    RenderData onLook_;
    RenderData disabledLook_;
    RenderData hoverLook_;
    bool drawHoverBeforeDown_ = false;
    bool enabled_ = true;
    bool shownState_ = false;
    int animationSpeed_ = 0;
    int transitionFrame_ = 0;
    int hoverFrame_ = 0;
    int stateFrame_ = 0;
    QTimer timer_;
    int triStateLayer_ = 0;
    int triState_ = 0;

    // What the last face paint showed.
    bool facePainted_ = false;
    bool paintedOn_ = false;
    int paintedTransitionFrame_ = 0;
    int paintedHoverFrame_ = 0;
    struct Deferred {
        RenderData* look;
        int frame;
    };
    std::vector<Deferred> deferred_;
};
