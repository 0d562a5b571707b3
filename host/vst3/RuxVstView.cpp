/*
 * Embeds the plug-in object's GUI into an X11 host window, drives the toolkit's event loop from
 * the host's run loop, and forwards host key events to the toolkit. All native window work goes
 * through RuxVstWindowSystem, whose default XcbWindowSystem reuses the toolkit's own X connection
 * rather than opening one. The view fetches the GUI and its generation through the controller at
 * each use. It attaches and detaches only the GUI generation it attached itself. Run-loop handlers
 * are registered only while the view is attached to a parent and has a frame's run loop, and the
 * flags keep registration and unregistration balanced across setFrame, removal and destruction.
 */
#include "host/vst3/RuxVstView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <qpa/qplatformnativeinterface.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/vst3/RuxVstController.h"
#include "host/vst3/RuxVstProcess.h"

namespace Steinberg::Vst {

namespace {

constexpr const char* kPlatformType = "X11EmbedWindowID";

// The toolkit's X connection, or null when it does not run on X.
xcb_connection_t* toolkitConnection() {
    // Only the "xcb" platform plugin has an xcb connection to hand out; on any other platform, or
    // before an application exists, every window query below answers "none".
    if (QGuiApplication::instance() == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (native == nullptr) return nullptr;
    return static_cast<xcb_connection_t*>(native->nativeResourceForIntegration("connection"));
}

class XcbWindowSystem : public RuxVstWindowSystem {
public:
    int connectionFd() override {
        xcb_connection_t* c = toolkitConnection();
        // A connection in an error state gives -1, so registerHandlers adds no descriptor handler
        // and the view relies on its timer alone.
        return c != nullptr && xcb_connection_has_error(c) == 0 ? xcb_get_file_descriptor(c) : -1;
    }

    uintptr_t topLevelWindow(uintptr_t window) override {
        xcb_connection_t* c = toolkitConnection();
        if (c == nullptr || window == 0) return 0;
        auto w = static_cast<xcb_window_t>(window);
        // Up the tree until the parent is the screen's root; bounded in case
        // the server answers nonsense.
        for (int depth = 0; depth < 64; ++depth) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
            if (tree == nullptr) return 0;
            const xcb_window_t root = tree->root;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == XCB_NONE || w == root) return 0;
            if (parent == root) return w;
            w = parent;
        }
        return 0;
    }

    std::string windowClass(uintptr_t window) override {
        xcb_connection_t* c = toolkitConnection();
        if (c == nullptr || window == 0) return {};
        // The last argument is the length in 32-bit units, so at most 1024 bytes of WM_CLASS are
        // read; longer values are cut off.
        xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, static_cast<xcb_window_t>(window),
                                                            XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
        if (reply == nullptr) return {};
        std::string result;
        const int length = xcb_get_property_value_length(reply);
        if (reply->format == 8 && length > 0) {
            // "instance\0class\0": the class part, else the instance part.
            const char* bytes = static_cast<const char*>(xcb_get_property_value(reply));
            const size_t n = static_cast<size_t>(length);
            // strnlen keeps the scan inside the reply when the value lacks a terminator. For
            // "app\0App\0", first is 3 and the result is "App"; for "app\0" the class part is
            // empty and the result is "app".
            const size_t first = strnlen(bytes, n);
            const std::string instance(bytes, first);
            if (first + 1 < n) result.assign(bytes + first + 1, strnlen(bytes + first + 1, n - first - 1));
            if (result.empty()) result = instance;
        }
        std::free(reply);
        return result;
    }

