#include "instrument/plugin/VorlaController.h"

#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <set>

#include "tests/instrument/plugin/ControllerTestSupport.h"

using namespace controllertest;

namespace {

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

using Log = std::vector<std::string>;

// Counts an action's start and end signals while it lives.
struct SignalCount {
    explicit SignalCount(Action* action) {
        QObject::connect(action, &Action::triggerStart, &guard, [this] { ++starts; });
        QObject::connect(action, &Action::triggerEnd, &guard, [this] { ++ends; });
    }
    QObject guard;
    int starts = 0;
    int ends = 0;
};

class VorlaControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        ASSERT_TRUE(folders.root.isValid());
    }
    void TearDown() override { takeAlerts(); }

    // The controller over the fake DSP root, with recording dialogs.
    void makeController() {
        controller = std::make_unique<VorlaController>(&dsp, &plugin);
        controller->setDSP(&dsp);
        controller->setName("VorlaController");
        controller->setShiftKeyQuery([this] { return shift; });
        VorlaController::SaveDialogs dialogs;
        dialogs.askSavePath = [this](QWidget*, const QString& caption, const QString& start, const QString& filter) {
            asked << caption + "|" + start + "|" + filter;
            return answer;
        };
        dialogs.confirmOverwrite = [this](QWidget*, const QString& path) {
            confirmed << path;
            return overwrite;
        };
        controller->setSaveDialogs(dialogs);
    }
    void touchPresets(const QString& folder, const QStringList& names) {
        for (const QString& name : names) writeSettings(folder + name, {0.5f});
    }
    // Clicks a button that triggers the named action.
    bool clickAction(const QString& name) {
        QWidget window;
        auto* button = new QPushButton("x", &window);
        Action* action = controller->action(name);
        QObject::connect(button, &QPushButton::clicked, action, &Action::trigger);
        SignalCount count(action);
        button->click();
        return count.starts == 1;
    }
    void saveByButton() { ASSERT_TRUE(clickAction("SavePatch")); }

    PresetFolders folders;
    FakeDSP dsp;
    FakePlugin plugin{dsp};
    std::unique_ptr<VorlaController> controller;
    bool shift = false;
    QString answer;
    bool overwrite = true;
    QStringList asked;
    QStringList confirmed;
};

