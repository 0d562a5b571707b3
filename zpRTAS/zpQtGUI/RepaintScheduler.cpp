/*
 * Holds the pending set, suspend depth and repaint notice behind RepaintScheduler's static calls:
 * schedule adds, each scheduler's destructor removes its widget, and flush empties the set into Qt
 * update requests, then calls the notice once per top-level window.
 */
#include "zpRTAS/zpQtGUI/RepaintScheduler.h"

#include <QWidget>

#include <set>

namespace {

// Ordered by pointer; the first entry is taken first. Never destroyed, so a
// widget that outlives the static destructors can still leave it.
std::set<QWidget*>& pendingWidgets() {
    static auto* pending = new std::set<QWidget*>;
    return *pending;
}

int suspendDepth = 0;

void noRepaintNotice(QWidget*) {}

RepaintScheduler::RepaintNotice repaintNotice = noRepaintNotice;

} // namespace

RepaintScheduler::RepaintScheduler(QWidget* w) : widget(w) {}

RepaintScheduler::~RepaintScheduler() { pendingWidgets().erase(widget); }

void RepaintScheduler::repaintAll() {
    if (widget) widget->repaint(0, 0, widget->width(), widget->height());
}

void RepaintScheduler::schedule(QWidget* w) {
    if (w) pendingWidgets().insert(w);
}

bool RepaintScheduler::isPending(const QWidget* w) {
    return pendingWidgets().count(const_cast<QWidget*>(w)) != 0;
}

int RepaintScheduler::pendingCount() { return static_cast<int>(pendingWidgets().size()); }

void RepaintScheduler::flush() {
    if (suspendDepth > 0) return;
    std::set<QWidget*> windows;
    auto& pending = pendingWidgets();
    while (!pending.empty()) {
        QWidget* key = *pending.begin();
        // Each entry is erased before it is handled, and entries added meanwhile are handled in
        // this same flush.
        pending.erase(pending.begin());
        QWidget* w = key;
        // A key that is also a RepaintScheduler is updated through its widget member.
        if (auto* scheduler = dynamic_cast<RepaintScheduler*>(key)) w = scheduler->widget;
        // A widget in its paint event is dropped, not kept for a later flush.
        if (!w || w->testAttribute(Qt::WA_WState_InPaintEvent)) continue;
        w->update(QRect(0, 0, w->width(), w->height()));
        windows.insert(w->window());
    }
    for (QWidget* window : windows) repaintNotice(window);
}

void RepaintScheduler::suspend() { ++suspendDepth; }

void RepaintScheduler::resume() {
    if (suspendDepth > 0) --suspendDepth;
}

int RepaintScheduler::suspendCount() { return suspendDepth; }

RepaintScheduler::RepaintNotice RepaintScheduler::setRepaintNotice(RepaintNotice notice) {
    RepaintNotice previous = repaintNotice;
    // Null falls back to the no-op, so flush can always call the notice.
    repaintNotice = notice ? notice : noRepaintNotice;
    return previous;
}