    bool windowSize(uintptr_t window, int32& width, int32& height) override {
        xcb_connection_t* c = toolkitConnection();
        if (c == nullptr || window == 0) return false;
        xcb_get_geometry_reply_t* g =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_drawable_t>(window)), nullptr);
        if (g == nullptr) return false;
        width = g->width;
        height = g->height;
        std::free(g);
        return true;
    }

    void resizeWindow(uintptr_t window, int32 width, int32 height) override {
        xcb_connection_t* c = toolkitConnection();
        if (c == nullptr || window == 0) return;
        // Sizes are clamped to 1..32767 before the unsigned cast, so a zero or negative request
        // becomes 1 and never wraps to a huge value.
        const uint32_t values[2] = {static_cast<uint32_t>(std::clamp(width, 1, 32767)),
                                    static_cast<uint32_t>(std::clamp(height, 1, 32767))};
        xcb_configure_window(c, static_cast<xcb_window_t>(window),
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        // Configure requests are only buffered; the flush sends the resize now instead of waiting
        // for the toolkit's next write.
        xcb_flush(c);
    }
};

// Maps a host key to a Qt key code: the listed keyCode values become named Qt keys, and anything
// else falls back to the character.
int toolkitKey(char16 key, int16 keyCode) {
    switch (keyCode) {
    case 1: return Qt::Key_Backspace;
    case 4: return Qt::Key_Return;
    case 9: return Qt::Key_End;
    case 10: return Qt::Key_Home;
    case 11: return Qt::Key_Left;
    case 12: return Qt::Key_Up;
    case 13: return Qt::Key_Right;
    case 14: return Qt::Key_Down;
    case 19: return Qt::Key_Enter;
    case 22: return Qt::Key_Delete;
    case 54: return Qt::Key_Shift;
    case 55: return Qt::Key_Control;
    case 56: return Qt::Key_Alt;
    default: break;
    }
    // Qt's letter key codes equal the uppercase character codes, so 'q' becomes Qt::Key_Q; the
    // typed case travels separately in the event text.
    if (key >= u'a' && key <= u'z') return key - u'a' + u'A';
    return key;
}

} // namespace

RuxVstWindowSystem& RuxVstWindowSystem::native() {
    // One function-local instance, made on first use, is shared by every view that gets no window
    // system of its own.
    static XcbWindowSystem system;
    return system;
}

RuxVstView::RuxVstView(EditController* controller, ruxPlugin::IRTASGUIInterface* gui, RuxVstWindowSystem* windows)
    : EditorView(controller), gui_(gui), windows_(windows != nullptr ? windows : &RuxVstWindowSystem::native()) {
    int32_t width = 0;
    int32_t height = 0;
    // The size is read once here; a view made while no GUI exists starts at 0 by 0 until resizeTo
    // gives it a size.
    if (ruxPlugin::IRTASGUIInterface* g = this->gui()) g->getSize(&width, &height);
    rect_ = ViewRect{0, 0, width, height};
}

RuxVstView::~RuxVstView() {
    // A host that drops the view without removing it first.
    if (isAttached()) removed();
    // removed() already unregisters through removedFromParent; this call covers a view that was
    // never attached but still holds handlers, and releaseRunLoop drops the reference taken in
    // setFrame.
    unregisterHandlers();
    releaseRunLoop();
}

tresult RuxVstView::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    // The Linux handler interfaces are answered before the base class so the host's run loop can
    // query this object as its event and timer handler.
    if (queryAs<Linux::IEventHandler>(this, iid, obj) || queryAs<Linux::ITimerHandler>(this, iid, obj))
        return kResultOk;
    return EditorView::queryInterface(iid, obj);
}

tresult RuxVstView::isPlatformTypeSupported(FIDString type) {
    return type != nullptr && std::strcmp(type, kPlatformType) == 0 ? kResultTrue : kResultFalse;
}

tresult RuxVstView::attached(void* parent, FIDString type) {
    // Attaching twice, or after the controller's instance is gone, is refused before the base
    // class records the parent.
    if (isAttached() || !instanceAlive()) return kResultFalse;
    return EditorView::attached(parent, type);
}

tresult RuxVstView::removed() {
    if (!isAttached()) return kResultFalse;
    return EditorView::removed();
}

bool RuxVstView::instanceAlive() const {
    // A view of another controller: its maker keeps the GUI alive.
    auto* rux = dynamic_cast<RuxVstController*>(controller_);
    return rux == nullptr || rux->isInstanceRegistered();
}