TEST_F(VorlaControllerTest, ActionsAreFoundByPathAndSendTheirDataIds) {
    makeController();
    for (const char* name :
         {"PresetRight", "PresetLeft", "SavePatch", "OpenPatchMenu", "Randomize", "NextTip", "PrevTip", "FixPatch"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(controller->hasAttribute(name));
        EXPECT_EQ(rux::findAttributeByPath(&dsp, std::string("./VorlaController/") + name),
                  static_cast<rux::INode::IAttribute*>(controller->action(name)));
        EXPECT_EQ(controller->action(name)->getName(), name);
    }
    EXPECT_FALSE(controller->hasAttribute("Nothing"));
    EXPECT_EQ(controller->findAttribute("Nothing"), nullptr);
    controller->triggerAction("Nothing");

    struct Case {
        const char* action;
        const char* sent;
    };
    // The tip index is not wrapped here.
    const Case cases[] = {{"Randomize", "data 131"}, {"NextTip", "data 133 1"}, {"NextTip", "data 133 2"},
                          {"PrevTip", "data 133 1"}, {"PrevTip", "data 133 0"}, {"PrevTip", "data 133 -1"},
                          {"FixPatch", "data 134"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        dsp.log.clear();
        Action* action = controller->action(c.action);
        SignalCount count(action);
        EXPECT_TRUE(action->trigger());
        EXPECT_EQ(dsp.log, Log{c.sent});
        EXPECT_EQ(count.starts, 1);
        EXPECT_EQ(count.ends, 1);
    }
    EXPECT_EQ(controller->tipIndex(), -1);

    // Save and the menu need a widget that triggered them.
    for (const char* name : {"SavePatch", "OpenPatchMenu"}) {
        Action* action = controller->action(name);
        SignalCount count(action);
        EXPECT_FALSE(action->trigger());
        EXPECT_EQ(count.starts, 0);
    }
    QPushButton lone("no parent");
    Action* menuAction = controller->action("OpenPatchMenu");
    QObject::connect(&lone, &QPushButton::clicked, menuAction, &Action::trigger);
    SignalCount menuCount(menuAction);
    lone.click();
    EXPECT_EQ(menuCount.starts, 0);
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(VorlaControllerTest, SaveNamesTheFileAndSendsThePathBeforeTakingTheState) {
    QDir().mkpath(folders.user() + "User");
    makeController();
    for (int i = 0; i < 130; ++i) dsp.values[static_cast<size_t>(i)] = float(i) / 200.0f;
    answer = folders.user() + "Rise.BQX";
    saveByButton();

    // The dialog starts in the user folder; the extension test is
    // case-sensitive, the removal from the relative name is not.
    EXPECT_EQ(asked, QStringList{"Save Setting|" + folders.user() + "User/|Settings (*.bqx)"});
    EXPECT_TRUE(confirmed.isEmpty());
    const QString saved = folders.user() + "Rise.BQX.bqx";
    ASSERT_TRUE(QFileInfo(saved).isFile());
    EXPECT_EQ(dsp.log, (Log{"data 132 Rise", "getChunk chnk path Rise", "data plfi"}));

    std::unique_ptr<ruxBqxData> data(ruxBqxReader(rux::fourCC("tVrl")).read(saved.toUtf8().constData()));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->values, dsp.values);
    const auto& chunk = data->chunks[rux::fourCC("Qvem")];
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "sound state");
    // The browser lists the new file at once.
    EXPECT_EQ(controller->getPresetBrowser()->itemCount(), 1);

    // Backslashes become slashes; a name with the extension keeps it as is.
    asked.clear();
    dsp.log.clear();
    answer = folders.user() + "User\\Big Rise.bqx";
    saveByButton();
    EXPECT_EQ(asked, QStringList{"Save Setting|" + folders.user() + "User/Rise.bqx|Settings (*.bqx)"});
    EXPECT_TRUE(QFileInfo(folders.user() + "User/Big Rise.bqx").isFile());
    EXPECT_EQ(dsp.log.front(), "data 132 User/Big Rise");

    // Cancelled: nothing written, nothing sent.
    dsp.log.clear();
    answer.clear();
    saveByButton();
    EXPECT_TRUE(dsp.log.empty());
}

TEST_F(VorlaControllerTest, QuickSaveOverwritesOnlyTheCurrentUserPreset) {
    QDir().mkpath(folders.user() + "User");
    QDir().mkpath(folders.outside());
    writeSettings(folders.user() + "User/Big Rise.bqx", {0.5f});
    writeSettings(folders.factory() + "Factory Rise.bqx", {0.5f});
    writeSettings(folders.outside() + "Elsewhere.bqx", {0.5f});
    // A link in the user folder that leads out of it.
    ASSERT_TRUE(QFile::link(folders.outside() + "Elsewhere.bqx", folders.user() + "User/Linked.bqx"));
    const auto factoryBytes = readFile(folders.factory() + "Factory Rise.bqx");
    const auto outsideBytes = readFile(folders.outside() + "Elsewhere.bqx");
    makeController();
    shift = true;

    // No current preset: the dialog asks.
    answer.clear();
    saveByButton();
    EXPECT_EQ(asked.size(), 1);

    // The current user preset: no dialog, but the overwrite question.
    controller->loadItem(0, "User/Big Rise.bqx", 0);
    asked.clear();
    dsp.values[0] = 0.9f;
    overwrite = false;
    dsp.log.clear();
    saveByButton();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(confirmed, QStringList{folders.user() + "User/Big Rise.bqx"});
    EXPECT_TRUE(dsp.log.empty());
    overwrite = true;
    saveByButton();
    std::unique_ptr<ruxBqxData> data(
        ruxBqxReader(rux::fourCC("tVrl")).read((folders.user() + "User/Big Rise.bqx").toUtf8().constData()));
    ASSERT_TRUE(data);
    EXPECT_FLOAT_EQ(data->values.at(0), 0.9f);

    // Without Shift the dialog suggests the current preset's name.
    shift = false;
    asked.clear();
    saveByButton();
    EXPECT_EQ(asked, QStringList{"Save Setting|" + folders.user() + "User/Big Rise.bqx|Settings (*.bqx)"});

    // A factory preset, a link out of the folder and a path that climbs out
    // are never quick-save targets: the dialog asks instead.
    shift = true;
    for (const char* path : {"Factory Rise.bqx", "User/Linked.bqx"}) {
        SCOPED_TRACE(path);
        controller->loadItem(0, path, 0);
        asked.clear();
        saveByButton();
        EXPECT_EQ(asked.size(), 1);
    }
    dsp.setData(132, "../../../../outside/Elsewhere", 30);
    asked.clear();
    saveByButton();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(readFile(folders.factory() + "Factory Rise.bqx"), factoryBytes);
    EXPECT_EQ(readFile(folders.outside() + "Elsewhere.bqx"), outsideBytes);
}

TEST_F(VorlaControllerTest, FailedSaveShowsTheReasonAndKeepsThePathAndTheFile) {
    makeController();
    writeSettings(folders.user() + "Kept.bqx", {0.5f});
    controller->loadItem(0, "Kept.bqx", 0);
    const auto keptBytes = readFile(folders.user() + "Kept.bqx");

    // No such folder.
    answer = folders.user() + "Missing/New";
    dsp.log.clear();
    saveByButton();
    EXPECT_FALSE(QFileInfo::exists(answer + ".bqx"));
    QStringList alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith("Save Setting|")) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains("No such file or directory")) << alerts[0].toStdString();
    EXPECT_EQ(dsp.log, (Log{"data 132 Missing/New", "getChunk chnk path Missing/New", "data 132 Kept", "data plfi"}));

    // The target is a folder: the rename fails, the folder stays.
    QDir().mkpath(folders.user() + "Folder.bqx/inside");
    answer = folders.user() + "Folder.bqx";
    saveByButton();
    alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(QFileInfo(folders.user() + "Folder.bqx/inside").isDir());
    EXPECT_EQ(readFile(folders.user() + "Kept.bqx"), keptBytes);
    EXPECT_EQ(std::string(dsp.path.c_str()), "Kept");
}

