#pragma once
// The painting engine of every skinned widget. It gives its owner eight skin
// layers and a cached image of the owner's complete look: the part of the
// nearest painted ancestor's cached image that lies under the owner (so
// translucent skins composite over their parent's look), with the owner's own
// content drawn on top. A paint event copies from that image and rebuilds it
// only when stale. A repaint request marks the owner and its painted
// descendants stale and schedules one deferred repaint per visible widget.
// GUI thread only.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>

#include "zpRTAS/zpQtGUI/RenderData.h"
#include "zpRTAS/zpQtGUI/RepaintScheduler.h"
#include "zpRTAS/zpQtGUI/zpPixmap.h"

class QChildEvent;
class QMoveEvent;
class QPaintEvent;
class QPainter;
class QRect;
class QResizeEvent;
class QWidget;

class ChildPainter : public RepaintScheduler, public RenderDataOwner {
public:
    static constexpr int kLayerCount = 8;

    // Gives the owner the toolkit's shared style.
    explicit ChildPainter(QWidget* owner);
    ~ChildPainter() override;

    // Marks the cache stale, schedules a repaint of a visible owner and tells
    // the painted descendants; returns at once while already stale.
    void requestRepaint() override;
    // requestRepaint of the painted children, looking through see-through
    // containers.
    virtual void requestChildRepaints();
    // Called by paint after a rebuild with the new cache and -1.
    virtual void cacheRebuilt(const QImage& cache, int);
    // Draws the owner's own content into the cache under construction.
    virtual void paintContent(QPainter* painter) = 0;
    // True when a text layer would now be drawn in another font or colour.
    virtual bool contentStyleChanged();
    virtual bool isCacheable();
    // Copies the exposed part of the cache (rebuilt when stale) to the owner.
    // Answers false: the event is handled.
    virtual bool paint(QPaintEvent* event);
    virtual bool passChildEvent(QChildEvent* event);
    virtual bool passMoveEvent(QMoveEvent* event);
    virtual bool passResizeEvent(QResizeEvent* event);

    QWidget* ownerWidget() const override { return owner; }

    // Rebuilds the cache when stale; true when it did.
    bool updateCache();
    // Draws layers 8 down to lowest + 1 with animation frame `frame`, leaving
    // out those whose bit (n - 1) is set in hideMask.
    void paintRenderLayers(QPainter* painter, int frame, int lowest, int hideMask);
    // Draws layer index (0-based) at the frame that value 0..1 selects.
    bool paintLayerByValue(QPainter* painter, double value, int index);
    // Draws the background provider's cached pixels under rect of the owner.
    void paintParentBackground(QPainter* painter, const QRect& rect);
    // The nearest ancestor of w that is not see-through (or null), with w's
    // offset inside it in *x and *y.
    static QWidget* findBackgroundProvider(QWidget* w, int* x, int* y);
    // Clears the stale flag of the painted ancestors up to the first one that
    // is already valid.
    void clearAncestorRepaintFlags();
    // A widget with a layout, a splitter or a scroll area's viewport: it has
    // no cached look, its children take their background from further up.
    static bool isSeeThroughContainer(QWidget* w);

    // Layers are numbered 1 to 8.
    RenderData& layer(int n) { return layers_[n - 1]; }
    const RenderData& layer(int n) const { return layers_[n - 1]; }

    const zpPixmap& cache() const { return cache_; }
    bool isRepaintRequested() const { return repaintRequested_; }

    int automationLayer() const { return automationLayer_; }
    int automationState() const { return automationState_; }
    void setAutomationLayerNumber(int layer) { automationLayer_ = layer; }
    void setAutomationStateValue(int state) { automationState_ = state; }

    static ChildPainter* painterOf(QObject* object);

protected:
    bool repaintRequested_ = true;
    zpPixmap cache_;
    QFont lastFont_;
    QColor lastTextColor_;
    RenderData layers_[kLayerCount];
    QWidget* owner;
    int automationLayer_ = 0;     // 1-based, 0 = none
    int automationState_ = -1;    // negative hides the automation layer
    int backgroundX_ = -1;
    int backgroundY_ = -1;
};

Q_DECLARE_INTERFACE(ChildPainter, "ChildPainter")
