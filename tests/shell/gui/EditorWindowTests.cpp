// The shell's editor window: its form and wiring with and without a Router,
// the host's automation probe and requests, parameters under the mouse, the
// MIDI-learn context menu, compatibility of restored settings, saving and
// restoring its state (also from a foreign thread) and the show-tooltips
// setting; and what a plain embedding base answers.

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/zpParameterTypes.h"
#include "shell/CCorvexSuiteDSP.h"
#include "shell/CCorvexSuitePlugin.h"
#include "shell/InstanceAssignments.h"
#include "shell/Router.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "shell/gui/CCorvexSuiteGUI.h"
#include "shell/gui/CCorvexSuiteKeyboardController.h"
#include "shell/gui/CCorvexSuiteMidiLearn.h"
#include "shell/gui/Page.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/shell/gui/EditorTestSupport.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/menus/zpContextMenu.h"
#include "zpRTAS/zpQtGUI/widgets/MultiPurposeDisplay.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

namespace {

using editortest::CountingAction;
using editortest::HostAutomation;
using editortest::TestPlugin;

// An editor whose state names a page action that changes with every save
// (with an empty page-state cache, as the controller lays it out).
class StateEditor : public CCorvexSuiteGUI {
public:
    using CCorvexSuiteGUI::CCorvexSuiteGUI;
    // Each save increments saves before writing, so the first save writes "page 1" and the second
    // "page 2". The trailing zero quint32 is the empty page-state cache. Two saves therefore never
    // produce the same bytes, which lets the tests tell buffers apart.
    bool writeGuiState(QDataStream& stream) override {
        stream << QString::fromLatin1("page %1").arg(++saves) << quint32(0);
        return true;
    }
    // Records the text and the preset flag of every restore, in order. It reports success only
    // when the stream read without error, so a short or garbled buffer makes the restore answer
    // false.
    bool readGuiState(QDataStream& stream, bool isPreset) override {
        QString text;
        stream >> text;
        reads.push_back({text, isPreset});
        return stream.status() == QDataStream::Ok;
    }
    // One restore as readGuiState saw it.
    struct Read {
        QString text;
        bool isPreset;
    };
    // Number of writeGuiState calls so far; it supplies the page number of the next save.
    int saves = 0;
    // Every restore in the order it was applied; empty until one is actually read.
    std::vector<Read> reads;
};

// Two plugins share one host: plugin is built with a Router and plain without one. Both answer the
// automation and DSP-parent ids with the same objects.
class EditorWindow : public ::testing::Test {
protected:
    // A QApplication must exist before any widget is built, so ensureApplication comes first.
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
        // The controller reads the user's last assignments: none here.
        qputenv("XDG_DATA_HOME", QDir(data.path()).absolutePath().toUtf8());
        // insertInterface takes the id by pointer, so the ids are copied into locals that outlive
        // the loop.
        const int32_t automationId = ruxPlugin::kAutomationInterfaceId;
        const int32_t parentId = ruxPlugin::kDSPParentInterfaceId;
        // Because both plugins get the same objects, calls from either editor land in the one
        // automation record and the one adapter.
        for (TestPlugin* p : {&plugin, &plain}) {
            p->insertInterface(&automation, &automationId);
            p->insertInterface(&adapter, &parentId);
        }
    }

    // A frame bound to target inside the editor's page area.
    zpFrame* boundFrame(CCorvexSuiteGUI& editor, const char* target, int automationLayer, QRect geometry) {
        // The frame is a child of PluginFrame, so geometry is relative to the page area; callers
        // add PluginFrame's origin to reach editor coordinates.
        auto* frame = new zpFrame(editor.PluginFrame);
        frame->setGeometry(geometry);
        // getParameterAt looks at these two properties: a non-zero automation layer and a target
        // the host knows.
        frame->setProperty("automationLayer", automationLayer);
        frame->setProperty("target", target);
        frame->show();
        return frame;
    }

    // Temporary data directory that XDG_DATA_HOME points to; it is removed with the fixture.
    QTemporaryDir data;
    shelltest::RecordingParent adapter;
    HostAutomation automation;
    // The boolean decides whether a Router is built: true here, so getRouter is non-null. It is
    // false for plain.
    TestPlugin plugin{&adapter, true};
    TestPlugin plain{&adapter, false};
};

