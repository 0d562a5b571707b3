/*
 * Keeps the owner's cached look current through one stale flag, repaintRequested_, which starts
 * set so that the first paint builds the cache. requestRepaint sets the flag and passes it down to
 * painted descendants. updateCache clears it after drawing the background provider's pixels and
 * then paintContent into a fresh image. Copying the provider's pixels first calls updateCache on
 * the provider, so painted ancestors are rebuilt from the top down before anything is copied from
 * them. paint also marks the cache stale when the owner's offset inside its provider has changed
 * since the last copy.
 */
#include "zpRTAS/zpQtGUI/ChildPainter.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSplitter>
#include <QWidget>

#include "zpRTAS/zpQtGUI/zpStyle.h"

// Each layer is told this painter and its 0-based index.
ChildPainter::ChildPainter(QWidget* ownerWidget) : RepaintScheduler(ownerWidget), owner(ownerWidget) {
    for (int i = 0; i < kLayerCount; ++i) layers_[i].setOwner(this, i);
    if (owner) owner->setStyle(zpStyle::instance());
}

ChildPainter::~ChildPainter() = default;

ChildPainter* ChildPainter::painterOf(QObject* object) { return dynamic_cast<ChildPainter*>(object); }

void ChildPainter::requestRepaint() {
    // Returning while already stale merges a burst of requests into one schedule and keeps the
    // descent through the children from running again.
    if (repaintRequested_) return;
    repaintRequested_ = true;
    // A hidden owner is only marked; its next paint finds the flag set and rebuilds.
    if (owner && owner->testAttribute(Qt::WA_WState_Visible)) RepaintScheduler::schedule(owner);
    requestChildRepaints();
}

namespace {

// Depth-first over child widgets. A painted child takes the request and passes it on itself, a
// see-through container is looked through, and any other widget ends that branch.
void requestRepaintsBelow(QWidget* parent) {
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType()) continue;
        auto* widget = static_cast<QWidget*>(child);
        if (ChildPainter* painter = ChildPainter::painterOf(widget))
            painter->requestRepaint();
        else if (ChildPainter::isSeeThroughContainer(widget))
            requestRepaintsBelow(widget);
    }
}

} // namespace

void ChildPainter::requestChildRepaints() {
    if (owner) requestRepaintsBelow(owner);
}

void ChildPainter::cacheRebuilt(const QImage&, int) {}

bool ChildPainter::contentStyleChanged() {
    // Only layer 1's text is checked; with no text, or with no owner, font and colour cannot
    // change the look.
    if (layer(1).text().isEmpty() || !owner) return false;
    if (owner->font() != lastFont_) return true;
    return owner->palette().brush(QPalette::WindowText) != QBrush(lastTextColor_);
}

bool ChildPainter::isCacheable() { return false; }

bool ChildPainter::passChildEvent(QChildEvent*) { return true; }
bool ChildPainter::passMoveEvent(QMoveEvent*) { return true; }
bool ChildPainter::passResizeEvent(QResizeEvent*) { return true; }

bool ChildPainter::isSeeThroughContainer(QWidget* w) {
    return w && (w->layout() || w->inherits("QSplitter") ||
                 w->objectName() == QLatin1String("qt_scrollarea_viewport"));
}

// Example: an owner at (5,5) in a layout widget at (10,20) inside a painted panel gives the panel
// and (15,25).
QWidget* ChildPainter::findBackgroundProvider(QWidget* w, int* x, int* y) {
    *x = w->x();
    *y = w->y();
    QWidget* p = w->parentWidget();
    // The walk stops at a painted widget even when it is see-through, at a window, and at anything
    // that is not see-through.
    while (p && isSeeThroughContainer(p) && !p->isWindow() && !painterOf(p)) {
        *x += p->x();
        *y += p->y();
        p = p->parentWidget();
    }
    return p;
}

void ChildPainter::paintParentBackground(QPainter* painter, const QRect& rect) {
    int x = 0, y = 0;
    QWidget* provider = owner ? findBackgroundProvider(owner, &x, &y) : nullptr;
    // Without a painted provider nothing is drawn, and the area keeps what it had.
    if (ChildPainter* background = painterOf(provider)) {
        // The provider's cache is brought up to date first, which can recurse further up the tree.
        background->updateCache();
        painter->drawImage(QPoint(rect.x(), rect.y()), background->cache_,
                           QRect(x + rect.x(), y + rect.y(), rect.width(), rect.height()));
    }
    // The offset is recorded even without a provider; paint compares it to detect a move.
    backgroundX_ = x;
    backgroundY_ = y;
}

