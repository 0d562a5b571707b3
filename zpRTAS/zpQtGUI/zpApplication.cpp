/*
 * Routes GUI-thread events through rules before delivery: Ctrl+clicks become automation requests,
 * mouse events get Alt when the keyboard holds it, presses activate their window and remember the
 * item view clicked, duplicate arrow keys are dropped, and keys go to that view or are dropped
 * when nothing can take them. Drop actions are rewritten after delivery. deliver() wraps Qt's
 * delivery and, after each outermost non-paint event, flushes pending show-window requests once
 * and the repaint scheduler. The keyboard and clock queries are replaceable, and a native filter
 * swallows clicks on foreign windows while a modal dialog is up.
 */
#include "zpRTAS/zpQtGUI/zpApplication.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaType>
#include <QMouseEvent>
#include <QPointer>
#include <QTextEdit>
#include <QThread>
#include <QTime>
#include <QWidget>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "framework/ruxLogger.h"
#include "zpRTAS/zpQtGUI/RepaintScheduler.h"

// With the registration in handleControlClick, lets QWidget* travel as a requestAutomationAt
// argument over queued connections.
Q_DECLARE_METATYPE(QWidget*)

namespace {

// Atomic, so setting and reading the host query need no lock across threads.
std::atomic<zpApplication::HostMouseQuery> hostMouseQueryFunction{nullptr};

Qt::KeyboardModifiers qtKeyboardModifiers() { return QGuiApplication::queryKeyboardModifiers(); }

int64_t localTimeOfDay() { return QTime::currentTime().msecsSinceStartOfDay(); }

// Replaceable through the setters below; a null replacement restores these defaults.
zpApplication::KeyboardModifiersQuery keyboardModifiersQuery = qtKeyboardModifiers;
zpApplication::TimeOfDayClock timeOfDayClock = localTimeOfDay;

// GUI-thread state of the event rules.
bool showTooltipsFlag = true;
// True until the first outermost non-paint event has been delivered; posted ShowWindowRequest
// events are sent then, once.
bool pendingShowWindowFlush = true;
// A QPointer, so it reads null once the view is destroyed.
QPointer<QAbstractItemView> lastItemView;
int64_t lastArrowKeyTime = -1; // negative: no time yet
int lastArrowKeyType = 2;
// Key_unknown makes the first Up or Down pass the duplicate check, whatever the other two hold.
int lastArrowKey = Qt::Key_unknown;

// The native event filter: not yet created (0), alive (-1), destroyed (-2).
// A plain int so that it stays readable after the filter's destructor ran.
int nativeFilterState = 0;

struct NativeFilterHolder {
    NativeFilterHolder() { nativeFilterState = -1; }
    ~NativeFilterHolder() { nativeFilterState = -2; }
    zpAppNativeEventFilter filter;
};

zpAppNativeEventFilter* nativeEventFilterInstance() {
    // The holder is built on the first call; after its destruction at exit, null is returned
    // instead of the destroyed filter.
    if (nativeFilterState == -2) return nullptr;
    static NativeFilterHolder holder;
    return &holder.filter;
}

bool isMouseEvent(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

bool isKeyEvent(QEvent::Type type) { return type == QEvent::KeyPress || type == QEvent::KeyRelease; }

// Mouse presses are logged under the toolkit's tag; the stream exists only
// where the "log/" setting of the tag enables it.
void logMousePress(QObject* receiver, QMouseEvent* event) {
    // Nothing is logged before the registry exists or while the tag's stream is off.
    if (!loggerRegistry) return;
    LoggerSlot* slot = loggerRegistry->getStream(rux::loggerTag("zpQtGUI"));
    if (!slot || !slot->stream) return;
    const QPoint pos = event->localPos().toPoint();
    // snprintf truncates a line longer than the buffer.
    char line[512];
    std::snprintf(line, sizeof line, "got MouseButtonPress event for %s de %s %d %d",
                  receiver->objectName().toLocal8Bit().constData(), receiver->metaObject()->className(),
                  pos.x(), pos.y());
    slot->stream->write(line);
}

} // namespace

zpApplication::zpApplication(int& argc, char** argv) : QApplication(argc, argv) {}

zpApplication::~zpApplication() = default;

void zpApplication::setHostMouseQuery(HostMouseQuery query) { hostMouseQueryFunction.store(query); }

zpApplication::HostMouseQuery zpApplication::hostMouseQuery() { return hostMouseQueryFunction.load(); }

void zpApplication::setShowTooltips(bool show) { showTooltipsFlag = show; }

bool zpApplication::showTooltips() { return showTooltipsFlag; }

zpApplication::KeyboardModifiersQuery zpApplication::setKeyboardModifiersQuery(KeyboardModifiersQuery query) {
    // The previous query is returned so a caller can put it back.
    KeyboardModifiersQuery previous = keyboardModifiersQuery;
    keyboardModifiersQuery = query ? query : qtKeyboardModifiers;
    return previous;
}

zpApplication::TimeOfDayClock zpApplication::setTimeOfDayClock(TimeOfDayClock clock) {
    TimeOfDayClock previous = timeOfDayClock;
    timeOfDayClock = clock ? clock : localTimeOfDay;
    return previous;
}

Qt::KeyboardModifiers currentKeyboardModifiers() {
    // Only Shift, Control and Alt are kept, so Meta and keypad bits never affect the rules.
    return keyboardModifiersQuery() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

// Re-emits any connected value signal as the object that sent it; called directly, sender() is
// null.
void zpApplication::someValueChanged(double) { emit someValueChanged(sender()); }

bool zpApplication::handleControlClick(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton) || !(mouse->modifiers() & Qt::ControlModifier)) return false;
        // Remembered so that the matching release on the same receiver completes the Ctrl+click.
        pressPending_ = true;
        pressedReceiver_ = receiver;
        // A hook result with the bit of value 2 set consumes the press. Otherwise it is consumed
        // only when Alt is also held; in every other case it is delivered normally.
        if (mousePressHook_ && (mousePressHook_->mousePressed(receiver, event) & 2)) {
            event->accept();
            return true;
        }
        return (currentKeyboardModifiers() & Qt::AltModifier) != 0;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // Counts only on the widget that got the press, and not on the active popup or modal
        // widget; the request carries the local position and the release is still delivered.
        if (pressPending_ && receiver == pressedReceiver_ && receiver->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(receiver);
            if (widget != QApplication::activePopupWidget() && widget != QApplication::activeModalWidget()) {
                static const int registered = qRegisterMetaType<QWidget*>();
                (void)registered;
                const QPoint pos = static_cast<QMouseEvent*>(event)->localPos().toPoint();
                pressPending_ = false;
                pressedReceiver_ = nullptr;
                emit requestAutomationAt(widget, pos);
                return false;
            }
        }
        // Any other release ends the pending Ctrl+click without a request.
        pressPending_ = false;
        pressedReceiver_ = nullptr;
    }
    return false;
}

