// The editor view over a recording GUI: key events to the toolkit's focus
// widget, attach and detach rounds through the controller, the run-loop
// handlers of an attached view, direct resizing of known host windows (with a
// scripted window system) and the processor's resize step.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "host/client/VstMiniHost.h"
#include "host/vst3/RuxVstController.h"
#include "host/vst3/RuxVstProcess.h"
#include "host/vst3/RuxVstView.h"
#include "framework/ruxTypes.h"
#include "host/vst3/VstContext.h"
#include "tests/host/vst3/FakePluginSide.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace rux::test::vst3;
using namespace rux::client::vst3;

namespace {

// Returns the single QApplication of the test process and makes it on first use. If an application
// already exists, it is reused, so the offscreen platform is only chosen before the first
// construction. The static argc and argv outlive the application, which QApplication requires of
// its arguments.
QApplication& application() {
    static int argc = 1;
    static char name[] = "editor-view-tests";
    static char* argv[] = {name, nullptr};
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    // The platform has to be set before QApplication is constructed. Offscreen lets widgets show
    // and take focus without any display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Empties the shared fake log and returns what it held, so each check sees only the calls made
// since the previous take. Tests also call it with the result unused, just to drop earlier calls.
std::vector<std::string> takeLog() {
    std::vector<std::string> calls;
    calls.swap(fakeLog().calls);
    return calls;
}

// Keeps only the entries that start with "gui ", the calls made on the fake GUI. An rfind at
// position 0 tests for the prefix only. Like takeLog, it empties the log.
std::vector<std::string> guiCalls() {
    std::vector<std::string> calls;
    for (auto& c : takeLog())
        if (c.rfind("gui ", 0) == 0) calls.push_back(c);
    return calls;
}

// Builds the log line expected for an attach to this parent at position 0 0, formatted with %p so
// the pointer text matches the log entry it is compared with.
std::string attachLine(void* parent) {
    char text[64];
    std::snprintf(text, sizeof text, "gui attach %p 0 0", parent);
    return text;
}

// Processor and controller of one instance whose plug-in object has a GUI.
struct EditorInstance {
    // These are raw pointers, each released in the destructor. Processor and controller come from
    // their classes' createInstance factories and are cast first to the interface the factory
    // hands out, then down to the concrete class.
    HostApplication* host = new HostApplication();
    RuxVstProcess* processor =
        static_cast<RuxVstProcess*>(static_cast<IAudioProcessor*>(RuxVstProcess::createInstance(nullptr)));
    RuxVstController* controller =
        static_cast<RuxVstController*>(static_cast<IEditController*>(RuxVstController::createInstance(nullptr)));
    bool terminated = false;

    // withGui is read while the processor and controller initialize and is reset right after, so
    // later instances start without a GUI. Because of short-circuit &&, the controller is not
    // initialized when the processor fails, and initialized then stays false.
    explicit EditorInstance(bool withGui = true) {
        fakeLog().withGui = withGui;
        initialized = processor->initialize(ctx()) == kResultOk && controller->initialize(ctx()) == kResultOk;
        fakeLog().withGui = false;
    }
    // Terminates before releasing, controller first. The processor is released through the same
    // IAudioProcessor interface it was obtained through.
    ~EditorInstance() {
        terminate();
        controller->release();
        static_cast<IAudioProcessor*>(processor)->release();
        host->release();
    }
    // The terminated flag makes this run once, so a test may end the instance early without the
    // destructor terminating it again.
    void terminate() {
        if (terminated) return;
        terminated = true;
        controller->terminate();
        processor->terminate();
    }
    FUnknown* ctx() const { return static_cast<IHostApplication*>(host); }
    // The static_cast assumes the processor's plug-in object is the test support's FakePlugin.
    FakeGui* gui() const { return static_cast<FakePlugin*>(processor->getPlugin())->gui.get(); }
    // The default name is the only one the tests expect to produce a view. "Editor" and a null
    // name both give null.
    RuxVstView* createView(const char* name = "editor") const {
        return static_cast<RuxVstView*>(controller->createView(name));
    }
    bool initialized = false;
};

// Host windows as the test describes them.
class ScriptedWindows : public RuxVstWindowSystem {
public:
    // One scripted host window: its WM class, the top-level window it belongs to (0 for none) and
    // its size.
    struct Window {
        std::string className;
        uintptr_t topLevel = 0;
        int32 width = 0;
        int32 height = 0;
    };
    int connectionFd() override { return fd; }
    // Every query checks count before operator[] so that looking up an unknown window never
    // inserts a default one. Unknown windows answer 0, an empty class, or false, the same answers
    // the native system gives for a window that does not exist.
    uintptr_t topLevelWindow(uintptr_t w) override { return windows.count(w) ? windows[w].topLevel : 0; }
    std::string windowClass(uintptr_t w) override { return windows.count(w) ? windows[w].className : ""; }
    bool windowSize(uintptr_t w, int32& width, int32& height) override {
        if (!windows.count(w)) return false;
        width = windows[w].width;
        height = windows[w].height;
        return true;
    }
    // Records the request instead of resizing anything, so tests can check which window the view
    // chose and the size it asked for.
    void resizeWindow(uintptr_t w, int32 width, int32 height) override {
        resized.push_back({w, width, height});
    }

    struct Resize {
        uintptr_t window;
        int32 width;
        int32 height;
    };
    // -1 means no connection descriptor. With it, attaching registers no event handler on the run
    // loop, only the timer.
    int fd = -1;
    std::map<uintptr_t, Window> windows;
    std::vector<Resize> resized;
};

// A focus widget that records the key events it gets and accepts them.
class KeyWidget : public QWidget {
public:
    struct Key {
        QEvent::Type type;
        int key;
        QString text;
        Qt::KeyboardModifiers modifiers;
    };
    std::vector<Key> keys;
    // Decides whether the event is accepted or ignored, which sendKey reports back as kResultTrue
    // or kResultFalse.
    bool accept = true;

protected:
    void keyPressEvent(QKeyEvent* e) override { record(e); }
    void keyReleaseEvent(QKeyEvent* e) override { record(e); }

private:
    void record(QKeyEvent* e) {
        keys.push_back({e->type(), e->key(), e->text(), e->modifiers()});
        if (accept) e->accept();
        else e->ignore();
    }
};

// Shows, activates and focuses the widget, then processes events so the focus change takes effect.
// The result tells whether Qt really gave the widget focus.
bool focusOn(QWidget& widget) {
    widget.show();
    QApplication::setActiveWindow(&widget);
    widget.setFocus();
    QApplication::processEvents();
    return QApplication::focusWidget() == &widget;
}

// Turns a numeric window id into the void* parent that attached() takes. These ids mean something
// only to ScriptedWindows.
void* window(uintptr_t id) { return reinterpret_cast<void*>(id); }

} // namespace

// Each case sends one key through the static sendKey and expects exactly one event of the matching
// type at the focus widget. The table also fixes the text case: 'q' with modifier 1 gives text "Q"
// with Shift, while 'Q' alone gives "q", so the text follows the modifiers, not the character's
// case.
TEST(VstEditorView, KeyEventsReachTheFocusWidget) {
    application();
    KeyWidget widget;
    widget.setFocusPolicy(Qt::StrongFocus);
    ASSERT_TRUE(focusOn(widget));

    // The first four fields are the host's key call arguments (down, character, virtual key code,
    // modifier bits); the rest is what the widget must receive.
    struct Case {
        bool down;
        char16 key;
        int16 keyCode;
        int16 modifiers;
        int expectedKey;
        const char* expectedText;
        Qt::KeyboardModifiers expectedModifiers;
    };
    const Case cases[] = {
        {true, u'q', 0, 0, Qt::Key_Q, "q", Qt::NoModifier},
        {true, u'q', 0, 1, Qt::Key_Q, "Q", Qt::ShiftModifier},
        {true, u'Q', 0, 0, Qt::Key_Q, "q", Qt::NoModifier},
        {false, 0, 14, 0, Qt::Key_Down, "", Qt::NoModifier},
        {true, 0, 1, 0, Qt::Key_Backspace, "", Qt::NoModifier},
        {true, 0, 4, 0, Qt::Key_Return, "", Qt::NoModifier},
        {true, 0, 9, 0, Qt::Key_End, "", Qt::NoModifier},
        {true, 0, 10, 0, Qt::Key_Home, "", Qt::NoModifier},
        {true, 0, 11, 0, Qt::Key_Left, "", Qt::NoModifier},
        {true, 0, 12, 0, Qt::Key_Up, "", Qt::NoModifier},
        {true, 0, 13, 0, Qt::Key_Right, "", Qt::NoModifier},
        {true, 0, 19, 0, Qt::Key_Enter, "", Qt::NoModifier},
        {true, 0, 22, 0, Qt::Key_Delete, "", Qt::NoModifier},
        // For a modifier key itself Qt reports the modifiers without it.
        {true, 0, 54, 1, Qt::Key_Shift, "", Qt::NoModifier},
        {true, 0, 55, 8 | 1, Qt::Key_Control, "", Qt::ShiftModifier},
        {true, 0, 56, 2, Qt::Key_Alt, "", Qt::NoModifier},
        {true, u'7', 0, 4, Qt::Key_7, "7", Qt::ControlModifier},
        {true, u'z', 0, 1 | 2 | 8, Qt::Key_Z, "Z", Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier},
        // An unlisted virtual key with a character: the character decides.
        {false, u'-', 30, 0, Qt::Key_Minus, "-", Qt::NoModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << int(c.key) << " code " << c.keyCode << " mods " << c.modifiers);
        // Cleared for each case so that a size of 1 proves exactly one event per call.
        widget.keys.clear();
        const tresult r = RuxVstView::sendKey(c.down, c.key, c.keyCode, c.modifiers);
        EXPECT_EQ(r, kResultTrue);
        ASSERT_EQ(widget.keys.size(), 1u);
        EXPECT_EQ(widget.keys[0].type, c.down ? QEvent::KeyPress : QEvent::KeyRelease);
        EXPECT_EQ(widget.keys[0].key, c.expectedKey);
        EXPECT_EQ(widget.keys[0].text.toStdString(), c.expectedText);
        EXPECT_EQ(widget.keys[0].modifiers, c.expectedModifiers);
    }

    // A focus widget that leaves the key: the host gets it back.
    widget.accept = false;
    // The event still arrives (keys grows to two), but the ignored key yields kResultFalse.
    EXPECT_EQ(RuxVstView::sendKey(true, u'q', 0, 0), kResultFalse);
    EXPECT_EQ(widget.keys.size(), 2u);  // delivered, ignored

    // No focus widget at all.
    widget.hide();
    // Hiding, clearing focus and deactivating leave Qt with no focus widget, so sendKey has
    // nowhere to deliver and returns kResultFalse.
    widget.clearFocus();
    QApplication::setActiveWindow(nullptr);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(RuxVstView::sendKey(true, u'q', 0, 0), kResultFalse);

    // Through the view's own key calls.
    ScriptedWindows windows;
    FakeGui gui;
    // A view with no controller, a stack fake GUI and scripted windows. Its onKeyDown and onKeyUp
    // give the same results as sendKey: false with no focus widget, and after focusing again,
    // Key_Down delivered on key up.
    auto* view = new RuxVstView(nullptr, &gui, &windows);
    EXPECT_EQ(view->onKeyDown(u'q', 0, 0), kResultFalse);
    widget.accept = true;
    ASSERT_TRUE(focusOn(widget));
    EXPECT_EQ(view->onKeyUp(0, 14, 0), kResultTrue);
    EXPECT_EQ(widget.keys.back().key, Qt::Key_Down);
    // Release drops the one reference taken by new.
    view->release();
}

TEST(VstEditorView, CreateViewAttachAndDetachRounds) {
    application();
    takeLog();
    EditorInstance instance;
    ASSERT_TRUE(instance.initialized);
    EXPECT_TRUE(instance.controller->hasEditor());
    // Only the exact name "editor" makes a view: a different case or a null name gives null.
    EXPECT_EQ(instance.createView("Editor"), nullptr);
    EXPECT_EQ(instance.createView(nullptr), nullptr);

    // The size is set on the GUI before createView because the view reports it. getSize then gives
    // 0, 0, 640, 480.
    instance.gui()->width = 640;
    instance.gui()->height = 480;
    RuxVstView* view = instance.createView();
    ASSERT_NE(view, nullptr);
    ViewRect rect{};
    EXPECT_EQ(view->getSize(&rect), kResultOk);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 640);
    EXPECT_EQ(rect.bottom, 480);
    // Only X11 embedding is supported. HWND and null are refused, and canResize reports a
    // fixed-size editor.
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
    EXPECT_EQ(view->canResize(), kResultFalse);

    // Refused platform or parent: nothing attached.
    takeLog();
    // A refused platform or a null parent reaches neither the GUI nor the controller.
    EXPECT_EQ(view->attached(window(0x1234), "HWND"), kResultFalse);
    EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultFalse);
    EXPECT_TRUE(guiCalls().empty());
    EXPECT_EQ(instance.controller->getEditorView(), nullptr);

    // Two rounds with different parents show that a removed view can be attached again, each time
    // to the new parent, and that the controller counts it as its only attached view.
    for (uintptr_t parent : {uintptr_t(0x1234), uintptr_t(0x5678)}) {
        SCOPED_TRACE(parent);
        ASSERT_EQ(view->attached(window(parent), "X11EmbedWindowID"), kResultOk);
        EXPECT_EQ(guiCalls(), std::vector<std::string>{attachLine(window(parent))});
        EXPECT_EQ(instance.controller->getEditorView(), view);
        EXPECT_EQ(instance.controller->getAttachedViewCount(), 1u);
        // A second attach without a remove is refused.
        EXPECT_EQ(view->attached(window(0x9999), "X11EmbedWindowID"), kResultFalse);
        EXPECT_TRUE(guiCalls().empty());

        // removed detaches the GUI and clears the controller's editor view. A second removed
        // returns kResultFalse with no GUI call.
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(guiCalls(), std::vector<std::string>{"gui detach"});
        EXPECT_EQ(instance.controller->getEditorView(), nullptr);
        EXPECT_EQ(instance.controller->getAttachedViewCount(), 0u);
        EXPECT_EQ(view->removed(), kResultFalse);  // not attached: nothing
        EXPECT_TRUE(guiCalls().empty());
    }

    // After the instance ended its GUI is gone: removing does not touch it,
    // attaching again is refused.
    ASSERT_EQ(view->attached(window(0x1234), "X11EmbedWindowID"), kResultOk);
    takeLog();
    // Ends the processor while the view is attached. removed still returns kResultOk but makes no
    // detach call, and a new attach is refused.
    instance.processor->terminate();
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(guiCalls().empty());
    EXPECT_EQ(view->attached(window(0x1234), "X11EmbedWindowID"), kResultFalse);
    EXPECT_TRUE(guiCalls().empty());
    view->release();
}

TEST(VstEditorView, NoViewWithoutGui) {
    // Built without a GUI, the controller reports no editor and makes no view.
    EditorInstance instance(false);
    ASSERT_TRUE(instance.initialized);
    EXPECT_FALSE(instance.controller->hasEditor());
    EXPECT_EQ(instance.createView(), nullptr);
}

TEST(VstEditorView, DroppedWhileAttachedTellsTheControllerAndDetaches) {
    application();
    EditorInstance instance;
    ASSERT_TRUE(instance.initialized);
    RuxVstView* view = instance.createView();
    ASSERT_EQ(view->attached(window(0x42), "X11EmbedWindowID"), kResultOk);
    takeLog();
    // Releasing the last reference while attached detaches the GUI and unregisters the view from
    // the controller, just as removed would.
    view->release();
    EXPECT_EQ(guiCalls(), std::vector<std::string>{"gui detach"});
    EXPECT_EQ(instance.controller->getEditorView(), nullptr);
    EXPECT_EQ(instance.controller->getAttachedViewCount(), 0u);
}

TEST(VstEditorView, RunLoopHandlersOnlyWhileAttached) {
    application();
    ScriptedWindows windows;
    FakeGui gui;
    auto* frame = new PlugFrame;
    RunLoop& loop = frame->runLoop();

    // 7 stands for an open window-system connection, which gets one event handler. With -1 there
    // is none, but the timer is registered either way.
    for (int fd : {7, -1}) {
        SCOPED_TRACE(fd);
        windows.fd = fd;
        const size_t handlers = fd >= 0 ? 1u : 0u;
        auto* view = new RuxVstView(nullptr, &gui, &windows);
        // Setting a frame that offers a run loop registers nothing until the view is attached.
        ASSERT_EQ(view->setFrame(frame), kResultOk);
        EXPECT_TRUE(view->hasRunLoop());
        EXPECT_EQ(loop.timerCount(), 0u);
        EXPECT_EQ(loop.eventHandlerCount(), 0u);

        ASSERT_EQ(view->attached(window(0x10), "X11EmbedWindowID"), kResultOk);
        EXPECT_EQ(loop.timerCount(), 1u);
        EXPECT_EQ(loop.eventHandlerCount(), handlers);

        // The timer runs the toolkit's own timers.
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        // Advancing by the view's timer period fires its timer, and that timer must run Qt's
        // pending timers, shown here by the zero-delay single shot.
        loop.advance(RuxVstView::kEventTimerMilliseconds);
        EXPECT_TRUE(fired);

        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(loop.timerCount(), 0u);
        EXPECT_EQ(loop.eventHandlerCount(), 0u);

        // A frame given while attached; taken away while attached.
        ASSERT_EQ(view->setFrame(nullptr), kResultOk);
        ASSERT_EQ(view->attached(window(0x10), "X11EmbedWindowID"), kResultOk);
        EXPECT_EQ(loop.timerCount(), 0u);
        ASSERT_EQ(view->setFrame(frame), kResultOk);
        EXPECT_EQ(loop.timerCount(), 1u);
        EXPECT_EQ(loop.eventHandlerCount(), handlers);
        ASSERT_EQ(view->setFrame(nullptr), kResultOk);
        EXPECT_EQ(loop.timerCount(), 0u);
        EXPECT_EQ(loop.eventHandlerCount(), 0u);
        EXPECT_FALSE(view->hasRunLoop());
        view->removed();
        view->release();
    }

    // A frame without a run loop.
    struct PlainFrame : FObject, IPlugFrame {
        tresult queryInterface(const TUID iid, void** obj) override {
            *obj = nullptr;
            if (queryAs<IPlugFrame>(this, iid, obj)) return kResultOk;
            return kNoInterface;
        }
        RUX_VST_REFCOUNT
        tresult resizeView(IPlugView*, ViewRect*) override { return kResultOk; }
    };
    auto* plain = new PlainFrame;
    auto* view = new RuxVstView(nullptr, &gui, &windows);
    EXPECT_EQ(view->setFrame(plain), kResultOk);
    EXPECT_FALSE(view->hasRunLoop());
    EXPECT_EQ(view->attached(window(0x10), "X11EmbedWindowID"), kResultOk);
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
    plain->release();
    // The frames are released after the views that held them.
    frame->release();
}