void ChildPainter::clearAncestorRepaintFlags() {
    for (QWidget* p = owner ? owner->parentWidget() : nullptr; p; p = p->parentWidget()) {
        ChildPainter* painter = painterOf(p);
        if (!painter) continue;
        // The first painted ancestor that is already valid ends the walk; unpainted widgets in
        // between are passed over.
        if (!painter->repaintRequested_) break;
        painter->repaintRequested_ = false;
    }
}

bool ChildPainter::updateCache() {
    if (!owner) return false;
    const QSize size = owner->size();
    // A size change forces a rebuild even when nothing asked for one.
    if (cache_.size() != size)
        repaintRequested_ = true;
    else if (!repaintRequested_ && !contentStyleChanged())
        return false;

    // An empty owner gets a null cache, and paint then draws the background straight from the
    // provider.
    if (size.isEmpty()) {
        cache_ = zpPixmap();
    } else {
        zpPixmap image(size, QImage::Format_ARGB32_Premultiplied);
        // A zero fill leaves uncovered pixels fully transparent in the premultiplied format.
        image.fill(0);
        {
            // The painter lives only inside this block, so it has finished with the image before
            // the image is stored as the cache.
            QPainter painter(&image);
            paintParentBackground(&painter, QRect(QPoint(0, 0), size));
            paintContent(&painter);
        }
        cache_ = image;
    }
    // Recorded so that contentStyleChanged can compare against them later.
    lastFont_ = owner->font();
    lastTextColor_ = owner->palette().brush(QPalette::WindowText).color();
    repaintRequested_ = false;
    clearAncestorRepaintFlags();
    return true;
}

bool ChildPainter::paint(QPaintEvent* event) {
    if (!owner) return false;
    int x = 0, y = 0;
    QWidget* provider = findBackgroundProvider(owner, &x, &y);
    // A changed offset inside a painted provider means the copied backdrop no longer matches, so
    // the cache is rebuilt.
    if (painterOf(provider) && (x != backgroundX_ || y != backgroundY_)) repaintRequested_ = true;
    const bool rebuilt = updateCache();
    QPainter painter(owner);
    if (cache_.isNull())
        paintParentBackground(&painter, event->rect());
    else
        painter.drawImage(event->rect().topLeft(), cache_, event->rect());
    if (rebuilt) cacheRebuilt(cache_, -1);
    return false;
}

void ChildPainter::paintRenderLayers(QPainter* painter, int frame, int lowest, int hideMask) {
    // Layers run from 8 downward, so higher numbers are drawn first and lower ones end up on top.
    // With lowest 2, layers 8 to 3 are drawn. The n >= 1 bound keeps layer(n) in range when lowest
    // is negative.
    for (int n = kLayerCount; n > lowest && n >= 1; --n) {
        RenderData& data = layer(n);
        // Bit n-1 hides layer n; a mask of 0x4 hides layer 3.
        if ((hideMask >> (n - 1)) & 1) continue;
        if (data.drawIntensity() <= 0 || data.drawMode() == RenderData::AboveText) continue;
        zpPixmap image;
        // The automation layer shows automationState_ instead of the animation frame, and is
        // skipped while that state is negative.
        if (n == automationLayer_) {
            if (automationState_ < 0) continue;
            image = data.framePixmap(automationState_);
        } else {
            image = data.framePixmap(frame);
        }
        // A layer without a picture is still drawn when it carries text.
        if (image.isNull() && data.text().isEmpty()) continue;
        data.drawPixmap(painter, image, data.pixmapOffset());
    }
}

bool ChildPainter::paintLayerByValue(QPainter* painter, double value, int index) {
    if (index < 0 || index >= kLayerCount) return false;
    RenderData& data = layers_[index];
    if (data.drawIntensity() < 1 || data.drawMode() == RenderData::AboveText) return false;
    const int frames = data.frameCount();
    // value picks the nearest frame: with 5 frames, value 0.6 gives int(4*0.6+0.5) = 2.
    if (!data.fakePixmap() && frames > 1) {
        data.drawPixmap(painter, data.framePixmap(int((frames - 1) * value + 0.5)), data.pixmapOffset());
        return true;
    }
    // A real layer with no frames and no text draws nothing but still counts as drawn.
    if (!data.fakePixmap() && frames == 0 && data.text().isEmpty()) return true;
    // A single frame or a fake pixmap is always drawn as frame 0, whatever the value.
    data.drawPixmap(painter, data.framePixmap(0), data.pixmapOffset());
    return true;
}