bool zpApplication::deliver(QObject* receiver, QEvent* event) {
    // Nested deliveries, from events sent inside a handler, go straight to Qt so that only the
    // outermost one flushes.
    if (notifyNesting_ != 0) return QApplication::notify(receiver, event);
    notifyNesting_ = 1;
    const bool result = QApplication::notify(receiver, event);
    if (event->type() != QEvent::Paint && event->type() != QEvent::UpdateRequest) {
        if (pendingShowWindowFlush) {
            pendingShowWindowFlush = false;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::ShowWindowRequest);
        }
        RepaintScheduler::flush();
    }
    notifyNesting_ = 0;
    return result;
}

bool zpApplication::notify(QObject* receiver, QEvent* event) {
    // Null arguments, and below, events of other threads bypass every rule, since the rule state
    // is GUI-thread only.
    if (!receiver || !event) return QApplication::notify(receiver, event);
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress) logMousePress(receiver, static_cast<QMouseEvent*>(event));

    if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);

    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop from outside the application, with no source, is offered as a copy before
        // delivery.
        if (!drop->source()) drop->setDropAction(Qt::CopyAction);
    }

    if (handleControlClick(receiver, event)) return true;

    if (isMouseEvent(type)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Alt is held on the keyboard but missing from the event: a copy with Alt added, positions
        // rounded to whole pixels, is sent instead and the original swallowed. The copy passes
        // through notify again and, now carrying Alt, is delivered.
        if (!(mouse->modifiers() & Qt::AltModifier) && (currentKeyboardModifiers() & Qt::AltModifier)) {
            QMouseEvent restored(type, QPointF(mouse->localPos().toPoint()), QPointF(mouse->windowPos().toPoint()),
                                 QPointF(mouse->screenPos().toPoint()), mouse->button(), mouse->buttons(),
                                 mouse->modifiers() | Qt::AltModifier);
            QCoreApplication::sendEvent(receiver, &restored);
            return true;
        }
    }

    if (type == QEvent::ToolTip && !showTooltipsFlag) return true;

    if (type == QEvent::MouseButtonPress) {
        if (receiver->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(receiver);
            // Presses on anything but a line edit activate and focus their window.
            if (!qobject_cast<QLineEdit*>(widget)) {
                QWidget* window = widget->window();
                window->activateWindow();
                window->setFocus(Qt::OtherFocusReason);
                QApplication::setActiveWindow(widget);
            }
            // A press on a scroll area viewport remembers its nearest item-view ancestor for key
            // redirection; any other press forgets it.
            if (widget->objectName() == QLatin1String("qt_scrollarea_viewport")) {
                QAbstractItemView* view = nullptr;
                for (QWidget* p = widget->parentWidget(); p && !view; p = p->parentWidget())
                    view = qobject_cast<QAbstractItemView*>(p);
                lastItemView = view;
            } else {
                lastItemView = nullptr;
            }
        } else {
            lastItemView = nullptr;
        }
    }

    if (isKeyEvent(type)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Up or Down of the same event type within 10 ms of the last one passed is swallowed, and
        // only keys that pass update the time. Example: Up at 1000 ms, again at 1005 and 1009 is
        // dropped, at 1012 passes. A negative reading counts as 0 ms.
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            const int64_t now = timeOfDayClock();
            const int64_t elapsed =
                (now < 0 || lastArrowKeyTime < 0) ? 0 : std::llabs(static_cast<long long>(now - lastArrowKeyTime));
            if (type == lastArrowKeyType && key->key() == lastArrowKey && elapsed < 10) return true;
            lastArrowKeyTime = now;
            lastArrowKeyType = type;
            lastArrowKey = key->key();
        }

        QAbstractItemView* view = lastItemView.data();
        // Keys go to the remembered view while its window is active and no popup is open, unless
        // the receiver is a line edit or combo box or the key is Space. deliver() is called
        // directly, so the checks below do not run.
        if (view && view->window() == QApplication::activeWindow() && !QApplication::activePopupWidget() &&
            !qobject_cast<QLineEdit*>(receiver) && !qobject_cast<QComboBox*>(receiver) &&
            key->key() != Qt::Key_Space)
            return deliver(view, event);

        QWidget* focus = QApplication::focusWidget();
        // StrongFocus requires both the tab and the click focus bits.
        const bool takesKeys = focus && ((focus->focusPolicy() & Qt::StrongFocus) == Qt::StrongFocus ||
                                         qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                                         qobject_cast<QAbstractItemView*>(focus));
        // A key nothing can take returns false undelivered: for a combo box whose list is closed,
        // otherwise when there is no modal, popup or active window.
        if (!takesKeys) {
            if (auto* combo = qobject_cast<QComboBox*>(focus)) {
                if (!combo->view() || !combo->view()->isVisible()) return false;
            } else if (!QApplication::activeModalWidget() && !QApplication::activePopupWidget() &&
                       !QApplication::activeWindow()) {
                return false;
            }
        }
    }

    const bool mouse = isMouseEvent(type);
    // Counts mouse deliveries in progress, nested ones included.
    if (mouse) ++mouseEventDepth_;
    const bool result = deliver(receiver, event);

    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // Alt gives Copy, any other accepted action becomes Move, and a drop from outside that
        // allows Copy ends as Copy. Example: an external drop offering Copy and Move without Alt
        // ends as Copy.
        if (currentKeyboardModifiers() & Qt::AltModifier)
            drop->setDropAction(Qt::CopyAction);
        else if (drop->dropAction() != Qt::IgnoreAction)
            drop->setDropAction(Qt::MoveAction);
        if (!drop->source() && (drop->possibleActions() & Qt::CopyAction)) drop->setDropAction(Qt::CopyAction);
    }

    if (mouse) --mouseEventDepth_;
    return result;
}

bool zpAppNativeEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long* result) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !message || eventType != "xcb_generic_event_t") return false;
    auto* generic = static_cast<xcb_generic_event_t*>(message);
    // The high bit, set on events another client sent, is masked off.
    const uint8_t kind = generic->response_type & 0x7f;
    // Wheel steps arrive as presses and releases of buttons 4 to 7.
    if (kind != XCB_BUTTON_PRESS && kind != XCB_BUTTON_RELEASE) return false;
    auto* button = static_cast<xcb_button_press_event_t*>(message);
    // Clicks on windows of this application's widgets pass through. On any other window the modal
    // window is reactivated and the event swallowed with result 1.
    if (QWidget::find(static_cast<WId>(button->event))) return false;
    modal->activateWindow();
    if (result) *result = 1;
    return true;
}

void setupApplicationEnvironment() {
    zpAppNativeEventFilter* filter = nativeEventFilterInstance();
    // Nothing is installed after the filter's destruction at exit, nor without an event
    // dispatcher.
    if (!filter) return;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->installNativeEventFilter(filter);
}
