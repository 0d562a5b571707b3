/*
 * Implements the host-facing editor interface on a QWidget. attach either re-parents the native
 * window into the host's window or leaves it top level, detach and the destructor close popups and
 * unparent, and idle pumps Qt's queues and the repaint scheduler from the host's timer. The
 * wrapper of the host window (foreignParent_) and the host id (hostWindow_) are released only in
 * unparent, and reparent calls it before adopting a new host.
 */
#include "shell/gui/QtGui.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <xcb/xcb.h>

#include "zpRTAS/zpQtGUI/RepaintScheduler.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"
#include "zpRTAS/zpQtGUI/zpUtilities.h"

namespace rux {

namespace {

// Qt's own X connection, null on any other platform.
xcb_connection_t* xcbConnection() {
    // Any other platform name, such as "offscreen", answers null, so the xcb calls below run only
    // on X11.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native) return nullptr;
    return static_cast<xcb_connection_t*>(native->nativeResourceForIntegration("connection"));
}

// Walks up the parent chain, so a window counts as the editor's when the editor is the window
// itself or one of its ancestors.
bool belongsTo(const QWidget* widget, const QWidget* editor) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == editor) return true;
    return false;
}

} // namespace

QtGui::QtGui() : QWidget(nullptr, Qt::CustomizeWindowHint | Qt::FramelessWindowHint) {
    setFocusPolicy(Qt::ClickFocus);
    setVisible(false);
}

QtGui::~QtGui() {
    closePopups();
    unparent();
}

void QtGui::release() { delete this; }

// Clamped to at least 1 so sizes never collapse to zero and the division in reparent stays
// defined.
int QtGui::devicePixelRatioInt() const { return std::max(1, devicePixelRatio()); }

void QtGui::getSize(int32_t* width, int32_t* height) {
    const int r = devicePixelRatioInt();
    // For example, a 400x300 logical widget at ratio 2 reports 800x600.
    if (width) *width = this->width() * r;
    if (height) *height = this->height() * r;
}

void QtGui::attach(void* parentWindow, int32_t x, int32_t y) {
    zpRTASGUI::x = x;
    zpRTASGUI::y = y;
    if (parentWindow)
        reparent(parentWindow, x, y);
    else
        unparent();
    // Shown in both cases, so a null parent leaves a visible top-level window.
    show();
}

void QtGui::detach() {
    closePopups();
    unparent();
    hide();
}

void QtGui::idle() {
    if (QCoreApplication::instance()) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        // Inside a host nobody else reads Qt's window-system connection.
        QCoreApplication::processEvents();
    }
    // Flushed after the events are processed, so repaints those events requested go out in the
    // same pass.
    RepaintScheduler::flush();
}

void QtGui::setRect(int32_t, int32_t, int32_t, int32_t) { repaintWidgetsInRect(this, this, rect()); }

void QtGui::setApplicationValue(int32_t value) {
    if (auto* app = qobject_cast<zpApplication*>(QCoreApplication::instance())) app->setApplicationValue(value);
}

bool QtGui::restoreState(const char*, long, bool) { return false; }

const char* QtGui::saveState(int32_t* size) {
    if (size) *size = 0;
    return nullptr;
}

void QtGui::setMousePressHook(zpMousePressHook* hook) {
    if (auto* app = qobject_cast<zpApplication*>(QCoreApplication::instance())) app->setMousePressHook(hook);
}

void QtGui::reparent(void* parentWindow, int32_t x, int32_t y) {
    const auto parentId = reinterpret_cast<uintptr_t>(parentWindow);
    // Forces the native window to exist, so windowHandle() below is not null for a widget that was
    // never shown.
    winId();  // makes the native window
    QWindow* window = windowHandle();
    const int r = devicePixelRatioInt();

    // Re-parents only when the host window changed; a later attach to the same host only applies
    // the position.
    if (window && parentId != hostWindow_) {
        unparent();
        // A foreign parent marks the platform window as embedded: focus and
        // activation then go through the host. Platforms without foreign
        // windows answer null and keep the window where it is.
        foreignParent_ = QWindow::fromWinId(static_cast<WId>(parentId));
        if (foreignParent_) {
            window->setParent(foreignParent_);
            hostWindow_ = parentId;
        }
    }

    // With an X connection and a host, the geometry goes straight to X in physical pixels. Without
    // a native window or a host, the widget is moved in logical pixels instead. With a host but no
    // X connection, neither branch runs and the position is not applied.
    if (xcb_connection_t* connection = xcbConnection(); connection && window && hostWindow_) {
        // Physical pixels, whatever scaling Qt applies to logical ones.
        const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                   static_cast<uint32_t>(width() * r), static_cast<uint32_t>(height() * r)};
        xcb_configure_window(connection, static_cast<xcb_window_t>(window->winId()),
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(connection);
    } else if (!window || !hostWindow_) {
        // Integer division, e.g. (201, 100) at ratio 2 moves to (100, 50).
        move(x / r, y / r);
    }
    setFocus(Qt::OtherFocusReason);
}

void QtGui::unparent() {
    // Detaches only while the window's parent is still this wrapper, so a parent changed elsewhere
    // is left alone.
    if (QWindow* window = windowHandle(); window && foreignParent_ && window->parent() == foreignParent_) {
        window->setParent(nullptr);
        // Flushes so the re-parent request reaches the X server now instead of waiting in Qt's
        // buffer.
        if (xcb_connection_t* connection = xcbConnection()) xcb_flush(connection);
    }
    // The wrapper only; the host's window stays as it is.
    delete foreignParent_;
    foreignParent_ = nullptr;
    hostWindow_ = 0;
}

void QtGui::closePopups() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        // Every top-level QMenu is hidden, including menus that are not the editor's children.
        if (qobject_cast<QMenu*>(w)) w->hide();
        if (belongsTo(w, this)) w->hide();
    }
}

} // namespace rux