TEST_F(VorlaControllerTest, LoadAppliesValuesAroundTheLockedGroups) {
    makeController();
    std::vector<float> stored(130);
    for (int i = 0; i < 130; ++i) stored[static_cast<size_t>(i)] = 0.75f;

    struct Case {
        const char* name;
        int lock;  // lock index switched on before the load, 0 for none
        std::set<int> kept;
    };
    std::set<int> always;
    for (int i : {103, 104, 105, 121, 122, 123, 124, 125}) always.insert(i);
    auto with = [&](std::initializer_list<int> extra) {
        std::set<int> s = always;
        s.insert(extra);
        return s;
    };
    const Case cases[] = {
        {"no lock", 0, always},
        {"LockEffects", 122, with({1, 2, 3, 4, 5, 6, 7, 8, 89, 90, 91})},
        {"LockDecay", 123, with({9, 10, 11})},
        {"LockPumper", 124, with({108, 109})},
    };
    writeSettings(folders.user() + "All.bqx", stored);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (float& v : dsp.values) v = 0.25f;
        if (c.lock) dsp.values[static_cast<size_t>(c.lock)] = 1.0f;
        controller->loadItem(0, "All.bqx", 0);
        for (int i = 0; i < 130; ++i) {
            const float before = i == c.lock ? 1.0f : 0.25f;
            EXPECT_EQ(dsp.values[static_cast<size_t>(i)], c.kept.count(i) ? before : 0.75f) << "index " << i;
        }
    }

    // More than 130 values: the rest is ignored; fewer: only those are set.
    writeSettings(folders.user() + "Long.bqx", std::vector<float>(140, 0.5f));
    writeSettings(folders.user() + "Short.bqx", {0.1f, 0.2f, 0.3f});
    for (float& v : dsp.values) v = 0.25f;
    controller->loadItem(0, "Long.bqx", 0);
    EXPECT_EQ(dsp.values[129], 0.5f);
    controller->loadItem(0, "Short.bqx", 0);
    EXPECT_EQ(dsp.values[0], 0.1f);
    EXPECT_EQ(dsp.values[2], 0.3f);
    EXPECT_EQ(dsp.values[3], 0.5f);
}