ruxPlugin::IRTASGUIInterface* RuxVstView::gui() const {
    if (auto* rux = dynamic_cast<RuxVstController*>(controller_)) return rux->getGui();
    return gui_;
}

uint64_t RuxVstView::generation() const {
    auto* rux = dynamic_cast<RuxVstController*>(controller_);
    return rux != nullptr ? rux->getInstanceGeneration() : 0;
}

void RuxVstView::attachedToParent() {
    // The generation is recorded before attaching so removedFromParent and resizeTo can tell
    // whether the GUI they now find is the one attached here.
    attachedGeneration_ = generation();
    if (ruxPlugin::IRTASGUIInterface* g = gui()) g->attach(parent_, 0, 0);
    registerHandlers();
    EditorView::attachedToParent();
}

void RuxVstView::removedFromParent() {
    // Handlers go first so no event pump runs between detaching the GUI and the base class
    // clearing the parent.
    unregisterHandlers();
    // A GUI that went with its plug-in object (and one made since, which was
    // never attached here) is left alone.
    ruxPlugin::IRTASGUIInterface* g = gui();
    if (g != nullptr && instanceAlive() && generation() == attachedGeneration_) g->detach();
    EditorView::removedFromParent();
}

tresult RuxVstView::setFrame(IPlugFrame* frame) {
    // The handlers and the reference to the old frame's run loop are dropped before the frame is
    // replaced; a null frame leaves the view without a run loop.
    unregisterHandlers();
    releaseRunLoop();
    EditorView::setFrame(frame);
    if (frame_ != nullptr) {
        void* loop = nullptr;
        // A successful query adds a reference, which releaseRunLoop balances later.
        if (frame_->queryInterface(Linux::IRunLoop::iid, &loop) == kResultOk && loop != nullptr)
            runLoop_ = static_cast<Linux::IRunLoop*>(loop);
    }
    // When the frame changes while attached, the handlers move to the new run loop at once;
    // otherwise attachedToParent registers them.
    if (isAttached()) registerHandlers();
    return kResultOk;
}

void RuxVstView::registerHandlers() {
    if (runLoop_ == nullptr) return;
    // The flags make this callable repeatedly: a failed descriptor registration is retried at the
    // next call, and the timer is registered even when there is no descriptor.
    if (!fdHandlerRegistered_) {
        const int fd = windows_->connectionFd();
        if (fd >= 0) fdHandlerRegistered_ = runLoop_->registerEventHandler(this, fd) == kResultOk;
    }
    if (!timerRegistered_) timerRegistered_ = runLoop_->registerTimer(this, kEventTimerMilliseconds) == kResultOk;
}

void RuxVstView::unregisterHandlers() {
    if (runLoop_ == nullptr) return;
    // The host holds its own reference during the calls that get here, so
    // the run loop letting go of this object never ends it.
    if (fdHandlerRegistered_) runLoop_->unregisterEventHandler(this);
    if (timerRegistered_) runLoop_->unregisterTimer(this);
    // Both flags are cleared even when a registration was never made, so the next registerHandlers
    // starts fresh.
    fdHandlerRegistered_ = false;
    timerRegistered_ = false;
}

void RuxVstView::releaseRunLoop() {
    if (runLoop_ != nullptr) runLoop_->release();
    runLoop_ = nullptr;
}

void RuxVstView::onFDIsSet(Linux::FileDescriptor) { processEvents(); }

void RuxVstView::onTimer() {
    processEvents();
    // Hosts that give the run loop only to the view: the processors'
    // housekeeping (and with it pending editor resizes) runs from here.
    RuxVstProcess::runDueHousekeeping();
}

void RuxVstView::processEvents() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

tresult RuxVstView::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
    return sendKey(true, key, keyCode, modifiers);
}

tresult RuxVstView::onKeyUp(char16 key, int16 keyCode, int16 modifiers) {
    return sendKey(false, key, keyCode, modifiers);
}

