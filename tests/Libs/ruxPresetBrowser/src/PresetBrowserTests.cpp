#include "Libs/ruxPresetBrowser/src/PresetBrowser.h"
#include "Libs/ruxPresetBrowser/src/ruxPresetBrowserDefaults.h"

#include "platform/DebugOutput.h"
#include "zpRTAS/zpQtGUI/menus/zpContextMenu.h"
#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Font configuration loaded by the platform plug-in keeps a block for good.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_presetbrowser";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    // Kept to the end of the process: the offscreen platform plug-in loses
    // its screens when the application object is deleted.
    static inline QApplication* app = nullptr;
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Owner : ruxPresetBrowser::ProgramChangeDefaultImpl,
               ruxPresetBrowser::ProgramListDefaultImpl,
               ruxPresetBrowser::LoadDefaultPresetImpl {
    PresetBrowser* browser = nullptr;
    PresetBrowser* getPresetBrowser() override { return browser; }
};

// A user tree and a factory tree in temporary folders.
class PresetBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        setStandardFolderBases(5, {root.filePath("user")});
        setStandardFolderBases(6, {root.filePath("factory")});
    }
    void TearDown() override {
        setStandardFolderBases(5, {});
        setStandardFolderBases(6, {});
    }
    QString userFolder() const { return root.filePath("user/RuxWorks/theVorla/Presets/"); }
    QString factoryFolder() const { return root.filePath("factory/RuxWorks/theVorla/Presets/"); }
    static void touch(const QString& file) {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void makeTree() {
        for (const char* name : {"Default.bqx", "A.B.bqx", "X.BQX", "notes.txt", ".hidden/H.bqx", "User/Big Rise.bqx",
                                 "L1/L2/L3/L4/Deep4.bqx", "L1/L2/L3/L4/L5/Deep5.bqx"})
            touch(userFolder() + name);
        for (const char* name : {"Rises/Quarter.bqx", "User/Big Rise.bqx", "Default.bqx"}) touch(factoryFolder() + name);
    }
    std::unique_ptr<PresetBrowser> makeBrowser() {
        auto browser = std::make_unique<PresetBrowser>("theVorla", ".bqx", QStringList{QString()}, "Presets");
        // The owner reads the file and the DSP reports the new path back.
        QObject::connect(browser.get(), &PresetBrowser::loadItem, browser.get(),
                         [this, b = browser.get()](int, QString path, int) {
                             loaded << path;
                             path.chop(4);
                             b->setCurrentItem(0, path);
                         });
        return browser;
    }
    static QStringList paths(const PresetBrowser& browser) {
        QStringList list;
        for (int d = 0; d < browser.itemCount(); ++d) list << browser.itemPath(d);
        return list;
    }

    QTemporaryDir root;
    QStringList loaded;
};

TEST_F(PresetBrowserTest, ScansBothTreesFourLevelsDeepInFolderOrder) {
    makeTree();
    auto browser = makeBrowser();
    ASSERT_TRUE(browser->folderFound());
    EXPECT_EQ(browser->presetFolder(), userFolder());
    // Folders first, depth first; A.B.bqx is "A.B"; X.BQX, notes.txt, hidden
    // folders and level five are not listed; a file in both trees once.
    EXPECT_EQ(paths(*browser),
              (QStringList{"L1/L2/L3/L4/Deep4", "Rises/Quarter", "User/Big Rise", "A.B", "Default"}));
    EXPECT_EQ(browser->itemName(3), "A.B");
    EXPECT_TRUE(browser->itemPath(5).isEmpty());
    EXPECT_TRUE(browser->itemPath(-1).isEmpty());
    // The user's copy wins; factory files are found where they are.
    EXPECT_EQ(browser->filePath("User/Big Rise.bqx"), userFolder() + "User/Big Rise.bqx");
    EXPECT_EQ(browser->filePath("Rises/Quarter.bqx"), factoryFolder() + "Rises/Quarter.bqx");
    EXPECT_TRUE(browser->filePath("../Presets/Default.bqx").isEmpty());
    EXPECT_EQ(browser->indexOfItem("default"), 4u);
    EXPECT_EQ(browser->indexOfItem("nothing"), 0u);
    EXPECT_EQ(browser->indexOfItem(""), 0u);
}

// Dots inside preset and folder names are part of the names: every listed
// preset selects a path that leads to its own file, and presets that differ
// only after a dot stay apart.
TEST_F(PresetBrowserTest, NamesWithDotsSelectTheirOwnFiles) {
    for (const char* name : {"Vol. 2/Mr. Big.bqx", "Vol. 2/Mr.bqx", "Rise 1.0.bqx", "Rise 1.5.bqx"})
        touch(userFolder() + name);
    auto browser = makeBrowser();
    EXPECT_EQ(paths(*browser), (QStringList{"Vol. 2/Mr. Big", "Vol. 2/Mr", "Rise 1.0", "Rise 1.5"}));
    for (int d = 0; d < browser->itemCount(); ++d) {
        loaded.clear();
        ASSERT_TRUE(browser->loadPatchByIndex(static_cast<unsigned>(d)));
        ASSERT_EQ(loaded.size(), 1);
        EXPECT_TRUE(QFileInfo(browser->filePath(loaded.front())).isFile()) << loaded.front().toStdString();
        EXPECT_EQ(browser->currentItemPath(), userFolder() + loaded.front());
    }
}

TEST_F(PresetBrowserTest, MissingUserFolderIsCreatedAndMissingFoldersLeaveAnEmptyList) {
    {
        auto browser = makeBrowser();
        EXPECT_TRUE(QFileInfo(userFolder()).isDir());
        EXPECT_EQ(browser->itemCount(), 0);
    }
    // No base can take the folder: the message, an empty list, nothing selectable.
    setStandardFolderBases(5, {root.filePath("plainfile")});
    touch(root.filePath("plainfile"));
    std::string captured;
    rux::platform::setDebugOutputSink([](const char* t, void* c) { *static_cast<std::string*>(c) += t; }, &captured);
    auto browser = makeBrowser();
    rux::platform::setDebugOutputSink(nullptr, nullptr);
    EXPECT_EQ(captured, " Error: PresetBrowser could not find PlugIns settings dir! \n");
    EXPECT_FALSE(browser->folderFound());
    QMenu menu;
    EXPECT_FALSE(browser->fillMenu(&menu));
    EXPECT_FALSE(browser->loadPatchByIndex(0));
    browser->selectNextItem();
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_TRUE(browser->currentItemPath().isEmpty());
}

TEST_F(PresetBrowserTest, SteppingWrapsBothWays) {
    for (const char* name : {"a.bqx", "b.bqx", "c.bqx"}) touch(userFolder() + name);
    struct Step {
        const char* start;  // current preset before the step, "" for none
        bool forward;
        const char* expected;
    };
    const Step steps[] = {
        {"", true, "a.bqx"}, {"", false, "c.bqx"},  {"a", true, "b.bqx"},
        {"c", true, "a.bqx"}, {"a", false, "c.bqx"}, {"b", false, "a.bqx"},
    };
    auto browser = makeBrowser();
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.start) + (step.forward ? " forward" : " backward"));
        browser->setCurrentItem(0, step.start);
        loaded.clear();
        step.forward ? browser->selectNextItem() : browser->selectPreviousItem();
        EXPECT_EQ(loaded, QStringList{step.expected});
    }
    EXPECT_EQ(browser->currentProgram(), 0);
}

TEST_F(PresetBrowserTest, CurrentItemFollowsRescansAndRefusesPathsOutsideTheFolder) {
    makeTree();
    auto browser = makeBrowser();
    browser->setCurrentItem(0, "User/Big Rise");
    EXPECT_EQ(browser->currentProgram(), 2);
    EXPECT_EQ(browser->currentItemPath(), userFolder() + "User/Big Rise.bqx");
    // A new folder ahead of it renumbers the list; the current item follows.
    touch(userFolder() + "Falls/Inverted.bqx");
    browser->rescan();
    EXPECT_EQ(browser->itemPath(browser->currentProgram()), "User/Big Rise");

    for (const char* path : {"../Big Rise", "User/../../x", "/etc/passwd", "..\\x", "C:/x", "\\\\server\\x"}) {
        SCOPED_TRACE(path);
        browser->setCurrentItem(0, "User/Big Rise");
        browser->setCurrentItem(0, path);
        EXPECT_TRUE(browser->currentItemPath().isEmpty());
    }
    // A path that is not in the list still names the save target.
    browser->setCurrentItem(0, "User/New One");
    EXPECT_EQ(browser->currentItemPath(), userFolder() + "User/New One.bqx");
}

