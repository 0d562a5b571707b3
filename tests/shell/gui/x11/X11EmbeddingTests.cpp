// The editor inside a host's X window on a real X server: its native window
// becomes the host window's child at the given place with its physical size,
// goes back to the root on detach (also over several rounds), doubles with a
// scale factor of 2, takes clicks that the next idle delivers, and hides an
// open menu on detach. Every test skips when there is no DISPLAY; scripts/
// test.sh runs this program under xvfb-run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/vst3/RuxVstView.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "shell/gui/CCorvexSuiteGUI.h"
#include "tests/shell/gui/EditorTestSupport.h"
#include "tests/support/X11Capture.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"

namespace {

bool haveDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }

#define SKIP_WITHOUT_DISPLAY() \
    if (!haveDisplay()) GTEST_SKIP() << "no X server (DISPLAY is empty)"

void ensureXcbApplication() {
    if (QApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "xcb");
    shelltest::ensureApplication();
}

// The host: a plain X window on a connection of its own.
using HostWindow = rux::test::X11HostWindow;

// Lets Qt's connection deliver what it sent and what it was sent.
void settle(rux::QtGui& gui) {
    for (int i = 0; i < 3; ++i) {
        gui.idle();
        QThread::msleep(20);
    }
}

xcb_window_t nativeOf(QWidget& w) { return static_cast<xcb_window_t>(w.winId()); }

std::string run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(10000)) return "(did not finish)";
    return p.readAllStandardOutput().toStdString();
}

class X11Embedding : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay()) return;
        ensureXcbApplication();
        shelltest::registerProductModules();
        qputenv("XDG_DATA_HOME", QDir(data.path()).absolutePath().toUtf8());
        const int32_t automationId = ruxPlugin::kAutomationInterfaceId;
        const int32_t parentId = ruxPlugin::kDSPParentInterfaceId;
        plugin.insertInterface(&automation, &automationId);
        plugin.insertInterface(&adapter, &parentId);
    }

    QTemporaryDir data;
    shelltest::RecordingParent adapter;
    editortest::HostAutomation automation;
    editortest::TestPlugin plugin{&adapter, true};
};

TEST_F(X11Embedding, AttachPlacesTheWindowInsideTheHostAndDetachGivesItBack) {
    SKIP_WITHOUT_DISPLAY();
    HostWindow host;
    CCorvexSuiteGUI editor(&plugin);
    editor.resize(200, 100);
    int32_t w = 0, h = 0;
    editor.getSize(&w, &h);

    for (int round = 0; round < 5; ++round) {
        editor.attach(host.handle(), 10, 20);
        settle(editor);
        const xcb_window_t native = nativeOf(editor);
        ASSERT_EQ(host.parentOf(native), host.window) << "round " << round;
        EXPECT_EQ(host.geometryOf(native), QRect(10, 20, w, h)) << "round " << round;
        EXPECT_TRUE(editor.isVisible());

        editor.detach();
        settle(editor);
        EXPECT_EQ(host.parentOf(native), host.root) << "round " << round;
        EXPECT_FALSE(editor.isVisible());
    }

    // An independent look at the window tree agrees.
    editor.attach(host.handle(), 10, 20);
    settle(editor);
    const std::string tree =
        run("xwininfo", {"-tree", "-id", QString::number(host.window)});
    const std::string child = QString("0x%1").arg(nativeOf(editor), 0, 16).toStdString();
    EXPECT_NE(tree.find("1 child"), std::string::npos) << tree;
    EXPECT_NE(tree.find(child), std::string::npos) << tree;
    EXPECT_NE(tree.find(std::to_string(w) + "x" + std::to_string(h) + "+10+20"), std::string::npos) << tree;
    editor.detach();
}