TEST_F(EditorWindow, BuildsItsFormAndWiresTheDispatcherToTheRouter) {
    CCorvexSuiteGUI editor(&plugin);
    EXPECT_EQ(editor.getInterfaceId(), ruxPlugin::kGUIInterfaceId);
    EXPECT_EQ(editor.objectName(), "MainFrame");
    // Size of the built form before any host sets a rectangle.
    EXPECT_EQ(editor.size(), QSize(80, 46));
    EXPECT_TRUE(editor.isHidden());
    EXPECT_TRUE(editor.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(editor.MainBg->objectName(), "MainBg");
    EXPECT_EQ(editor.PluginFrame->parentWidget(), editor.MainBg);
    EXPECT_TRUE(editor.MainBg->property("renderData").toString().contains("png/visualized.png"));
    // Casts by name answer each part of the object.
    EXPECT_EQ(static_cast<zpRTASGUI*>(editor.qt_metacast("zpRTASGUI")), static_cast<zpRTASGUI*>(&editor));
    EXPECT_EQ(static_cast<Ui_MainFrame*>(editor.qt_metacast("Ui_MainFrame")), static_cast<Ui_MainFrame*>(&editor));
    EXPECT_EQ(static_cast<rux::CInterfaceComponent*>(editor.qt_metacast("rux::CInterfaceComponent")),
              static_cast<rux::CInterfaceComponent*>(&editor));
    // For the embedding base the cast answers the editor's own address as void*.
    EXPECT_EQ(editor.qt_metacast("rux::QtGui"), static_cast<void*>(&editor));

    Router* router = editor.getRouter();
    ASSERT_NE(router, nullptr);
    // Router and PluginFrame must share the editor's dispatcher, or widget gestures would never
    // reach the host.
    EXPECT_EQ(router->getDispatcher(), editor.getDispatcher());
    EXPECT_EQ(editor.PluginFrame->property("dispatcher").value<void*>(), editor.getDispatcher());
    EXPECT_EQ(editor.PluginFrame->property("router").value<void*>(), router);
    // Compared as HostParameterIndex* because that base of the Router may not sit at the Router's
    // own address.
    EXPECT_EQ(editor.PluginFrame->property("hostParameterIndex").value<void*>(),
              static_cast<HostParameterIndex*>(router));
    // With a Router the dispatcher's root is the plugin's DSP root; without one it is the plain
    // node (next test).
    EXPECT_EQ(editor.getDispatcher()->getRoot(), static_cast<rux::INode*>(plugin.root));
    EXPECT_EQ(editor.getController()->getName(), "CS_Controller");
    EXPECT_NE(editor.getController()->action("IncompatibleSettingsPage"), nullptr);

    // Gestures of the dispatcher reach the host as automation of host index 1.
    ruxPlugin::IDSPInterface* root = plugin.root;
    Dispatcher* d = editor.getDispatcher();
    // The three signals must arrive as begin, perform, end; the host sees the same order, and the
    // 0.5f value passes through unchanged.
    emit d->beginValueChange(root, 1);
    emit d->valueChanged(root, 1, 0.5f);
    emit d->endValueChange(root, 1);
    EXPECT_EQ(automation.calls, (std::vector<std::string>{"begin 1", "perform 1 0.5", "end 1"}));

    // Host values and automation states go through the Router.
    editor.setParameter(0, 0.25f);
    // Parameter 0 is written on the root itself, so getParameter reads back the exact value.
    EXPECT_FLOAT_EQ(root->getParameter(0), 0.25f);
    editor.setAutomationState(1, 3);
    // The automation state is kept in the Router's cache under the same index.
    EXPECT_EQ(router->cachedAutomationState(1), 3);
}

TEST_F(EditorWindow, WithoutRouterBindsToThePlainNodeAndLeavesTheRouterOut) {
    CCorvexSuiteGUI editor(&plain);
    // plain has no Router, so none of the Router wiring or properties may appear.
    EXPECT_EQ(editor.getRouter(), nullptr);
    EXPECT_EQ(editor.getDispatcher()->getRoot(), static_cast<rux::INode*>(&plain.plainNode));
    EXPECT_NE(editor.PluginFrame->property("dispatcher").value<void*>(), nullptr);
    EXPECT_FALSE(editor.PluginFrame->property("router").isValid());
    EXPECT_FALSE(editor.PluginFrame->property("hostParameterIndex").isValid());
    // With no Router these calls must simply return; the test passes as long as nothing crashes.
    editor.setParameter(0, 0.5f);
    editor.setAutomationState(0, 1);
    editor.attach(nullptr, 0, 0);
    // Without a Router no host index can be found, so any point answers -1.
    EXPECT_EQ(editor.getParameterAt(1, 1), -1);
    editor.detach();
}

TEST_F(EditorWindow, ParameterUnderThePointNeedsAnAutomationLayerAndAHostIndex) {
    CCorvexSuiteGUI editor(&plugin);
    // The editor is enlarged so the frames and the empty point at x 300 fit. The posted events are
    // flushed after attach so mapTo sees final positions.
    editor.resize(400, 300);
    editor.attach(nullptr, 0, 0);
    QCoreApplication::sendPostedEvents();
    // PluginFrame's top-left corner in editor coordinates. Each case adds its x and a y of 10 to
    // land inside a 40×40 frame.
    const QPoint origin = editor.PluginFrame->mapTo(&editor, QPoint(0, 0));
    // Tone, layer 1, is the only frame that should answer; here it maps to host index 1.
    boundFrame(editor, "Tone", 1, QRect(0, 0, 40, 40));
    boundFrame(editor, "Volume", 0, QRect(50, 0, 40, 40));
    // "Hidden" has an automation layer, but the host has no index for it, so the lookup still
    // fails.
    boundFrame(editor, "Hidden", 2, QRect(100, 0, 40, 40));
    // This frame has an automation layer but no target, so it is bound to nothing.
    auto* unbound = new zpFrame(editor.PluginFrame);
    unbound->setGeometry(150, 0, 40, 40);
    unbound->setProperty("automationLayer", 1);
    unbound->show();

    const struct {
        const char* what;
        int x;
        int answer;
    } cases[] = {
        {"bound, with automation layer", 10, 1},
        {"bound, automation layer 0", 60, -1},
        {"bound to a parameter the host does not know", 110, -1},
        {"not bound", 160, -1},
        {"nothing but the page area", 300, -1},
    };
    // Worked case: x 10 falls inside Tone (0 to 40), so the answer is 1. x 300 hits only
    // PluginFrame, so the answer is -1.
    for (const auto& c : cases)
        EXPECT_EQ(editor.getParameterAt(origin.x() + c.x, origin.y() + 10), c.answer) << c.what;

    // A Ctrl+click request on a widget is mapped into the editor and sent on.
    automation.shown.clear();
    // The record is cleared first, so it holds attach's probe (-1) followed by the request's
    // index.
    editor.detach();
    editor.attach(nullptr, 0, 0);  // takes the host's automation again
    // The Tone frame, found at the same point the first case used.
    QWidget* tone = editor.childAt(origin.x() + 10, origin.y() + 10);
    ASSERT_NE(tone, nullptr);
    // The point is in tone's own coordinates; the editor maps it into its own before asking the
    // host.
    emit qobject_cast<zpApplication*>(QCoreApplication::instance())->requestAutomationAt(tone, QPoint(5, 5));
    // -1 comes from the probe at attach, and 1 is Tone's host index from the request.
    EXPECT_EQ(automation.shown, (std::vector<int32_t>{-1, 1}));
    editor.detach();
    emit qobject_cast<zpApplication*>(QCoreApplication::instance())->requestAutomationAt(tone, QPoint(5, 5));
    // The count stays at two, so the request after detach reached no host.
    EXPECT_EQ(automation.shown.size(), 2u) << "no requests while detached";
}

TEST_F(EditorWindow, AttachProbesHostAutomationAndRunsTheKeyboardOnlyWhileAttached) {
    CCorvexSuiteGUI editor(&plugin);
    // The host refuses automation, so attach must keep no automation pointer but still probe once.
    automation.supported = false;
    editor.attach(nullptr, 3, 4);
    // Qualified because QWidget has its own x() and y(); these are the fields attach stores.
    EXPECT_EQ(editor.zpRTASGUI::x, 3);
    EXPECT_EQ(editor.zpRTASGUI::y, 4);
    EXPECT_TRUE(editor.isVisible());
    // attach probes the host with -1 even though the host then refuses.
    EXPECT_EQ(automation.shown, (std::vector<int32_t>{-1}));
    EXPECT_EQ(editor.getHostAutomation(), nullptr) << "a host without automation requests";
    // The keyboard controller exists only between attach and detach.
    EXPECT_NE(editor.getKeyboardController(), nullptr);
    editor.detach();
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(editor.getKeyboardController(), nullptr);

    automation.supported = true;
    editor.attach(nullptr, 0, 0);
    EXPECT_EQ(editor.getHostAutomation(), &automation);
    editor.detach();

    // plain offers no asynchronous MIDI interface, so there is nothing the keyboard could post to.
    CCorvexSuiteGUI noDsp(&plain);
    noDsp.attach(nullptr, 0, 0);
    EXPECT_EQ(noDsp.getKeyboardController(), nullptr) << "no asynchronous MIDI, no keyboard";
    noDsp.detach();
}

TEST_F(EditorWindow, ContextMenuIsReusedItsLearnNodeReplacedAndAnEmptyOneNotShown) {
    CCorvexSuiteGUI editor(&plugin);
    editor.attach(nullptr, 0, 0);
    // Requests the menu for parameter 0 of the root at a point inside the editor.
    editor.contextMenuRequested(plugin.root, 0, QPoint(10, 10));
    zpContextMenu* menu = editor.getContextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->parentWidget(), &editor);
    // The menu colour is checked through the colour at index 3.
    EXPECT_EQ(menu->menuColor(3), QColor(155, 223, 17, 255));
    EXPECT_TRUE(menu->isVisible());
    // The count is kept so the fill for parameter 1 can show the menu was cleared: it holds the
    // same number of entries rather than twice as many.
    const int items = menu->actions().size();
    EXPECT_GT(items, 2);
    // A QPointer turns null when its object is deleted, so the test can see the old learn node go
    // without a dangling pointer.
    QPointer<CCorvexSuiteMidiLearn> first = editor.getMidiLearn();

    editor.contextMenuRequested(plugin.root, 1, QPoint(10, 10));
    EXPECT_EQ(editor.getContextMenu(), menu) << "the menu is reused";
    EXPECT_EQ(menu->actions().size(), items) << "and cleared before it is filled";
    EXPECT_TRUE(first.isNull()) << "the previous learn node is deleted";
    EXPECT_NE(editor.getMidiLearn(), nullptr);

    // Detaching hides an open menu.
    editor.detach();
    EXPECT_FALSE(menu->isVisible());

    editor.attach(nullptr, 0, 0);
    // Parameter 2 gives no MIDI learn, so the menu is cleared, stays empty and is not shown.
    editor.contextMenuRequested(plugin.root, 2, QPoint(10, 10));  // no MIDI learn for it
    EXPECT_TRUE(menu->isEmpty());
    EXPECT_FALSE(menu->isVisible());
    editor.detach();

    // Without the Router plugin there is no assignment table, so neither a menu nor a learn node
    // is built.
    CCorvexSuiteGUI noTable(&plain);
    noTable.contextMenuRequested(plugin.root, 0, QPoint(10, 10));
    EXPECT_EQ(noTable.getContextMenu(), nullptr);
    EXPECT_EQ(noTable.getMidiLearn(), nullptr);
}