TEST_F(PresetBrowserTest, ProgramNamesAreCopiedWithinTheHostBuffer) {
    touch(userFolder() + "User/Thirteen char.bqx");
    auto browser = makeBrowser();
    Owner owner;
    owner.browser = browser.get();
    ASSERT_EQ(owner.getProgramCount(), 1);
    struct Case {
        int32_t index;
        uint32_t size;
        bool path;
        int32_t ok;
        const char* text;
        uint32_t sizeAfter;
    };
    const Case cases[] = {
        {0, 8, false, 1, "Thirtee", 8},        // cut: 7 bytes and a zero, size unchanged
        {0, 13, false, 1, "Thirteen cha", 13},  // exactly the length: still cut
        {0, 14, false, 1, "Thirteen char", 13},
        {0, 64, true, 1, "User/Thirteen char", 18},
        {1, 64, false, 0, "", 0},
        {-1, 64, true, 0, "", 0},
        {0, 0, false, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[80];
        std::memset(buffer, 'z', sizeof buffer);
        uint32_t size = c.size;
        const int32_t ok = c.path ? owner.getProgramPath(c.index, buffer, &size) : owner.getProgramName(c.index, buffer, &size);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(size, c.sizeAfter);
        if (c.ok) {
            EXPECT_STREQ(buffer, c.text);
        }
        EXPECT_EQ(buffer[c.size], 'z');  // nothing written past the buffer
    }
}

TEST_F(PresetBrowserTest, ProgramChangesReportTheRangeCheckAndQueueFromOtherThreads) {
    for (const char* name : {"Alpha.bqx", "default.bqx"}) touch(userFolder() + name);
    auto browser = makeBrowser();
    Owner owner;
    owner.browser = browser.get();
    EXPECT_FALSE(owner.programChange(2));
    EXPECT_FALSE(owner.programChange(-1));
    EXPECT_TRUE(owner.programChange(0));
    EXPECT_EQ(loaded, QStringList{"Alpha.bqx"});

    bool inRange = false, outOfRange = true;
    std::thread host([&] {
        inRange = owner.programChange(1);
        outOfRange = owner.programChange(7);
    });
    host.join();
    EXPECT_TRUE(inRange);
    EXPECT_FALSE(outOfRange);
    EXPECT_EQ(loaded.size(), 1);  // queued: nothing before the event loop runs
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded, (QStringList{"Alpha.bqx", "default.bqx"}));
    EXPECT_EQ(owner.getCurrentProgram(), 1);

    // The default preset is found ignoring case, else the first one.
    loaded.clear();
    EXPECT_TRUE(owner.loadDefaultPreset());
    QFile::remove(userFolder() + "default.bqx");
    browser->rescan();
    EXPECT_TRUE(owner.loadDefaultPreset());
    EXPECT_EQ(loaded, (QStringList{"default.bqx", "Alpha.bqx"}));
}

