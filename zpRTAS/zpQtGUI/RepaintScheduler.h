#pragma once
// Deferred repaints of the toolkit's skinned widgets.
//
// A widget whose look changed does not repaint at once: it is entered into a
// process-wide pending set, and the set is flushed at a few points of the GUI
// thread (after each outermost event, at the GUI idle). A flush asks Qt for
// one deferred update per pending widget and then gives the repaint notice
// once to each top-level window involved, so a burst of changes costs one
// update per widget and one notice per window. GUI thread only; no locks.

class QWidget;

class RepaintScheduler {
public:
    // Called once per top-level window per flush, after the updates.
    using RepaintNotice = void (*)(QWidget* window);

    explicit RepaintScheduler(QWidget* widget);
    // Leaves the pending set, so a widget destroyed before the next flush is
    // never touched by it.
    virtual ~RepaintScheduler();

    RepaintScheduler(const RepaintScheduler&) = delete;
    RepaintScheduler& operator=(const RepaintScheduler&) = delete;

    // Repaints the whole widget now, synchronously; the pending entry, if
    // any, stays.
    virtual void repaintAll();

    // Enters the widget into the pending set (a widget already pending stays
    // as it is).
    static void schedule(QWidget* widget);
    static bool isPending(const QWidget* widget);
    static int pendingCount();

    // Flushes the pending set, unless flushes are suspended.
    static void flush();

    // Flushes do nothing while the count is above 0; lowering it does not
    // flush by itself.
    static void suspend();
    static void resume();
    static int suspendCount();

    // Replaces the repaint notice (a no-op by default; null restores that).
    // Answers the previous one.
    static RepaintNotice setRepaintNotice(RepaintNotice notice);

    QWidget* widget; // the widget this scheduler repaints (not owned)
};