TEST_F(EditorWindow, IncompatibleSettingsOpenTheirPageOneTurnLaterOrAtAttach) {
    CCorvexSuiteGUI editor(&plugin);
    auto* page = new CountingAction;
    // The counting action replaces the page action, so each opening of the incompatible-settings
    // page is counted.
    editor.getController()->addAction("IncompatibleSettingsPage", page);

    // The page opens one event-loop turn later, and only if the settings are still incompatible
    // then. False then true before that turn opens nothing.
    editor.setSettingsCompatible(false);
    editor.setSettingsCompatible(true);  // a compatible state came before the turn
    QCoreApplication::processEvents();
    EXPECT_EQ(page->count, 0);

    editor.setSettingsCompatible(false);
    // Nothing happens on the call itself, only when events are processed.
    EXPECT_EQ(page->count, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->count, 1);

    // No incompatible-settings page is current, since the counting action opens none, so a
    // compatible state has nothing to leave.
    editor.setSettingsCompatible(true);  // another page is open: nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(page->count, 1);

    plugin.incompatible = true;
    editor.attach(nullptr, 0, 0);
    EXPECT_EQ(page->count, 2) << "attach shows the page at once";
    editor.detach();
}

TEST_F(EditorWindow, CompatibleSettingsLeaveTheIncompatibleSettingsPageForTheDefaultPage) {
    // A creator is registered so that opening the action builds a real page. It is removed at the
    // end so later tests don't see it.
    PageFactory::instance().registerCreator("IncompatibleSettingsPage", [](QWidget* parent) -> Page* {
        return new editortest::BlankPage(parent);
    });
    CCorvexSuiteGUI editor(&plugin);
    CCorvexSuiteController* controller = editor.getController();
    // The controller needs a parent widget for the pages it creates.
    controller->setPageParent(editor.PluginFrame);
    auto* home = new CountingAction;
    controller->addAction("Home", home);
    // The page that compatible settings switch to.
    controller->setDefaultPageAction("Home");

    editor.setSettingsCompatible(false);
    QCoreApplication::processEvents();
    // The rest of the test depends on the incompatible page being current.
    ASSERT_EQ(controller->lastPageAction(), "IncompatibleSettingsPage");
    EXPECT_NE(controller->currentPage(), nullptr);
    editor.setSettingsCompatible(true);
    // Switching back is also deferred to the next turn.
    EXPECT_EQ(home->count, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(home->count, 1);
    PageFactory::instance().unregisterCreator("IncompatibleSettingsPage");
}

TEST_F(EditorWindow, SaveStateHandsOutANewBufferEachTime) {
    CCorvexSuiteGUI silent(&plugin);
    // 77 is a sentinel: an editor that writes no state must return nullptr and leave the size
    // untouched.
    int32_t size = 77;
    EXPECT_EQ(silent.saveState(&size), nullptr) << "nothing written";
    EXPECT_EQ(size, 77);

    StateEditor editor(&plugin);
    int32_t size1 = 0, size2 = 0;
    const char* first = editor.saveState(&size1);
    // The first buffer's bytes are copied, so the later comparison doesn't depend on the first
    // buffer surviving the second save.
    const std::string firstBytes(first, static_cast<size_t>(size1));
    const char* second = editor.saveState(&size2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The buffers are distinct with equal sizes, because "page 1" and "page 2" have the same
    // length, and their bytes differ in the page number.
    EXPECT_NE(first, second);
    EXPECT_EQ(size1, size2);
    EXPECT_NE(firstBytes, std::string(second, static_cast<size_t>(size2)));

    // Version 9: a string is a byte count and big-endian UTF-16.
    shelltest::QtStreamReader reader(second, static_cast<size_t>(size2));
    EXPECT_EQ(reader.string(), u"page 2");
    EXPECT_EQ(reader.u32(), 0u);
    EXPECT_EQ(reader.left(), 0u);

    // On the editor's thread a restore reads at once.
    EXPECT_TRUE(editor.restoreState(firstBytes.data(), static_cast<long>(firstBytes.size()), true));
    ASSERT_EQ(editor.reads.size(), 1u);
    EXPECT_EQ(editor.reads[0].text, "page 1");
    EXPECT_TRUE(editor.reads[0].isPreset);
}

TEST_F(EditorWindow, ForeignThreadRestoreCopiesTheBytesAndAppliesThemAtTheNextIdle) {
    StateEditor editor(&plugin);
    int32_t size = 0;
    const char* saved = editor.saveState(&size);
    // The state is copied into a vector, so the host thread can build its own short-lived buffer
    // from it.
    const std::vector<char> state(saved, saved + size);

    bool answer = false;
    std::thread host([&] {
        // The host's buffer lives only during the call.
        auto buffer = std::make_unique<char[]>(state.size());
        std::memcpy(buffer.get(), state.data(), state.size());
        answer = editor.restoreState(buffer.get(), static_cast<long>(state.size()), false);
        // The buffer is zeroed right after the call. If the editor kept the pointer instead of
        // copying, the idle would read zeros and "page 1" would not appear.
        std::memset(buffer.get(), 0, state.size());
    });
    host.join();
    EXPECT_TRUE(answer);
    // The restore answers true at once, but readGuiState has not run yet.
    EXPECT_TRUE(editor.reads.empty()) << "nothing is read on the host's thread";

    // The queued restore is applied on the editor's thread during idle, and isPreset false is
    // passed through.
    editor.idle();
    ASSERT_EQ(editor.reads.size(), 1u);
    EXPECT_EQ(editor.reads[0].text, "page 1");
    EXPECT_FALSE(editor.reads[0].isPreset);

    // Bytes that are no readable state are refused at once and never queued.
    const QByteArray unreadable = QByteArray::fromHex("7ffffffe0041");
    std::thread refused([&] {
        answer = editor.restoreState(unreadable.constData(), static_cast<long>(unreadable.size()), false);
    });
    refused.join();
    EXPECT_FALSE(answer);
    editor.idle();
    EXPECT_EQ(editor.reads.size(), 1u);
}

TEST_F(EditorWindow, ARestoreQueuedWhenTheEditorGoesFindsNobody) {
    auto editor = std::make_unique<StateEditor>(&plugin);
    int32_t size = 0;
    // Only the saved state's first four bytes are restored; this test checks only that destroying
    // the editor first causes no crash.
    const std::string state(editor->saveState(&size), 4);
    std::thread host([&] { editor->restoreState(state.data(), static_cast<long>(state.size()), false); });
    host.join();
    // The editor is destroyed while the restore is still posted to it.
    editor.reset();
    QCoreApplication::sendPostedEvents();  // the queued call and the deferred deletes run harmlessly
}

TEST_F(EditorWindow, IdleShowsTheProductNameOnceThenEachParameterAControllerMoved) {
    CCorvexSuiteGUI editor(&plugin);
    auto* display = new MultiPurposeDisplay(editor.PluginFrame);
    // Enabled and given a text format so the controller's writes land in layer 1.
    display->setDisplayEnabled(true);
    display->setTextFormat("%n");
    editor.getController()->setDisplay(display);
    editor.idle();
    // The first idle writes the product name.
    EXPECT_EQ(display->layer(1).text(), "theVorla");
    // Overwritten by hand; a second idle must leave it, because the name is shown only once.
    display->showText("other");
    editor.idle();
    EXPECT_EQ(display->layer(1).text(), "other") << "only the first idle shows the name";

    InstanceAssignments* table = plugin.getAssignments();
    // Controller 7 is bound to a root parameter whose name the display will show.
    ASSERT_TRUE(table->addAssignment(7, CCorvexSuiteAssignment(plugin.root, 1, 1)));
    // A channel-1 control change (status 0xB0) for controller 7 with value 100.
    const uint8_t volume[3] = {0xB0, 7, 100};
    table->processMidi(volume, 0, true);
    editor.idle();
    // The idle shows the moved parameter's name.
    EXPECT_EQ(display->layer(1).text(), "Tone");
    // The pending parameter was consumed, so taking it again gives parameter -1.
    EXPECT_EQ(table->takePendingParameter().parameter, -1) << "the idle took it";
}

// ---- the show-tooltips setting ----

class TooltipSetting : public ::testing::Test {
protected:
    // Both the XDG variables and QSettings' paths are pointed into the temporary directory, so
    // neither the real user nor the real system settings are read or written.
    void SetUp() override {
        shelltest::ensureApplication();
        // These names must match the ones store() and the checks use, so all of them reach the
        // same settings files.
        QCoreApplication::setOrganizationName("RuxWorks");
        QCoreApplication::setApplicationName("theVorla");
        user = QDir(dirs.path()).filePath("user");
        system = QDir(dirs.path()).filePath("system");
        qputenv("XDG_CONFIG_HOME", user.toUtf8());
        qputenv("XDG_CONFIG_DIRS", system.toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, user);
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, system);
    }
    // showTooltips is application-wide state and these tests switch it off, so TearDown turns it
    // back on for later tests.
    void TearDown() override { zpApplication::setShowTooltips(true); }

    void store(QSettings::Scope scope, bool on) {
        // Writes ShowTooltips in the given scope under the same organization and application.
        QSettings s(scope, "RuxWorks", "theVorla");
        s.setValue("ShowTooltips", on);
    }

    QTemporaryDir dirs;
    QString user, system;
};

TEST_F(TooltipSetting, UserScopeWinsOverSystemScopeAndAbsenceMeansOn) {
    EXPECT_TRUE(readShowTooltipsSetting()) << "stored nowhere";

    store(QSettings::SystemScope, false);
    // Only the system scope has a value, so that value is used, and the read also sets the
    // application flag.
    EXPECT_FALSE(readShowTooltipsSetting()) << "only the system scope has it";
    EXPECT_FALSE(zpApplication::showTooltips());

    store(QSettings::UserScope, true);
    // With both scopes set, the user scope's true overrides the system's false.
    EXPECT_TRUE(readShowTooltipsSetting()) << "the user scope wins";
    EXPECT_TRUE(zpApplication::showTooltips());

    // Writing sets the flag at once and stores the value in the user scope.
    writeShowTooltipsSetting(false);
    EXPECT_FALSE(zpApplication::showTooltips());
    QSettings written(QSettings::UserScope, "RuxWorks", "theVorla");
    EXPECT_EQ(written.value("ShowTooltips"), QVariant(false));
}

TEST_F(TooltipSetting, UnwritableSettingsStoreNothingButStillSwitchTheFlag) {
    // A folder below a plain file cannot be made, whoever asks.
    QFile blocker(QDir(dirs.path()).filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker.fileName() + "/user");

    writeShowTooltipsSetting(false);
    EXPECT_FALSE(zpApplication::showTooltips());
    // The write could not be stored, so the read finds no value and falls back to on.
    EXPECT_TRUE(readShowTooltipsSetting()) << "nothing was stored";
}

// ---- the embedding base on its own ----

TEST(PlainEmbeddingBase, AnswersNothingAndReportsPhysicalPixels) {
    shelltest::ensureApplication();
    // Made with new because it is released through release() at the end, not deleted.
    auto* gui = new rux::QtGui;
    gui->resize(400, 300);
    // Unlike the editor, the base answers nothing from saveState and writes 0 into the size.
    int32_t size = 5;
    EXPECT_EQ(gui->getParameterAt(1, 1), -1);
    EXPECT_FALSE(gui->restoreState("x", 1, false));
    EXPECT_EQ(gui->saveState(&size), nullptr);
    EXPECT_EQ(size, 0);
    int32_t w = 0, h = 0;
    gui->getSize(&w, &h);
    // getSize reports physical pixels, the widget size times devicePixelRatio; at ratio 2, 400×300
    // becomes 800×600.
    EXPECT_EQ(w, 400 * gui->devicePixelRatio());
    EXPECT_EQ(h, 300 * gui->devicePixelRatio());
    gui->setHostTypeFlag(1);
    EXPECT_EQ(gui->hostType, 1);
    // Offscreen there is no native parent: attach and detach only show and hide.
    for (int round = 0; round < 3; ++round) {
        // Any non-null handle is enough here; attach stores the position and shows the widget.
        gui->attach(reinterpret_cast<void*>(uintptr_t{0x1234}), 10, 20);
        EXPECT_TRUE(gui->isVisible());
        gui->setRect(0, 0, 1, 1);
        gui->idle();
        gui->detach();
        EXPECT_FALSE(gui->isVisible());
    }
    // Ends the widget's life through release() rather than delete.
    gui->release();
}

} // namespace
