// The view's X11 window queries on a real X server: a virtual one (Xvfb)
// started for the test, and this test program run again on it with Qt on
// its xcb platform; and the built bundle's own editor, made by its
// controller and attached to a host window there. Skipped where Xvfb is not
// installed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/client/VstMiniHost.h"
#include "host/vst3/RuxVstView.h"
#include "tests/host/vst3/FakePluginSide.h"
#include "tests/support/VirtualXServer.h"
#include "tests/support/X11Capture.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

xcb_window_t makeWindow(xcb_connection_t* c, xcb_window_t parent, uint16_t w, uint16_t h, const char* wmClass,
                        size_t classBytes) {
    const xcb_window_t id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, 10, 20, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    if (wmClass != nullptr)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(classBytes), wmClass);
    return id;
}

} // namespace

// Runs in the child on the virtual server only.
TEST(VstEditorViewX11, DISABLED_NativeWindowsOnTheServer) {
    static int argc = 1;
    static char name[] = "editor-view-x11";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t screenRoot = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    static const char kSteinberg[] = "host\0SteinbergWindowClass";
    static const char kAbleton[] = "AbletonVstPlugClass";  // an instance part only
    const xcb_window_t top = makeWindow(c, screenRoot, 700, 520, kSteinberg, sizeof kSteinberg);
    const xcb_window_t parent = makeWindow(c, top, 500, 320, kAbleton, sizeof kAbleton - 1);
    const xcb_window_t inner = makeWindow(c, parent, 50, 50, nullptr, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has them all

    RuxVstWindowSystem& x = RuxVstWindowSystem::native();
    EXPECT_GE(x.connectionFd(), 0);
    EXPECT_EQ(x.topLevelWindow(inner), top);
    EXPECT_EQ(x.topLevelWindow(parent), top);
    EXPECT_EQ(x.topLevelWindow(top), top);
    EXPECT_EQ(x.topLevelWindow(screenRoot), 0u);
    EXPECT_EQ(x.windowClass(top), "SteinbergWindowClass");
    EXPECT_EQ(x.windowClass(parent), "AbletonVstPlugClass");
    EXPECT_EQ(x.windowClass(inner), "");
    EXPECT_EQ(x.windowClass(0x7FFFFFF), "");  // no such window
    int32 w = 0, h = 0;
    ASSERT_TRUE(x.windowSize(parent, w, h));
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 320);
    EXPECT_FALSE(x.windowSize(0x7FFFFFF, w, h));

    // The view resizes the Ableton window itself, keeping its 20 extra pixels.
    rux::test::vst3::FakeGui gui;
    gui.width = 500;
    gui.height = 300;
    auto* view = new RuxVstView(nullptr, &gui, nullptr);
    auto* frame = new rux::client::vst3::PlugFrame;
    view->setFrame(frame);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent)), "X11EmbedWindowID"), kResultOk);
    // On X the connection's descriptor gets a handler besides the timer.
    EXPECT_EQ(frame->runLoop().eventHandlerCount(), 1u);
    EXPECT_EQ(frame->runLoop().timerCount(), 1u);
    view->resizeTo(600, 400, 500, 300);
    ASSERT_TRUE(x.windowSize(parent, w, h));
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 420);
    EXPECT_TRUE(frame->resizes.empty());
    view->removed();
    EXPECT_EQ(frame->runLoop().eventHandlerCount(), 0u);
    view->setFrame(nullptr);
    view->release();
    frame->release();
    xcb_disconnect(c);
}

