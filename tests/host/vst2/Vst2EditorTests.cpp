// The editor through the VST 2 effect calls, with the wrapper made in-process
// over the recording plug-in side: the has-editor flag, effEditGetRect before
// and after opening, effEditOpen with the X window id, effEditIdle serving the
// toolkit, the size-window call for a resize, effEditClose and closing the
// effect with the editor open; calls from the audio thread that leave the
// GUI and the housekeeping alone; and the built library's own editor opened
// with effEditOpen on a virtual X server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/ruxTypes.h"
#include "host/vst2/RUXVst2Wrapper.h"
#include "host/vst3/RuxVstFactory.h"
#include "sdk/vst2/Vst2Abi.h"
#include "tests/host/vst2/Vst2TestHost.h"
#include "tests/host/vst3/FakePluginSide.h"
#include "tests/support/VirtualXServer.h"
#include "tests/support/X11Capture.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace rux::vst2;
using namespace rux::test::vst3;

namespace {

void ensureApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "vst2-editor-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

struct SizeWindow {
    int32 width;
    intptr height;
};
std::vector<SizeWindow>& sizeWindowCalls() {
    static std::vector<SizeWindow> calls;
    return calls;
}

intptr hostCallback(AEffect*, int32 opcode, int32 index, intptr value, void* ptr, float) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetProductString:
        if (ptr != nullptr) std::strcpy(static_cast<char*>(ptr), "Test Host");
        return 1;
    case audioMasterSizeWindow:
        sizeWindowCalls().push_back({index, value});
        return 1;
    default:
        return 0;
    }
}

AEffect* makeEffect(bool withGui) {
    fillVstIdentity();
    const VstIdentity identity = vstIdentity();
    IPluginFactory* factory = getRuxVstPluginFactory();
    fakeLog().withGui = withGui;
    AEffect* effect = RUXVst2Wrapper::create(factory, identity.processorClassId, identity.uniqueId, &hostCallback);
    fakeLog().withGui = false;
    factory->release();
    if (effect != nullptr) effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    return effect;
}

intptr call(AEffect* effect, int32 opcode, int32 index = 0, intptr value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

std::vector<std::string> guiCalls() {
    std::vector<std::string> calls;
    for (auto& c : fakeLog().calls)
        if (c.rfind("gui ", 0) == 0) calls.push_back(c);
    fakeLog().calls.clear();
    return calls;
}

} // namespace

TEST(Vst2Editor, OpenIdleResizeAndClose) {
    ensureApplication();
    AEffect* effect = makeEffect(true);
    ASSERT_NE(effect, nullptr);
    EXPECT_NE(effect->flags & effFlagsHasEditor, 0);
    FakePlugin* plugin = fakeLog().lastPlugin;
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(plugin->gui, nullptr);
    guiCalls();

    // The size before the editor opens.
    ERect* rect = nullptr;
    ASSERT_EQ(call(effect, effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 600);
    EXPECT_EQ(rect->right, 800);
    EXPECT_EQ(call(effect, effEditGetRect), 0);  // no pointer

    void* const parent = reinterpret_cast<void*>(uintptr_t(0x3a00007));
    EXPECT_EQ(call(effect, effEditOpen, 0, 0, nullptr), 0);
    ASSERT_EQ(call(effect, effEditOpen, 0, 0, parent), 1);
    char attach[64];
    std::snprintf(attach, sizeof attach, "gui attach %p 0 0", parent);
    EXPECT_EQ(guiCalls(), std::vector<std::string>{attach});

    // effEditIdle serves the toolkit's events.
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_EQ(call(effect, effEditIdle), 0);
    EXPECT_TRUE(fired);

    // The mouse-wheel call reaches the open editor.
    EXPECT_EQ(call(effect, effVendorSpecific, rux::fourCC("stCA"), rux::fourCC("Whee"), nullptr, 1.0f), 1);

    // The DSP asks for a new size: at the next housekeeping tick the view
    // asks its frame, which becomes the host's size-window call.
    plugin->gui->width = 900;
    plugin->gui->height = 700;
    sizeWindowCalls().clear();
    int id = ruxPlugin::kDSPParentInterfaceId;
    auto* parentSide = dynamic_cast<ruxPlugin::IDSPParentInterface*>(plugin->getInterface(&id));
    ASSERT_NE(parentSide, nullptr);
    const int32_t size[2] = {900, 700};
    parentSide->setData(rux::fourCC("resz"), size, sizeof size);
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    call(effect, effEditIdle);
    ASSERT_EQ(sizeWindowCalls().size(), 1u);
    EXPECT_EQ(sizeWindowCalls()[0].width, 900);
    EXPECT_EQ(sizeWindowCalls()[0].height, 700);
    ASSERT_EQ(call(effect, effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, 900);
    EXPECT_EQ(rect->bottom, 700);

    guiCalls();
    EXPECT_EQ(call(effect, effEditClose), 1);
    EXPECT_EQ(guiCalls(), std::vector<std::string>{"gui detach"});
    EXPECT_EQ(call(effect, effEditClose), 0);
    EXPECT_TRUE(guiCalls().empty());

    // Opened twice without a close: moved to the second window. Closing the
    // effect with the editor open detaches it.
    ASSERT_EQ(call(effect, effEditOpen, 0, 0, parent), 1);
    void* const second = reinterpret_cast<void*>(uintptr_t(0x3a00009));
    ASSERT_EQ(call(effect, effEditOpen, 0, 0, second), 1);
    char attachSecond[64];
    std::snprintf(attachSecond, sizeof attachSecond, "gui attach %p 0 0", second);
    EXPECT_EQ(guiCalls(), (std::vector<std::string>{attach, "gui detach", attachSecond}));
    call(effect, effClose);
    EXPECT_EQ(guiCalls(), std::vector<std::string>{"gui detach"});
}

TEST(Vst2Editor, NoEditorWithoutGui) {
    AEffect* effect = makeEffect(false);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->flags & effFlagsHasEditor, 0);
    ERect* rect = nullptr;
    EXPECT_EQ(call(effect, effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(call(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(5))), 0);
    EXPECT_EQ(call(effect, effEditClose), 0);
    call(effect, effClose);
}

// Hosts make some calls from their audio thread (Ardour switches the effect
// on and off there when an export starts and ends): with the housekeeping
// due, none of it runs there, nor any GUI work; a chunk written there carries
// the GUI's state as the main thread read it last. The main thread's next
// call runs the housekeeping.
TEST(Vst2Editor, CallsFromTheAudioThreadLeaveHousekeepingAndGuiToTheMainThread) {
    AEffect* effect = makeEffect(true);
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(fakeLog().lastPlugin, nullptr);
    fakeLog().lastPlugin->gui->state = "pages";
    void* chunk = nullptr;
    const intptr size = call(effect, effGetChunk, 0, 0, &chunk);
    ASSERT_GT(size, 0);
    const std::vector<char> saved(static_cast<char*>(chunk), static_cast<char*>(chunk) + size);
    fakeLog().offMainThread.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    const int before = fakeLog().idleCount;
    std::vector<char> written;
    std::thread audio([&] {
        call(effect, effMainsChanged, 0, 1);
        call(effect, effSetBlockSize, 0, 512);
        call(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        VstEvents events{};
        call(effect, effProcessEvents, 0, 0, &events);
        float left[64] = {}, right[64] = {};
        float* outputs[2] = {left, right};
        effect->processReplacing(effect, nullptr, outputs, 64);
        void* data = nullptr;
        const intptr n = call(effect, effGetChunk, 0, 0, &data);
        if (n > 0) written.assign(static_cast<char*>(data), static_cast<char*>(data) + n);
        call(effect, effSetChunk, 0, static_cast<intptr>(saved.size()), const_cast<char*>(saved.data()));
        effect->setParameter(effect, 5, 0.5f);
        call(effect, effEditIdle);
        call(effect, effIdle);
        call(effect, effMainsChanged, 0, 0);
    });
    audio.join();
    EXPECT_EQ(fakeLog().idleCount, before);
    EXPECT_EQ(fakeLog().offMainThread, std::vector<std::string>{});
    EXPECT_EQ(written, saved);
    call(effect, effIdle);
    EXPECT_GT(fakeLog().idleCount, before);
    EXPECT_EQ(fakeLog().idleThread, std::this_thread::get_id());
    call(effect, effClose);
}

// Runs in the child on the virtual server only: the built library's own
// editor, opened with effEditOpen on a host's X window and read back from
// the server.
TEST(Vst2Editor, DISABLED_ProductEditorFromTheLibrary) {
    namespace host2 = rux::test::vst2;
    host2::usePrivateFolders();
    setenv("QT_QPA_PLATFORM", "xcb", 1);  // the private folders chose off-screen
    host2::Vst2Host host;
    ASSERT_TRUE(host.load()) << host.error();
    AEffect* created = host.create();
    ASSERT_NE(created, nullptr);
    host2::Effect effect(created);
    effect.start();
    ASSERT_NE(effect.e->flags & effFlagsHasEditor, 0);
    if (!rux::test::instrumentEditorExists())
        GTEST_SKIP() << "the library does not build the instrument's editor yet";
    ERect* rect = nullptr;
    ASSERT_EQ(effect.call(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 858);
    EXPECT_EQ(rect->bottom - rect->top, 520);

    rux::test::X11HostWindow window(900, 560);
    ASSERT_TRUE(window.ok());
    ASSERT_EQ(effect.call(effEditOpen, 0, 0, window.handle()), 1);
    for (int i = 0; i < 30; ++i) {
        effect.call(effEditIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    rux::test::captureDrawnEditor(window);
    EXPECT_EQ(effect.call(effEditClose), 1);
    effect.close();
}

TEST(Vst2Editor, ProductEditorOnAVirtualServer) {
    if (rux::test::kThreadSanitizer) GTEST_SKIP() << "Qt's own threads are invisible to ThreadSanitizer";
    if (!rux::test::haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    rux::test::expectPassOnVirtualServer("Vst2Editor.DISABLED_ProductEditorFromTheLibrary");
}

// Runs in the child on the virtual server only: a host that opens and closes
// the library's editor again and again while its audio thread renders, asks
// for resizes, steps programs, and at last closes the effect with the editor
// still open.
TEST(Vst2Editor, DISABLED_ReopenWhileRenderingThenCloseWithEditorOpen) {
    namespace host2 = rux::test::vst2;
    host2::usePrivateFolders();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    host2::Vst2Host host;
    ASSERT_TRUE(host.load()) << host.error();
    AEffect* created = host.create();
    ASSERT_NE(created, nullptr);
    host2::Effect effect(created);
    effect.start();
    if (!rux::test::instrumentEditorExists())
        GTEST_SKIP() << "the library does not build the instrument's editor yet";

    std::atomic<bool> running{true};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        while (running.load()) {
            float* outs[2] = {l.data(), r.data()};
            created->processReplacing(created, nullptr, outs, 256);
            for (float v : l)
                if (!std::isfinite(v)) finite = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    rux::test::X11HostWindow window(900, 560);
    ASSERT_TRUE(window.ok());
    const int32 programs = created->numPrograms;
    for (int round = 0; round < 8; ++round) {
        ASSERT_EQ(effect.call(effEditOpen, 0, 0, window.handle()), 1) << "round " << round;
        for (int i = 0; i < 4; ++i) {
            effect.call(effEditIdle);
            if (programs > 0) effect.call(effSetProgram, 0, (round * 4 + i) % programs);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ERect* rect = nullptr;
        ASSERT_EQ(effect.call(effEditGetRect, 0, 0, &rect), 1);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->right - rect->left, 858);
        EXPECT_EQ(rect->bottom - rect->top, 520);
        EXPECT_EQ(effect.call(effEditClose), 1) << "round " << round;
    }
    ASSERT_EQ(effect.call(effEditOpen, 0, 0, window.handle()), 1);
    for (int i = 0; i < 10; ++i) effect.call(effEditIdle);
    running = false;
    audio.join();
    EXPECT_TRUE(finite.load());
    effect.close();
}

TEST(Vst2Editor, ReopenWhileRenderingOnAVirtualServer) {
    if (rux::test::kThreadSanitizer) GTEST_SKIP() << "Qt's own threads are invisible to ThreadSanitizer";
    if (!rux::test::haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    rux::test::expectPassOnVirtualServer("Vst2Editor.DISABLED_ReopenWhileRenderingThenCloseWithEditorOpen");
}