TEST_F(X11Embedding, TheVst3EditorViewEmbedsTheEditorRoundAfterRound) {
    SKIP_WITHOUT_DISPLAY();
    HostWindow host;
    CCorvexSuiteGUI editor(&plugin);
    editor.resize(200, 100);
    ruxPlugin::IRTASGUIInterface* gui = &editor;
    auto* view = new Steinberg::Vst::RuxVstView(nullptr, gui, nullptr);
    Steinberg::ViewRect rect;
    ASSERT_EQ(view->getSize(&rect), Steinberg::kResultOk);
    EXPECT_EQ(rect.getWidth(), 200);
    EXPECT_EQ(rect.getHeight(), 100);

    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(view->attached(host.handle(), "X11EmbedWindowID"), Steinberg::kResultOk) << "round " << round;
        settle(editor);
        const xcb_window_t native = nativeOf(editor);
        ASSERT_EQ(host.parentOf(native), host.window) << "round " << round;
        EXPECT_EQ(host.geometryOf(native), QRect(0, 0, 200, 100)) << "round " << round;
        ASSERT_EQ(view->removed(), Steinberg::kResultOk) << "round " << round;
        settle(editor);
        EXPECT_EQ(host.parentOf(native), host.root) << "round " << round;
        EXPECT_FALSE(editor.isVisible());
    }
    view->release();
}

TEST_F(X11Embedding, AClickOnABoundButtonTriggersItsActionAtTheNextIdle) {
    SKIP_WITHOUT_DISPLAY();
    if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "xdotool is missing";
    HostWindow host;
    CCorvexSuiteGUI editor(&plugin);
    editor.resize(200, 100);
    auto* poke = new editortest::CountingAction;
    editor.getController()->addAction("Poke", poke);
    auto* button = new zpPushButton(editor.PluginFrame);
    button->setGeometry(0, 0, 60, 40);
    button->setProperty("target", "CS_Controller/Poke");
    editor.attach(host.handle(), 10, 20);
    settle(editor);

    const int r = editor.devicePixelRatio();
    const QPoint at = (button->mapTo(&editor, QPoint(30, 20))) * r + QPoint(10, 20);
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                            "click", "1"}),
              0);
    // The click reaches Qt through the server in its own time: idles until
    // the action ran, then a few more, which must not run it again (the
    // bound of ten seconds only keeps a lost click from hanging the program).
    for (int i = 0; i < 1000 && poke->count == 0; ++i) {
        QThread::msleep(10);
        editor.idle();
    }
    settle(editor);
    EXPECT_EQ(poke->count, 1);
    editor.detach();
}

TEST_F(X11Embedding, AMenuOpenAtDetachIsHidden) {
    SKIP_WITHOUT_DISPLAY();
    HostWindow host;
    CCorvexSuiteGUI editor(&plugin);
    editor.attach(host.handle(), 0, 0);
    settle(editor);
    auto* menu = new QMenu(&editor);
    menu->addAction("Learn");
    menu->popup(QPoint(30, 30));
    settle(editor);
    ASSERT_TRUE(menu->isVisible());
    editor.detach();
    EXPECT_FALSE(menu->isVisible());
}

// Runs in a child process with QT_SCALE_FACTOR=2 (see below).
TEST_F(X11Embedding, ScaledTwiceDoublesTheSizeAndTheWindow) {
    SKIP_WITHOUT_DISPLAY();
    if (qgetenv("QT_SCALE_FACTOR") != "2") GTEST_SKIP() << "runs with QT_SCALE_FACTOR=2 only";
    HostWindow host;
    CCorvexSuiteGUI editor(&plugin);
    editor.resize(400, 300);
    editor.attach(host.handle(), 10, 20);
    settle(editor);
    int32_t w = 0, h = 0;
    editor.getSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(host.geometryOf(nativeOf(editor)), QRect(10, 20, 800, 600));
    editor.detach();
}

TEST(X11EmbeddingScale, AScaleFactorOfTwoDoublesEverything) {
    SKIP_WITHOUT_DISPLAY();
    if (qgetenv("QT_SCALE_FACTOR") == "2") GTEST_SKIP() << "this is the child";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "2");
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    ensureXcbApplication();
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=X11Embedding.ScaledTwiceDoublesTheSizeAndTheWindow"});
    ASSERT_TRUE(child.waitForFinished(20000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace
