// The application object's event rules, with the key state and the clock
// injected: Up/Down repeats, Ctrl+click automation requests, Alt restoration,
// tool tips, key gating, repaint flushes after the outermost event, the
// mouse-press log, drops from outside and the modal native event filter.

#include <gtest/gtest.h>

#include <QDialog>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ToolkitTestApp.h"
#include "framework/ruxLogger.h"
#include "zpRTAS/zpQtGUI/RepaintScheduler.h"

namespace {

// Modifier state that the application reads through the injected query instead of the real
// keyboard. Tests set it to simulate a key that is held but missing from an event's own modifiers.
Qt::KeyboardModifiers heldModifiers;
Qt::KeyboardModifiers fakeModifiers() { return heldModifiers; }
// Fake clock for the injected time-of-day query. SetUp and every case advance it by 100000 ticks,
// so the presses of an earlier test or case lie far behind and never count as repeats.
int64_t now = 0;
int64_t fakeClock() { return now; }

// Logs the type and modifiers of each key, mouse and tool-tip event that reaches it, and accepts
// them. A test counts these entries to see what got past the application's filtering.
class Recorder : public QWidget {
public:
    struct Seen {
        QEvent::Type type;
        Qt::KeyboardModifiers modifiers;
    };
    std::vector<Seen> events;
    // Called for any event at or above QEvent::User, but only when set. Otherwise such events go
    // on to QWidget.
    std::function<void(QEvent*)> onCustom;

protected:
    // The logged types return true, so they are not passed on to the parent window, and sendEvent
    // reports them as handled.
    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            events.push_back({e->type(), static_cast<QInputEvent*>(e)->modifiers()});
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            events.push_back({e->type(), static_cast<QInputEvent*>(e)->modifiers()});
            return true;
        case QEvent::ToolTip:
            events.push_back({e->type(), Qt::NoModifier});
            return true;
        default:
            if (e->type() >= QEvent::User && onCustom) {
                onCustom(e);
                return true;
            }
            return QWidget::event(e);
        }
    }
};

class ApplicationEventsTest : public ::testing::Test {
protected:
    // The fake query and clock are installed before the widgets are built, so every event is
    // routed through them. Only a gets StrongFocus and the focus. processEvents delivers the show
    // and activation events, and the logs are then cleared so each test starts empty.
    void SetUp() override {
        app = toolkitTestApplication();
        zpApplication::setKeyboardModifiersQuery(fakeModifiers);
        zpApplication::setTimeOfDayClock(fakeClock);
        heldModifiers = Qt::NoModifier;
        now += 100000;
        window = std::make_unique<QWidget>();
        window->resize(200, 100);
        a = new Recorder;
        b = new Recorder;
        a->setParent(window.get());
        b->setParent(window.get());
        a->setGeometry(0, 0, 50, 50);
        b->setGeometry(60, 0, 50, 50);
        a->setFocusPolicy(Qt::StrongFocus);
        window->show();
        QApplication::setActiveWindow(window.get());
        a->setFocus();
        QCoreApplication::processEvents();
        a->events.clear();
        b->events.clear();
    }
    // The query, clock and tool-tip switch are set through static calls and the hook on the
    // application object. All four are reset so no test leaks its settings into the next.
    void TearDown() override {
        zpApplication::setKeyboardModifiersQuery(nullptr);
        zpApplication::setTimeOfDayClock(nullptr);
        app->setMousePressHook(nullptr);
        zpApplication::setShowTooltips(true);
    }

    // Sends synchronously through QApplication::sendEvent, so the application's own event rules
    // apply. The global position is mapped from the widget-local one. The result is what sendEvent
    // returns, for example true when a press is swallowed.
    static bool press(QWidget* w, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent e(QEvent::MouseButtonPress, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, modifiers);
        return QApplication::sendEvent(w, &e);
    }
    // No buttons are reported as held, since the left button is the one being released.
    static bool release(QWidget* w, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent e(QEvent::MouseButtonRelease, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton, modifiers);
        return QApplication::sendEvent(w, &e);
    }
    static bool key(QWidget* w, QEvent::Type type, int code) {
        QKeyEvent e(type, code, Qt::NoModifier);
        return QApplication::sendEvent(w, &e);
    }

    zpApplication* app = nullptr;
    std::unique_ptr<QWidget> window;
    Recorder* a = nullptr;
    Recorder* b = nullptr;
};

} // namespace

// In the table, the same Up or Down key again after 5 or 9 ticks is dropped (one entry), and after
// 15 ticks it gets through. Up then Down are different keys, so both count, and Left is never
// limited, even after 0 ticks.
TEST_F(ApplicationEventsTest, UpDownRepeatsWithinTenMillisecondsAreDropped) {
    struct Case {
        int first, second;
        int64_t gap;
        size_t delivered;
    };
    const Case cases[] = {
        {Qt::Key_Down, Qt::Key_Down, 5, 1},
        {Qt::Key_Down, Qt::Key_Down, 15, 2},
        {Qt::Key_Up, Qt::Key_Down, 5, 2},
        {Qt::Key_Up, Qt::Key_Up, 9, 1},
        {Qt::Key_Left, Qt::Key_Left, 0, 2}, // other keys are not limited
    };
    // Each case starts 100000 ticks later, so the previous case's last press cannot suppress this
    // case's first.
    for (const Case& c : cases) {
        now += 100000;
        a->events.clear();
        key(a, QEvent::KeyPress, c.first);
        now += c.gap;
        key(a, QEvent::KeyPress, c.second);
        EXPECT_EQ(a->events.size(), c.delivered) << c.first << " then " << c.second << " after " << c.gap;
    }
    // A press and its release are different types: both get through.
    now += 100000;
    a->events.clear();
    key(a, QEvent::KeyPress, Qt::Key_Down);
    key(a, QEvent::KeyRelease, Qt::Key_Down);
    EXPECT_EQ(a->events.size(), 2u);
}

TEST_F(ApplicationEventsTest, ControlClickOnOneWidgetRequestsAutomationAtTheReleasePoint) {
    // Collects each widget and point that requestAutomationAt emits.
    std::vector<std::pair<QWidget*, QPoint>> spy;
    auto connection = QObject::connect(app, &zpApplication::requestAutomationAt,
                                       [&](QWidget* w, QPoint pos) { spy.emplace_back(w, pos); });
    // Only the press carries Ctrl. The expected point (7, 9) is where the release happens, not the
    // press at (3, 4).
    press(a, {3, 4}, Qt::ControlModifier);
    release(a, {7, 9});
    ASSERT_EQ(spy.size(), 1u);
    EXPECT_EQ(spy[0].first, a);
    EXPECT_EQ(spy[0].second, QPoint(7, 9));
    EXPECT_EQ(a->events.size(), 2u) << "press and release are both delivered";

    // The release on b ends the pending request, so the later release on a emits nothing either.
    press(a, {3, 4}, Qt::ControlModifier);
    release(b, {7, 9});
    release(a, {7, 9});
    EXPECT_EQ(spy.size(), 1u) << "press on one widget and release on another requests nothing";

    press(a, {3, 4});
    release(a, {7, 9});
    EXPECT_EQ(spy.size(), 1u) << "a plain click requests nothing";
    QObject::disconnect(connection);
}

// Hook answers as this test uses them: 2 makes sendEvent return true and withholds the press, 1
// lets it through, and 0 lets it through unless Alt is held, in which case the press is swallowed.
TEST_F(ApplicationEventsTest, PressHookAndAltDecideWhetherTheControlPressIsDelivered) {
    struct Hook : zpMousePressHook {
        int32_t answer = 0;
        int calls = 0;
        int32_t mousePressed(QObject*, QEvent*) override {
            ++calls;
            return answer;
        }
    } hook;
    app->setMousePressHook(&hook);

    hook.answer = 2;
    EXPECT_TRUE(press(a, {1, 1}, Qt::ControlModifier));
    EXPECT_EQ(hook.calls, 1);
    EXPECT_TRUE(a->events.empty()) << "a consumed press is not delivered";
    // Each round releases the button, so the next Ctrl press starts with nothing held.
    release(a, {1, 1});

    a->events.clear();
    hook.answer = 1;
    press(a, {1, 1}, Qt::ControlModifier);
    ASSERT_EQ(a->events.size(), 1u);
    release(a, {1, 1});

    a->events.clear();
    hook.answer = 0;
    // Alt is visible only through the injected query, not in the press's own modifiers.
    heldModifiers = Qt::AltModifier;
    EXPECT_TRUE(press(a, {1, 1}, Qt::ControlModifier));
    EXPECT_TRUE(a->events.empty()) << "Ctrl+Alt press is swallowed";

    press(a, {1, 1});
    // Three calls come from the three Ctrl presses. The plain press adds none.
    EXPECT_EQ(hook.calls, 3) << "the hook is asked only about Ctrl presses";
}