TEST_F(VorlaControllerTest, LoadHandsTheStateOverAndReportsThePath) {
    const auto bytes = [](const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); };
    writeSettings(folders.factory() + "Rises/Both.BQX.bqx", {0.5f},
                  {{rux::fourCC("mevQ"), bytes("reversed")}, {rux::fourCC("Qvem"), bytes("plain")}});
    writeSettings(folders.user() + "Other.bqx", {0.5f}, {{rux::fourCC("Qvem"), bytes("other")}}, "xXxX");
    makeController();

    struct Case {
        const char* path;
        Log log;
    };
    const Case cases[] = {
        // Factory presets are found in their own tree; the reversed chunk
        // comes last; every ".bqx" leaves the path, in any case.
        {"Rises/Both.BQX.bqx",
         {"setChunk chnk plain", "setChunk chnk reversed", "data 132 Rises/Both", "data plfi"}},
        // Another product's file: nothing applied, the path still reported.
        {"Other.bqx", {"data 132 Other", "data plfi"}},
        // Unreadable, missing, or outside the preset folders: nothing at all.
        {"Missing.bqx", {}},
        {"../Presets/Other.bqx", {}},
        {"/etc/passwd", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        dsp.log.clear();
        dsp.values[0] = 0.25f;
        controller->loadItem(7, c.path, 3);
        EXPECT_EQ(dsp.log, c.log);
        EXPECT_EQ(dsp.values[0], std::string(c.path) == "Rises/Both.BQX.bqx" ? 0.5f : 0.25f);
    }
}

// A damaged file loads what can be read (the values before the damage) and
// says in an alert what was skipped; a whole file shows none.
TEST_F(VorlaControllerTest, DamagedFileLoadsWhatCanBeReadAndSaysWhatWasSkipped) {
    writeSettings(folders.user() + "Whole.bqx", {0.5f, 0.5f}, {{rux::fourCC("Qvem"), std::vector<uint8_t>(260, 1)}});
    std::vector<uint8_t> bytes = readFile(folders.user() + "Whole.bqx");
    // The state chunk loses its last 10 bytes.
    QFile cut(folders.user() + "Cut.bqx");
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size() - 10));
    cut.close();
    makeController();
    controller->loadItem(0, "Whole.bqx", 0);
    EXPECT_TRUE(takeAlerts().isEmpty());
    dsp.log.clear();
    dsp.values[1] = 0.25f;
    controller->loadItem(0, "Cut.bqx", 0);
    EXPECT_EQ(dsp.values[1], 0.5f);
    EXPECT_EQ(dsp.log, (Log{"data 132 Cut", "data plfi"}));
    const QStringList alerts = takeAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0], "Load Setting|The setting\n" + folders.user() + "Cut.bqx\nis damaged: chunk \"Qvem\" at byte 84 "
                         "claims 260 bytes where 250 follow, so it was skipped.\n\nWhat could be read was loaded.");
}