TEST(VstEditorView, ResizeKnownHostWindowsDirectlyOthersThroughTheFrame) {
    application();
    // Arbitrary ids for the parent window and its top-level window.
    constexpr uintptr_t kParent = 0x100, kRoot = 0x200;
    struct Case {
        const char* name;
        const char* parentClass;
        const char* rootClass;
        bool hasRoot;
        int32 parentWidth, parentHeight, rootWidth, rootHeight;
        uintptr_t resized;  // 0: through the frame
        int32 width, height;
    };
    // Old content 500 x 300, new 600 x 400.
    const Case cases[] = {
        {"Ableton parent 20 px taller", "AbletonVstPlugClass", "Other", true, 500, 320, 900, 700, kParent, 600, 420},
        {"Ableton parent with a frame", "AbletonVstPlugClass", "Other", true, 510, 330, 900, 700, kParent, 610, 430},
        {"Ableton parent smaller", "AbletonVstPlugClass", "Other", true, 480, 290, 900, 700, kParent, 600, 400},
        {"wrapper in a Steinberg window", "SteinbergPluginWrapper", "SteinbergWindowClass", true, 500, 300, 520, 350,
         kRoot, 620, 450},
        {"wrapper in another window", "SteinbergPluginWrapper", "Other", true, 504, 310, 900, 700, kParent, 604, 410},
        {"unknown class", "SomeHostWindow", "SteinbergWindowClass", true, 500, 320, 900, 700, 0, 600, 400},
        {"no root window", "AbletonVstPlugClass", "", false, 500, 320, 0, 0, 0, 600, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWindows windows;
        // The parent names kRoot as its top level when the case has a root. The root is its own
        // top level.
        windows.windows[kParent] = {c.parentClass, c.hasRoot ? kRoot : 0, c.parentWidth, c.parentHeight};
        if (c.hasRoot) windows.windows[kRoot] = {c.rootClass, kRoot, c.rootWidth, c.rootHeight};
        FakeGui gui;
        gui.width = 500;
        gui.height = 300;
        auto* frame = new PlugFrame;
        auto* view = new RuxVstView(nullptr, &gui, &windows);
        view->setFrame(frame);
        ASSERT_EQ(view->attached(window(kParent), "X11EmbedWindowID"), kResultOk);
        takeLog();

        // Worked numbers from the cases. A 500x320 Ableton parent around 500x300 content keeps its
        // extra 20 pixels and becomes 600x420; at 510x330 it becomes 610x430. A smaller 480x290
        // parent gets the plain 600x400. A wrapper inside a Steinberg top-level resizes the
        // 520x350 root to 620x450. An unknown class or a missing root leaves the windows untouched
        // and asks the frame instead.
        view->resizeTo(600, 400, 500, 300);
        ViewRect rect{};
        view->getSize(&rect);
        EXPECT_EQ(rect.right, 600);
        EXPECT_EQ(rect.bottom, 400);
        // In every case the GUI is moved back to 0 0 and the view's rectangle becomes 600x400.
        EXPECT_EQ(guiCalls(), std::vector<std::string>{"gui position 0 0"});
        if (c.resized != 0) {
            ASSERT_EQ(windows.resized.size(), 1u);
            EXPECT_EQ(windows.resized[0].window, c.resized);
            EXPECT_EQ(windows.resized[0].width, c.width);
            EXPECT_EQ(windows.resized[0].height, c.height);
            EXPECT_TRUE(frame->resizes.empty());
        } else {
            EXPECT_TRUE(windows.resized.empty());
            ASSERT_EQ(frame->resizes.size(), 1u);
            EXPECT_EQ(frame->resizes[0].left, 0);
            EXPECT_EQ(frame->resizes[0].top, 0);
            EXPECT_EQ(frame->resizes[0].right, 600);
            EXPECT_EQ(frame->resizes[0].bottom, 400);
        }
        // Teardown order: detach, drop the frame, release the view, then the frame.
        view->removed();
        view->setFrame(nullptr);
        view->release();
        frame->release();
    }

    // Detached: only the rectangle changes.
    ScriptedWindows windows;
    FakeGui gui;
    auto* frame = new PlugFrame;
    auto* view = new RuxVstView(nullptr, &gui, &windows);
    view->setFrame(frame);
    takeLog();
    // Unattached, resizeTo only updates the rectangle: no frame request and no GUI call.
    view->resizeTo(300, 200, 800, 600);
    ViewRect rect{};
    view->getSize(&rect);
    EXPECT_EQ(rect.right, 300);
    EXPECT_EQ(rect.bottom, 200);
    EXPECT_TRUE(frame->resizes.empty());
    EXPECT_TRUE(guiCalls().empty());

    // The host cannot resize a fixed-size editor.
    ViewRect wanted{10, 20, 50, 60};
    // The origin is kept and the current size is forced, so {10,20,50,60} becomes {10,20,310,220}
    // for a 300x200 view. onSize accepts only a rectangle of the current size.
    EXPECT_EQ(view->checkSizeConstraint(&wanted), kResultTrue);
    EXPECT_EQ(wanted.left, 10);
    EXPECT_EQ(wanted.top, 20);
    EXPECT_EQ(wanted.right, 310);
    EXPECT_EQ(wanted.bottom, 220);
    ViewRect other{0, 0, 100, 100};
    EXPECT_EQ(view->onSize(&other), kResultFalse);
    ViewRect same{0, 0, 300, 200};
    EXPECT_EQ(view->onSize(&same), kResultOk);
    view->getSize(&rect);
    EXPECT_EQ(rect.right, 300);
    EXPECT_EQ(rect.bottom, 200);
    view->setFrame(nullptr);
    view->release();
    frame->release();
}

TEST(VstEditorView, ResizeRequestReachesTheHostFrameAtTheNextTick) {
    application();
    EditorInstance instance;
    ASSERT_TRUE(instance.initialized);
    RuxVstView* view = instance.createView();
    auto* frame = new PlugFrame;
    view->setFrame(frame);
    ASSERT_EQ(view->attached(window(0x77), "X11EmbedWindowID"), kResultOk);

    // The GUI is given the requested size as well, before the request is sent.
    instance.gui()->width = 900;
    instance.gui()->height = 700;
    const int32_t size[2] = {900, 700};
    // Two int32 values, width then height, under the "resz" code make a resize request. It reaches
    // the frame only at the processor's next onTimer, which also gives the view its new size.
    instance.processor->setData(rux::fourCC("resz"), size, sizeof size);
    EXPECT_TRUE(frame->resizes.empty());
    instance.processor->onTimer();
    ASSERT_EQ(frame->resizes.size(), 1u);
    EXPECT_EQ(frame->resizes[0].right, 900);
    EXPECT_EQ(frame->resizes[0].bottom, 700);
    ViewRect rect{};
    view->getSize(&rect);
    EXPECT_EQ(rect.right, 900);
    instance.processor->onTimer();  // one request, one resize
    EXPECT_EQ(frame->resizes.size(), 1u);

    view->removed();
    view->setFrame(nullptr);
    view->release();
    frame->release();
}