// Alt reported by the query but absent from the event is added to what the widget receives: a
// Shift press arrives as Shift|Alt. With nothing held, the modifiers are left as they were.
TEST_F(ApplicationEventsTest, AltHeldButNotReportedIsRestored) {
    heldModifiers = Qt::AltModifier;
    press(a, {5, 5}, Qt::ShiftModifier);
    ASSERT_EQ(a->events.size(), 1u);
    EXPECT_EQ(a->events[0].modifiers, Qt::ShiftModifier | Qt::AltModifier);

    heldModifiers = Qt::NoModifier;
    a->events.clear();
    press(a, {5, 5});
    ASSERT_EQ(a->events.size(), 1u);
    EXPECT_EQ(a->events[0].modifiers, Qt::NoModifier);
}

TEST_F(ApplicationEventsTest, ToolTipsAreDroppedWhileSwitchedOff) {
    QHelpEvent tip(QEvent::ToolTip, {2, 2}, a->mapToGlobal(QPoint(2, 2)));
    zpApplication::setShowTooltips(false);
    // With tool tips off, sendEvent still returns true, but the Recorder never sees the event.
    EXPECT_TRUE(QApplication::sendEvent(a, &tip));
    EXPECT_TRUE(a->events.empty());
    zpApplication::setShowTooltips(true);
    QApplication::sendEvent(a, &tip);
    EXPECT_EQ(a->events.size(), 1u);
}

// The button cannot take focus. KeyCounter only counts the key presses that reach the button and
// returns false, so it consumes nothing.
TEST_F(ApplicationEventsTest, KeysForAWidgetWithoutStrongFocusNeedAnActiveWindow) {
    auto* button = new QPushButton(window.get());
    button->setFocusPolicy(Qt::NoFocus);
    struct KeyCounter : QObject {
        int keys = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) ++keys;
            return false;
        }
    } counter;
    button->installEventFilter(&counter);

    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    // With no active window, sendEvent returns false and the filter is never reached.
    EXPECT_FALSE(key(button, QEvent::KeyPress, Qt::Key_A));
    EXPECT_EQ(counter.keys, 0) << "the key stays with the host";

    QApplication::setActiveWindow(window.get());
    // Once the window is active, the key is delivered to the filter.
    button->setFocus();
    key(button, QEvent::KeyPress, Qt::Key_A);
    EXPECT_EQ(counter.keys, 1);
}

TEST_F(ApplicationEventsTest, RepaintsAreFlushedOnlyAfterTheOutermostEvent) {
    // Static so the notice lambda can reach it without a capture. It is reset because a static
    // keeps its value between runs.
    static int noticeCount;
    noticeCount = 0;
    // The previous notice is kept and put back at the end.
    auto previous = RepaintScheduler::setRepaintNotice([](QWidget*) { ++noticeCount; });
    int noticesDuringNested = -1;
    // Schedules b inside the nested event and records how many notices have fired by then. Zero is
    // expected, because no flush happens mid-event.
    b->onCustom = [&](QEvent*) {
        RepaintScheduler::schedule(b);
        noticesDuringNested = noticeCount;
    };
    // After the nested event returns, b must still be pending. Only the end of the outermost event
    // flushes it.
    a->onCustom = [&](QEvent*) {
        QEvent inner(QEvent::Type(QEvent::User + 1));
        QApplication::sendEvent(b, &inner);
        EXPECT_TRUE(RepaintScheduler::isPending(b)) << "no flush after a nested event";
    };
    QEvent outer(QEvent::User);
    // When the outer event returns, the flush has run once: one notice, and nothing is left
    // pending.
    QApplication::sendEvent(a, &outer);
    EXPECT_EQ(noticesDuringNested, 0);
    EXPECT_FALSE(RepaintScheduler::isPending(b));
    EXPECT_EQ(noticeCount, 1);
    RepaintScheduler::setRepaintNotice(previous);
}