TEST_F(VorlaControllerTest, HandEditedValuesAreKeptToTheNormalisedRange) {
    // Not a number: left out; beyond 0..1: brought to the nearer end.
    writeSettings(folders.user() + "Edited.bqx", {NAN, 5.0f, -1.0f, INFINITY, 0.3f});
    makeController();
    controller->loadItem(0, "Edited.bqx", 0);
    EXPECT_EQ(dsp.values[0], 0.25f);
    EXPECT_EQ(dsp.values[1], 1.0f);
    EXPECT_EQ(dsp.values[2], 0.0f);
    EXPECT_EQ(dsp.values[3], 0.25f);
    EXPECT_EQ(dsp.values[4], 0.3f);
}

// A MIDI program change on the audio thread sets the next preset's values
// at once from the presets read ahead (the file is gone by then), around the
// locked groups; the preset's name and path follow when the MIDI side reports
// the change on the main thread.
TEST_F(VorlaControllerTest, MidiProgramChangeSetsThePresetsValuesWhereItArrives) {
    writeSettings(folders.user() + "p0.bqx", std::vector<float>(130, 0.5f));
    writeSettings(folders.user() + "p1.bqx", std::vector<float>(130, 0.75f));
    makeController();
    controller->loadItem(0, "p0.bqx", 0);
    ASSERT_TRUE(QFile::remove(folders.user() + "p1.bqx"));
    dsp.values[122] = 1.0f;  // LockEffects
    dsp.log.clear();
    controller->takeProgramChange(3);
    EXPECT_EQ(dsp.values[0], 0.75f);
    EXPECT_EQ(dsp.values[12], 0.75f);
    EXPECT_EQ(dsp.values[1], 0.5f);    // the locked effects stay
    EXPECT_EQ(dsp.values[103], 0.25f);  // the user's set-up stays
    EXPECT_EQ(dsp.values[122], 1.0f);
    EXPECT_EQ(std::string(dsp.path.c_str()), "p0");
    EXPECT_TRUE(dsp.log.empty());
    controller->followProgramChange(3);
    EXPECT_EQ(std::string(dsp.path.c_str()), "p1");
    EXPECT_EQ(dsp.log, (Log{"data 132 p1", "data plfi"}));
    EXPECT_EQ(controller->getPresetBrowser()->currentItemOf(0), 1);
}