TEST_F(PresetBrowserTest, MenuMirrorsTheFolderTreeWithTheCurrentPresetChecked) {
    makeTree();
    auto browser = makeBrowser();
    QMenu empty;
    browser->setCurrentItem(0, "L1/L2/L3/L4/Deep4");
    QMenu menu;
    ASSERT_TRUE(browser->fillMenu(&menu));
    auto titles = [](QMenu* m) {
        QStringList list;
        for (QAction* a : m->actions()) list << (a->menu() ? a->menu()->title() + "/" : a->text()) + (a->isChecked() ? "*" : "");
        return list;
    };
    EXPECT_EQ(titles(&menu), (QStringList{"L1/*", "Rises/", "User/", "A.B", "Default"}));
    QMenu* level = menu.actions()[0]->menu();
    for (const char* name : {"L2/*", "L3/*", "L4/*"}) {
        ASSERT_EQ(titles(level), QStringList{name});
        level = level->actions()[0]->menu();
    }
    EXPECT_EQ(titles(level), QStringList{"Deep4*"});

    // Choosing from the menu loads the item by its relative path.
    loaded.clear();
    menu.actions()[2]->menu()->actions()[0]->trigger();
    EXPECT_EQ(loaded, QStringList{"User/Big Rise.bqx"});
    // Refilling replaces the old submenus and moves the check mark.
    QMenu again;
    ASSERT_TRUE(browser->fillMenu(&again));
    EXPECT_EQ(titles(&again), (QStringList{"L1/", "Rises/", "User/*", "A.B", "Default"}));
}

TEST_F(PresetBrowserTest, StyledMenusGetSubmenusOfTheirOwnClassWithoutParent) {
    makeTree();
    auto browser = makeBrowser();
    browser->setCurrentItem(0, "User/Big Rise");
    // The style follows the class of the menu being filled.
    for (int style : {8, 5}) {
        std::unique_ptr<zpContextMenu> menu(createStyledMenu(style));
        testing::internal::CaptureStdout();  // the previous style's submenus go
        ASSERT_TRUE(browser->fillMenu(menu.get()));
        (void)testing::internal::GetCapturedStdout();
        QStringList classes;
        for (QAction* a : menu->actions()) {
            if (!a->menu()) continue;
            classes << a->menu()->metaObject()->className();
            EXPECT_EQ(a->menu()->parent(), nullptr);
        }
        const QString name = menu->metaObject()->className();
        EXPECT_EQ(classes, (QStringList{name, name, name}));
        EXPECT_TRUE(menu->actions()[2]->isChecked()) << "User/ holds the current preset";
        // A refill drops the previous build's parentless submenus (six, four
        // levels below L1 plus Rises and User), each saying so.
        testing::internal::CaptureStdout();
        std::unique_ptr<zpContextMenu> again(createStyledMenu(style));
        ASSERT_TRUE(browser->fillMenu(again.get()));
        std::string said = testing::internal::GetCapturedStdout();
        std::string expected;
        for (int k = 0; k < 6; ++k) expected += "zpContextMenu has no parent\n";
        EXPECT_EQ(said, expected);
        for (QAction* a : menu->actions()) EXPECT_EQ(a->menu(), nullptr) << "old entries went with their menus";
        testing::internal::CaptureStdout();
        again.reset();
        menu.reset();
        (void)testing::internal::GetCapturedStdout();
    }
    // The browser's end takes the last build's submenus with it.
    testing::internal::CaptureStdout();
    browser.reset();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("zpContextMenu has no parent\n"), std::string::npos);
}

TEST_F(PresetBrowserTest, GettersNeverSeeAListBeingRebuilt) {
    for (int k = 0; k < 40; ++k) touch(userFolder() + QString("G%1/P%2.bqx").arg(k % 5).arg(k));
    auto browser = makeBrowser();
    Owner owner;
    owner.browser = browser.get();
    std::atomic<bool> stop{false};
    std::atomic<int> broken{0};
    std::thread reader([&] {
        char buffer[64];
        while (!stop.load()) {
            const int count = owner.getProgramCount();
            for (int d = 0; d < count; ++d) {
                uint32_t size = sizeof buffer;
                // A program number from the count may already be gone after a
                // rescan; a number that is there always has its whole path.
                if (owner.getProgramPath(d, buffer, &size) && std::strncmp(buffer, "G", 1) != 0) ++broken;
            }
            (void)owner.getCurrentProgram();
            (void)browser->indexOfItem("P7");
        }
    });
    for (int k = 0; k < 60; ++k) browser->rescan();
    stop = true;
    reader.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(browser->itemCount(), 40);
}

} // namespace