TEST(VstEditorViewX11, NativeWindowQueriesOnAVirtualServer) {
    if (!rux::test::haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    rux::test::expectPassOnVirtualServer("VstEditorViewX11.DISABLED_NativeWindowsOnTheServer");
}

// Runs in the child on the virtual server only: the built bundle's own
// editor, made by its controller's createView("editor") and attached to a
// host's X window, read back from the server. With RUX_SCREENSHOT set the
// picture is also written there as PNG (scripts/screenshot.sh), with
// RUX_SCREENSHOT_MENU set after the patch menu was opened.
TEST(VstEditorViewX11, DISABLED_ProductEditorFromTheBundle) {
    using namespace rux::client::vst3;
    VstModule module;
    ASSERT_TRUE(module.load(RUX_VST3_BUNDLE)) << module.error();
    IPluginFactory* factory = module.factory();
    ASSERT_NE(factory, nullptr);
    auto* loop = new RunLoop;
    auto* host = new HostApplication(loop);
    FUnknown* context = static_cast<IHostApplication*>(host);
    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, IComponent::iid, &obj), kResultOk);
    auto* component = static_cast<IComponent*>(obj);
    ASSERT_EQ(component->initialize(context), kResultOk);
    TUID controllerId{};
    ASSERT_EQ(component->getControllerClassId(controllerId), kResultOk);
    ASSERT_EQ(factory->createInstance(controllerId, IEditController::iid, &obj), kResultOk);
    auto* controller = static_cast<IEditController*>(obj);
    ASSERT_EQ(controller->initialize(context), kResultOk);

    IPlugView* view = controller->createView("editor");
    ASSERT_NE(view, nullptr);
    if (!rux::test::instrumentEditorExists())
        GTEST_SKIP() << "the library does not build the instrument's editor yet";
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 858);
    EXPECT_EQ(size.getHeight(), 520);
    EXPECT_EQ(view->canResize(), kResultFalse);

    {
        rux::test::X11HostWindow window(900, 560);
        ASSERT_TRUE(window.ok());
        auto* frame = new PlugFrame;
        view->setFrame(frame);
        ASSERT_EQ(view->attached(window.handle(), "X11EmbedWindowID"), kResultOk);
        // The host's timer runs the editor's idles.
        for (int i = 0; i < 30; ++i) {
            frame->runLoop().advance(40);
            loop->advance(40);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The picture for the README shows the patch menu open as well,
        // as a click on the patch name opens it (when presets are found).
        QWidget* patchName = nullptr;
        if (std::getenv("RUX_SCREENSHOT_MENU") != nullptr) {
            for (QWidget* w : QApplication::allWidgets())
                if (w->objectName() == QLatin1String("PatchName")) patchName = w;
            if (patchName != nullptr) QMetaObject::invokeMethod(patchName, "click");
            for (int i = 0; i < 20; ++i) {
                frame->runLoop().advance(40);
                loop->advance(40);
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_NE(QApplication::activePopupWidget(), nullptr) << "no patch menu";
        }
        QImage image = rux::test::captureDrawnEditor(window);
        // The server does not give the menu's own window back with the host
        // window's (it is a window of its own depth): it is drawn in from
        // the menu's picture, where it is on the screen.
        if (QWidget* menu = QApplication::activePopupWidget(); menu != nullptr && patchName != nullptr) {
            QPainter painter(&image);
            painter.drawPixmap(menu->mapToGlobal(QPoint(0, 0)) - patchName->window()->mapToGlobal(QPoint(0, 0)),
                               menu->grab());
        }
        if (const char* path = std::getenv("RUX_SCREENSHOT"); path && *path) {
            EXPECT_TRUE(image.save(QString::fromLocal8Bit(path), "PNG")) << path;
        }
        if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
        EXPECT_EQ(view->removed(), kResultOk);
        view->setFrame(nullptr);
        frame->release();
    }
    view->release();
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
    host->release();
    loop->release();
    factory->release();
}

TEST(VstEditorViewX11, ProductEditorOnAVirtualServer) {
    if (rux::test::kThreadSanitizer) GTEST_SKIP() << "Qt's own threads are invisible to ThreadSanitizer";
    if (!rux::test::haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    rux::test::expectPassOnVirtualServer("VstEditorViewX11.DISABLED_ProductEditorFromTheBundle");
}