TEST_F(VorlaControllerTest, ProgramChangesStepThroughThePresets) {
    touchPresets(folders.user(), {"p0.bqx", "p1.bqx", "p2.bqx", "p3.bqx", "p4.bqx"});
    makeController();
    struct Case {
        const char* name;
        std::vector<int> programs;
        const char* current;  // the current preset afterwards
    };
    // From the first preset; the last program starts at 0 each time.
    const Case cases[] = {
        {"126 127 0 steps forward three times", {126, 127, 0}, "p3"},
        {"then 127 126 125 steps back three times", {126, 127, 0, 127, 126, 125}, "p0"},
        {"127 right after 0 steps backward", {127}, "p4"},
        {"the same value twice steps once", {5, 5}, "p1"},
        {"smaller steps backward", {9, 3}, "p0"},
        {"0 first changes nothing", {0}, "p0"},
    };
    // Stepped here, or on the audio thread with the MIDI side's report
    // following (after each change, or once after all of them).
    enum class Way { Here, AudioEach, AudioOnce };
    auto change = [&](Way way, int program) {
        if (way == Way::Here) {
            // Through the meta-object, as a signal does.
            ASSERT_TRUE(QMetaObject::invokeMethod(controller.get(), "programChange", Q_ARG(int, program)));
            return;
        }
        controller->takeProgramChange(program);
        if (way == Way::AudioEach)
            ASSERT_TRUE(QMetaObject::invokeMethod(controller.get(), "followProgramChange", Q_ARG(int, program)));
    };
    for (const Way way : {Way::Here, Way::AudioEach, Way::AudioOnce}) {
        SCOPED_TRACE(static_cast<int>(way));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            change(way, 0);
            controller->followProgramChange(0);
            controller->loadItem(0, "p0.bqx", 0);
            for (int program : c.programs) change(way, program);
            controller->followProgramChange(c.programs.back());
            EXPECT_EQ(std::string(dsp.path.c_str()), c.current);
            EXPECT_EQ(controller->lastProgram(), c.programs.back());
        }
        // A preset the DSP root took without the controller (a restored
        // state, which the plug-in object passes on) is where the next step
        // starts.
        change(way, 0);
        controller->followProgramChange(0);
        const char restored[] = "p2";
        dsp.setData(132, restored, sizeof restored);
        controller->syncProgramItem();
        change(way, 1);
        controller->followProgramChange(1);
        EXPECT_EQ(std::string(dsp.path.c_str()), "p3");
    }

    // The host's program change picks a program by number instead.
    ruxPlugin::IProgramChangeInterface* host = controller.get();
    controller->programChange(0);
    EXPECT_TRUE(host->programChange(2));
    EXPECT_EQ(std::string(dsp.path.c_str()), "p2");
    EXPECT_EQ(controller->lastProgram(), 0);
    ruxPlugin::IProgramListInterface* list = controller.get();
    EXPECT_EQ(list->getProgramCount(), 5);

    // The preset browser's arrows and its loadItem signal reach the same load.
    ASSERT_TRUE(controller->action("PresetRight")->trigger());
    EXPECT_EQ(std::string(dsp.path.c_str()), "p3");
    ASSERT_TRUE(controller->action("PresetLeft")->trigger());
    ASSERT_TRUE(controller->action("PresetLeft")->trigger());
    EXPECT_EQ(std::string(dsp.path.c_str()), "p1");
    ASSERT_TRUE(QMetaObject::invokeMethod(controller.get(), "loadItem", Q_ARG(int, 0), Q_ARG(QString, "p4.bqx"),
                                          Q_ARG(int, 0)));
    EXPECT_EQ(std::string(dsp.path.c_str()), "p4");
}

TEST_F(VorlaControllerTest, PresetMenuListsThePresetsBelowTheButton) {
    touchPresets(folders.user(), {"Default.bqx", "User/Big Rise.bqx"});
    touchPresets(folders.factory(), {"Rises/Quarter.bqx"});
    makeController();
    QWidget gui;
    controller->setGUI(&gui);
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    auto* button = new QPushButton("Presets", &window);
    button->setGeometry(10, 20, 80, 30);
    window.show();
    QObject::connect(button, &QPushButton::clicked, controller->action("OpenPatchMenu"), &Action::trigger);
    button->click();

    QMenu* menu = controller->openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->parentWidget(), &gui);
    EXPECT_TRUE(menu->isVisible());
    // The product's dark menu, and its submenus alike.
    EXPECT_TRUE(menu->inherits("VorlaMenu"));
    QStringList entries;
    for (QAction* entry : menu->actions()) {
        QString text = entry->text();
        if (entry->menu()) {
            EXPECT_TRUE(entry->menu()->inherits("VorlaMenu")) << text.toStdString();
            for (QAction* inner : entry->menu()->actions()) text += "/" + inner->text();
        }
        entries << text;
    }
    EXPECT_EQ(entries, (QStringList{"Rises/Quarter", "User/Big Rise", "Default"}));
    const QPoint corner = button->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(menu->pos(), QPoint(corner.x() + 3, corner.y() + button->height() - 3));

    // Choosing an entry loads it; hiding deletes the menu.
    menu->actions().back()->trigger();
    EXPECT_EQ(std::string(dsp.path.c_str()), "Default");
    menu->hide();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(controller->openMenu(), nullptr);
}

TEST_F(VorlaControllerTest, EmptyPresetFolderOpensNoMenu) {
    makeController();
    QWidget window;
    auto* button = new QPushButton("Presets", &window);
    QObject::connect(button, &QPushButton::clicked, controller->action("OpenPatchMenu"), &Action::trigger);
    button->click();
    EXPECT_EQ(controller->openMenu(), nullptr);
}

} // namespace
