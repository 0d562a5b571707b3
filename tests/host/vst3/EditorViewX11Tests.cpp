// The view's X11 window queries on a real X server: a virtual one (Xvfb)
// started for the test, and this test program run again on it with Qt on
// its xcb platform. Skipped where Xvfb is not installed.

#include <gtest/gtest.h>

#include <QApplication>

#include <xcb/xcb.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/client/VstMiniHost.h"
#include "host/vst3/RuxVstView.h"
#include "tests/host/vst3/FakePluginSide.h"

extern char** environ;

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

pid_t spawn(const std::vector<std::string>& args, char** env) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env) != 0) return -1;
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    if (access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    // A display number of this process's own.
    const int display = 100 + static_cast<int>(getpid() % 800);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    const pid_t server = spawn({kXvfb, ":" + std::to_string(display), "-nolisten", "tcp", "-screen", "0",
                                "1024x768x24"},
                               environ);
    ASSERT_GT(server, 0);
    struct stat st{};
    for (int i = 0; i < 100 && stat(socket.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bool up = stat(socket.c_str(), &st) == 0;

    int result = -1;
    if (up) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 &&
                std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
                env.emplace_back(*e);
        }
        // xkbcommon's X11 keymap reader hands strndup a string that is not
        // terminated inside its reply, which strict string checks report.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":strict_string_checks=0");
        env.push_back("DISPLAY=:" + std::to_string(display));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t child = spawn({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=VstEditorViewX11.DISABLED_NativeWindowsOnTheServer"},
                                  envp.data());
        if (child > 0) result = waitFor(child);
    }
    kill(server, SIGTERM);
    waitFor(server);
    ASSERT_TRUE(up) << "the virtual X server did not start";
    EXPECT_EQ(result, 0) << "the checks on the virtual server failed (see the output above)";
}
