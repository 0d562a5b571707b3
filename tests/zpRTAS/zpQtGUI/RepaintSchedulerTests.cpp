// Deferred repaints: coalescing, one notice per window, suspension, widgets
// destroyed while pending and widgets inside their own paint event.

#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "ToolkitTestApp.h"
#include "zpRTAS/zpQtGUI/RepaintScheduler.h"

namespace {

// Every window handed to the repaint notice hook, in call order. Tests clear it after setup so
// that only notices from the test body are counted.
std::vector<QWidget*> notices;
void recordNotice(QWidget* window) { notices.push_back(window); }

// Test widget that is also a RepaintScheduler bound to itself. It counts paint events and can run
// a hook from inside a paint, so a test can act while the widget is mid-paint. The 20x10 size
// gives it a non-empty area to paint.
class PaintCounter : public QWidget, public RepaintScheduler {
public:
    explicit PaintCounter(QWidget* parent) : QWidget(parent), RepaintScheduler(this) { resize(20, 10); }
    int paints = 0;
    std::function<void()> duringPaint;

protected:
    // The count goes up before the hook runs, so the hook already sees this paint counted.
    void paintEvent(QPaintEvent*) override {
        ++paints;
        if (duringPaint) duringPaint();
    }
};

class RepaintSchedulerTest : public ::testing::Test {
protected:
    // Installs recordNotice and keeps the earlier hook, then flushes entries left by earlier tests
    // so they give no notice here. The two windows are shown and events processed before notices
    // is cleared again, so notices caused by showing are not counted.
    void SetUp() override {
        toolkitTestApplication();
        previous = RepaintScheduler::setRepaintNotice(recordNotice);
        RepaintScheduler::flush();
        notices.clear();
        for (auto* window : {&windowA, &windowB}) {
            *window = std::make_unique<QWidget>();
            (*window)->resize(100, 100);
            (*window)->show();
        }
        QCoreApplication::processEvents();
        notices.clear();
    }
    // Flushes before restoring the earlier hook, so notices from leftover entries still go to
    // recordNotice.
    void TearDown() override {
        RepaintScheduler::flush();
        RepaintScheduler::setRepaintNotice(previous);
    }
    RepaintScheduler::RepaintNotice previous = nullptr;
    // The PaintCounters made with new in each test are children of these windows, so deleting a
    // window deletes them too.
    std::unique_ptr<QWidget> windowA, windowB;
};

} // namespace

TEST_F(RepaintSchedulerTest, CoalescesUpdatesPerWidgetAndNoticesPerWindow) {
    auto* a1 = new PaintCounter(windowA.get());
    auto* a2 = new PaintCounter(windowA.get());
    auto* b1 = new PaintCounter(windowB.get());
    for (QWidget* w : {a1, a2, b1}) w->show();
    QCoreApplication::processEvents();
    notices.clear();
    // Baselines are taken after processing events, because showing may already have painted.
    const int before1 = a1->paints, before2 = a2->paints, beforeB = b1->paints;

    for (int i = 0; i < 3; ++i)
        for (QWidget* w : {static_cast<QWidget*>(a1), static_cast<QWidget*>(a2), static_cast<QWidget*>(b1)})
            RepaintScheduler::schedule(w);
    // Nine schedule calls over three widgets are expected to leave only three entries.
    EXPECT_EQ(RepaintScheduler::pendingCount(), 3);
    RepaintScheduler::flush();
    EXPECT_EQ(RepaintScheduler::pendingCount(), 0);
    ASSERT_EQ(notices.size(), 2u);
    // One notice per window is expected, in either order.
    EXPECT_TRUE((notices[0] == windowA.get() && notices[1] == windowB.get()) ||
                (notices[0] == windowB.get() && notices[1] == windowA.get()));

    // The paints are expected when events are processed, one per widget however often it was
    // scheduled.
    QCoreApplication::processEvents();
    EXPECT_EQ(a1->paints - before1, 1);
    EXPECT_EQ(a2->paints - before2, 1);
    EXPECT_EQ(b1->paints - beforeB, 1);

    notices.clear();
    // Flushing an empty set must give no notice.
    RepaintScheduler::flush();
    EXPECT_TRUE(notices.empty()) << "an empty set gives no notice";
}

// Deleting a widget while it is pending is expected to remove its entry, so the following flush
// neither notifies nor touches the deleted widget.
TEST_F(RepaintSchedulerTest, DestroyedPendingWidgetLeavesTheSet) {
    auto* w = new PaintCounter(windowA.get());
    w->show();
    RepaintScheduler::schedule(w);
    EXPECT_TRUE(RepaintScheduler::isPending(w));
    delete w;
    EXPECT_EQ(RepaintScheduler::pendingCount(), 0);
    RepaintScheduler::flush();
    EXPECT_TRUE(notices.empty());
}

// While suspended, flush keeps entries and gives no notice. Resuming alone does not flush, so the
// entry stays until the next flush, which gives one notice.
TEST_F(RepaintSchedulerTest, SuspendedFlushKeepsEntriesUntilTheNextFlush) {
    auto* w = new PaintCounter(windowA.get());
    w->show();
    RepaintScheduler::schedule(w);
    RepaintScheduler::suspend();
    RepaintScheduler::flush();
    EXPECT_TRUE(RepaintScheduler::isPending(w));
    EXPECT_TRUE(notices.empty());
    RepaintScheduler::resume();
    EXPECT_TRUE(RepaintScheduler::isPending(w)) << "resuming does not flush";
    RepaintScheduler::flush();
    EXPECT_FALSE(RepaintScheduler::isPending(w));
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(RepaintSchedulerTest, WidgetInsideItsPaintEventIsDroppedWithoutNotice) {
    auto* painting = new PaintCounter(windowA.get());
    auto* other = new PaintCounter(windowB.get());
    painting->show();
    other->show();
    QCoreApplication::processEvents();
    notices.clear();
    // Sentinels that fail the checks below if the hook never runs.
    bool pendingAfter = true;
    size_t noticesInPaint = 99;
    painting->duringPaint = [&] {
        RepaintScheduler::schedule(painting);
        RepaintScheduler::schedule(other);
        RepaintScheduler::flush();
        pendingAfter = RepaintScheduler::isPending(painting);
        noticesInPaint = notices.size();
        painting->duringPaint = nullptr;
    };
    // repaint paints at once, so the hook has run before the checks. The painting widget's own
    // entry is expected to be dropped, and only windowB to be notified.
    painting->repaint();
    EXPECT_FALSE(pendingAfter);
    ASSERT_EQ(noticesInPaint, 1u);
    EXPECT_EQ(notices[0], windowB.get()) << "only the other widget's window gets the notice";
}

TEST_F(RepaintSchedulerTest, RepaintAllPaintsAtOnceAndKeepsThePendingEntry) {
    auto* w = new PaintCounter(windowA.get());
    w->show();
    // Lets the paints from showing finish before the baseline is taken.
    QCoreApplication::processEvents();
    RepaintScheduler::schedule(w);
    const int before = w->paints;
    // repaintAll paints right away, one extra paint, without using up the pending entry.
    w->repaintAll();
    EXPECT_EQ(w->paints, before + 1);
    EXPECT_TRUE(RepaintScheduler::isPending(w));
}