tresult RuxVstView::sendKey(bool press, char16 key, int16 keyCode, int16 modifiers) {
    // Key events need a widget application with a focus widget; a bare core application, or no
    // focus, yields kResultFalse so the host can handle the key itself.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return kResultFalse;
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return kResultFalse;

    Qt::KeyboardModifiers mods;
    if (modifiers & 1) mods |= Qt::ShiftModifier;
    if (modifiers & 2) mods |= Qt::AltModifier;
    // Modifier bit 1 sets Shift, bit 2 Alt, and either bit 4 or bit 8 Control.
    if (modifiers & (4 | 8)) mods |= Qt::ControlModifier;
    QString text;
    if (key != 0) {
        text = QString(QChar(key));
        // The text follows the Shift bit only: key 'A' without Shift sends text "a" with key
        // Qt::Key_A.
        text = (modifiers & 1) ? text.toUpper() : text.toLower();
    }
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, toolkitKey(key, keyCode), mods, text);
    const bool delivered = QCoreApplication::sendEvent(focus, &event);
    // Both delivery and acceptance are required, so a widget that ignores the key lets the host
    // keep it.
    return delivered && event.isAccepted() ? kResultTrue : kResultFalse;
}

tresult RuxVstView::onSize(ViewRect* newSize) {
    if (newSize == nullptr) return kInvalidArgument;
    // Only the size is compared; a rectangle of the same size at another position still gets
    // kResultOk.
    return newSize->getWidth() == rect_.getWidth() && newSize->getHeight() == rect_.getHeight() ? kResultOk
                                                                                                : kResultFalse;
}

tresult RuxVstView::checkSizeConstraint(ViewRect* rect) {
    if (rect == nullptr) return kInvalidArgument;
    // Left and top are kept and the extent forced to the view's size: {10, 20, 500, 500} with a
    // 400 by 300 view becomes {10, 20, 410, 320}.
    rect->right = rect->left + rect_.getWidth();
    rect->bottom = rect->top + rect_.getHeight();
    return kResultTrue;
}

void RuxVstView::resizeTo(int32 width, int32 height, int32 previousWidth, int32 previousHeight) {
    // The rectangle is stored even while detached, so onSize and checkSizeConstraint agree with
    // the new size when the host asks later.
    rect_ = ViewRect{0, 0, width, height};
    if (!isAttached()) return;
    // A GUI of a newer generation was never attached here, so it is not repositioned.
    if (ruxPlugin::IRTASGUIInterface* g = gui(); g != nullptr && generation() == attachedGeneration_)
        g->setPosition(0, 0);

    const auto parent = reinterpret_cast<uintptr_t>(parent_);
    const uintptr_t root = windows_->topLevelWindow(parent);
    uintptr_t target = 0;
    if (root != 0) {
        const std::string parentClass = windows_->windowClass(parent);
        // Only two parent window classes are recognised; for one of them the top-level window is
        // resized when its class matches as well, otherwise the parent is resized. Any other
        // parent class leaves no target and falls through to the frame.
        if (parentClass == "SteinbergPluginWrapper") {
            target = windows_->windowClass(root) == "SteinbergWindowClass" ? root : parent;
        } else if (parentClass == "AbletonVstPlugClass") {
            target = parent;
        }
    }
    int32 currentWidth = 0;
    int32 currentHeight = 0;
    if (target != 0 && windows_->windowSize(target, currentWidth, currentHeight)) {
        // The window keeps its frame around the content.
        const int32 newWidth = width + std::max(currentWidth - previousWidth, 0);
        const int32 newHeight = height + std::max(currentHeight - previousHeight, 0);
        windows_->resizeWindow(target, newWidth, newHeight);
        // Returning here keeps the frame from being asked for a second resize on top of the direct
        // one.
        return;
    }
    if (frame_ != nullptr) {
        ViewRect rect{0, 0, width, height};
        // Without a recognised target window, the host is asked through the frame; with no frame
        // the new size only takes effect at the host's next query.
        frame_->resizeView(this, &rect);
    }
}

} // namespace Steinberg::Vst