TEST_F(ApplicationEventsTest, MousePressesAreLoggedOnlyWhereTheToolkitTagHasAStream) {
    struct Capture : rux::IDebugStream {
        std::vector<std::string>* lines;
        explicit Capture(std::vector<std::string>* l) : lines(l) {}
        void write(std::string text) override { lines->push_back(std::move(text)); }
    };
    ASSERT_NE(loggerRegistry, nullptr);
    LoggerSlot* slot = loggerRegistry->getStream(rux::loggerTag("zpQtGUI"));
    std::vector<std::string> lines;
    a->setObjectName("knob");

    // With no stream on the toolkit tag, a press must print nothing, even to stdout.
    slot->stream.reset();
    testing::internal::CaptureStdout();
    press(a, {3, 4});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The captured line gives the event name, the object name and the local position 3 4, exactly
    // as asserted.
    slot->stream.reset(new Capture(&lines));
    press(a, {3, 4});
    // Removed before the asserts, because Capture points at the local lines and must not stay
    // installed after the test.
    slot->stream.reset();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "got MouseButtonPress event for knob de QWidget 3 4");
}

TEST_F(ApplicationEventsTest, DropFromOutsideEndsWithCopy) {
    QMimeData data;
    struct Case {
        Qt::KeyboardModifiers held;
        Qt::DropActions possible;
        Qt::DropAction end;
    };
    const Case cases[] = {
        {Qt::NoModifier, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction},
        {Qt::NoModifier, Qt::MoveAction, Qt::MoveAction},
    };
    // A drop that arrives asking for Move ends as Copy when Copy is possible. When only Move is
    // possible, it stays Move.
    for (const Case& c : cases) {
        heldModifiers = c.held;
        // The event's own modifiers are empty, so any held key reaches the application only
        // through the query.
        QDropEvent drop(QPointF(1, 1), c.possible, &data, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(a, &drop);
        EXPECT_EQ(drop.dropAction(), c.end) << int(c.possible);
    }
}

TEST_F(ApplicationEventsTest, NativeFilterSwallowsForeignClicksWhileAModalDialogIsUp) {
    setupApplicationEnvironment();
    zpAppNativeEventFilter filter;
    // Zero-initialised, so every field not set here is 0.
    xcb_button_press_event_t event{};
    event.event = 0x7fff1234; // no window of ours
    long result = 0;

    event.response_type = XCB_BUTTON_PRESS;
    // With no modal widget up, even a press for a foreign window passes through.
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", &event, &result)) << "no modal dialog";

    QDialog dialog(window.get());
    dialog.setModal(true);
    dialog.show();
    QCoreApplication::processEvents();
    // Checked so the cases below really run with a modal widget up, not through the no-modal path
    // again.
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);

    struct Case {
        uint8_t type;
        uint32_t window;
        bool swallowed;
    };
    // With the dialog up, a foreign press or release is swallowed. A foreign motion event passes,
    // and so does a press on the test's own window.
    const Case cases[] = {
        {XCB_BUTTON_PRESS, 0x7fff1234, true},
        {XCB_BUTTON_RELEASE, 0x7fff1234, true},
        {XCB_MOTION_NOTIFY, 0x7fff1234, false},
        {XCB_BUTTON_PRESS, static_cast<uint32_t>(window->winId()), false},
    };
    for (const Case& c : cases) {
        event.response_type = c.type;
        event.event = c.window;
        // Reset each time so a 1 left from the previous case cannot pass for this case's result.
        result = 0;
        EXPECT_EQ(filter.nativeEventFilter("xcb_generic_event_t", &event, &result), c.swallowed)
            << int(c.type) << " " << c.window;
        EXPECT_EQ(result, c.swallowed ? 1 : 0);
    }
    // Hidden so the dialog stops being modal before the window is destroyed.
    dialog.hide();
}
