// The controller's MIDI assignment file actions with scripted dialogs: file
// names, folders, failures on the display, reset and the startup snapshot.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "platform/StandardFolders.h"
#include "shell/MidiAssignmentFiles.h"
#include "shell/MidiAssignmentStream.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "tests/shell/MidiAssignmentTestRig.h"
#include "zpRTAS/zpQtGUI/widgets/MultiPurposeDisplay.h"

using shelltest::Rig;

namespace {

// Returns an empty array when the file cannot be opened, so a file that was never written compares
// as empty content.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so files can be placed under the temporary data folders before
// any code under test has made them.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The user's data folder and the install prefix's data folder in temporary
// folders; the dialogs answer from a script and record their questions.
class AssignmentFiles : public ::testing::Test {
protected:
    // Points the user data location at a temporary folder through XDG_DATA_HOME and the install
    // data folder at another. The two expected paths are built from those, so nothing outside the
    // temporaries is read or written.
    void SetUp() override {
        shelltest::ensureApplication();
        ASSERT_TRUE(home.isValid() && share.isValid());
        oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        rux::platform::setInstallDataFolder(share.path().toStdString());
        userFolder = home.path() + "/RuxWorks/theVorla/MIDIAssignments";
        defaultFile = share.path() + "/RuxWorks/theVorla/MIDIAssignments/Default.ruxMIDI";
    }
    // Restores the environment and clears the install folder, so later tests do not resolve paths
    // into deleted temporaries.
    void TearDown() override {
        rux::platform::setInstallDataFolder("");
        qputenv("XDG_DATA_HOME", oldDataHome);
    }

    // Both dialogs share one lambda that records caption, folder and filter and returns the
    // current answer; an empty answer acts as a cancelled dialog. withActions false builds a
    // controller without the file actions and without an assignment folder.
    std::unique_ptr<CCorvexSuiteController> makeController(InstanceAssignments* table, bool withActions = true) {
        auto c = std::make_unique<CCorvexSuiteController>(nullptr, nullptr, nullptr, table, withActions);
        CCorvexSuiteController::AssignmentDialogs dialogs;
        auto ask = [this](QWidget*, const QString& caption, const QString& folder, const QString& filter) {
            asked.push_back({caption, folder, filter});
            return answer;
        };
        dialogs.openFile = ask;
        dialogs.saveFile = ask;
        c->setAssignmentDialogs(dialogs);
        return c;
    }

    struct Question {
        QString caption, folder, filter;
    };
    QTemporaryDir home, share;
    QByteArray oldDataHome;
    QString userFolder, defaultFile;
    QString answer;
    std::vector<Question> asked;
};

TEST_F(AssignmentFiles, SavedNamesGetTheExtensionAndSlashes) {
    Rig rig;
    ASSERT_TRUE(rig.add(74, &rig.filter, 2, 0.2f, 0.8f));
    auto controller = makeController(rig.table.get());
    QDir().mkpath(home.path() + "/typed/sub");
    struct Case {
        QString typed, saved;
    };
    // The extension is added unless the name already ends in .ruxMIDI with exactly that case, so
    // caps.RUXMIDI gets a second extension. Backslashes become slashes, so the Windows-style name
    // lands in typed/sub.
    const Case cases[] = {
        {home.path() + "/plain", home.path() + "/plain.ruxMIDI"},
        {home.path() + "/kept.ruxMIDI", home.path() + "/kept.ruxMIDI"},
        {home.path() + "/caps.RUXMIDI", home.path() + "/caps.RUXMIDI.ruxMIDI"},
        {home.path() + "\\typed\\sub\\win", home.path() + "/typed/sub/win.ruxMIDI"},
    };
    for (const Case& c : cases) {
        answer = c.typed;
        EXPECT_TRUE(controller->triggerAction("SaveAssignments"));
        // Each file must equal the table's own serialization of the same root, so the save writes
        // the table unchanged.
        EXPECT_EQ(readAll(c.saved), rig.table->saveToByteArray(&rig.root)) << c.typed.toStdString();
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].caption, "Save MIDI Assignments");
    EXPECT_EQ(asked[0].filter, "MIDI Assignments (*.ruxMIDI)");
    EXPECT_EQ(asked[0].folder, userFolder);

    // The shell's reader takes what was written.
    std::vector<MidiAssignmentRecord> records;
    const QByteArray bytes = readAll(cases[0].saved);
    ASSERT_EQ(MidiAssignmentStream::read(bytes.constData(), bytes.size(), records), MidiAssignmentStream::ReadStatus::Ok);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].list, 74);
    EXPECT_EQ(records[0].parameter, 2);
    Rig other;
    // Loads the file saved from the backslash case into a second rig, tying the path handling to a
    // real round trip; list 74 must come back on the filter's parameter 2.
    answer = cases[3].saved;
    auto loader = makeController(other.table.get());
    loader->triggerAction("LoadAssignments");
    EXPECT_EQ(other.table->findAssignment(&other.filter, 2), 74);
    EXPECT_EQ(asked.back().caption, "Load MIDI Assignments");
}

TEST_F(AssignmentFiles, FailedSavesShowOnTheDisplayAndKeepTheOldFile) {
    const QString path = home.path() + "/old.ruxMIDI";
    writeFile(path, "old");
    MultiPurposeDisplay display;
    display.setDisplayEnabled(true);

    // No DSP root: nothing to write.
    InstanceAssignments rootless(nullptr, nullptr, nullptr, nullptr);
    auto controller = makeController(&rootless);
    controller->setDisplay(&display);
    answer = path;
    controller->triggerAction("SaveAssignments");
    EXPECT_EQ(readAll(path), QByteArray("old"));
    EXPECT_EQ(display.layer(1).text(), CCorvexSuiteController::saveFailedText());

    // A folder that cannot be written to.
    Rig rig;
    ASSERT_TRUE(rig.add(1, &rig.synth, 0));
    auto second = makeController(rig.table.get());
    second->setDisplay(&display);
    // The display is cleared before each step so a stale failure text cannot satisfy the next
    // check.
    display.layer(1).setText(QString());
    // The missing folder is not created by a save, unlike the user folder.
    answer = home.path() + "/missing/new";
    second->triggerAction("SaveAssignments");
    EXPECT_FALSE(QFile::exists(home.path() + "/missing/new.ruxMIDI"));
    EXPECT_EQ(display.layer(1).text(), CCorvexSuiteController::saveFailedText());

    // Cancelled: nothing happens.
    display.layer(1).setText(QString());
    answer.clear();
    second->triggerAction("SaveAssignments");
    EXPECT_TRUE(display.layer(1).text().isEmpty());
}

TEST_F(AssignmentFiles, UserFolderIsMadeOnlyWhenSavingAndLastIsReadAtStart) {
    Rig rig;
    auto controller = makeController(rig.table.get());
    EXPECT_FALSE(QFileInfo::exists(userFolder));
    // The folder is reported before it exists, but the load dialog gets an empty folder while it
    // is missing, and loading does not create it.
    EXPECT_EQ(controller->assignmentFolder(), userFolder);
    answer.clear();
    controller->triggerAction("LoadAssignments");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].folder.isEmpty());  // the dialog's own default
    EXPECT_FALSE(QFileInfo::exists(userFolder));

    answer.clear();
    // Even a cancelled save creates the user folder.
    controller->triggerAction("SaveAssignments");
    EXPECT_TRUE(QFileInfo(userFolder).isDir());

    // "Last.ruxMIDI" is read by the next controller with the actions.
    Rig source;
    ASSERT_TRUE(source.add(7, &source.synth, 3));
    writeFile(userFolder + "/Last.ruxMIDI", source.table->saveToByteArray(&source.root));
    Rig target;
    // A controller without actions does not read Last.ruxMIDI, so the table stays empty until the
    // full controller is built from the same table.
    auto plain = makeController(target.table.get(), false);
    EXPECT_EQ(target.table->assignmentCount(), 0);
    EXPECT_FALSE(plain->hasAttribute("SaveAssignments"));
    EXPECT_TRUE(plain->assignmentFolder().isEmpty());
    auto full = makeController(target.table.get());
    EXPECT_TRUE(full->hasAttribute("LoadAssignments"));
    EXPECT_EQ(target.table->findAssignment(&target.synth, 3), 7);
}

TEST_F(AssignmentFiles, LoadRefusesFilesLargerThanAnyStream) {
    Rig rig;
    ASSERT_TRUE(rig.add(5, &rig.synth, 1));
    auto controller = makeController(rig.table.get());
    const QString path = home.path() + "/huge.ruxMIDI";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex("00000000"));  // an empty stream ...
        // resize pads with zero bytes, so the file starts with a valid empty stream but is one
        // byte over the limit. The existing assignment must survive, showing the file was never
        // applied.
        ASSERT_TRUE(f.resize(kMaxMidiAssignmentFileBytes + 1));  // ... padded past the limit
    }
    answer = path;
    controller->triggerAction("LoadAssignments");
    EXPECT_EQ(rig.table->findAssignment(&rig.synth, 1), 5);
}

TEST_F(AssignmentFiles, ResetTakesTheDefaultFileElseTheStartupState) {
    Rig rig;
    ASSERT_TRUE(rig.add(10, &rig.synth, 4));
    // The snapshot taken here holds only list 10 on parameter 4; the assignment added next is not
    // in it.
    auto first = makeController(rig.table.get());
    // Later controllers of the same table (a context menu's, a second
    // editor's) keep the first snapshot.
    ASSERT_TRUE(rig.add(11, &rig.synth, 5));
    auto menu = makeController(rig.table.get(), false);

    testing::internal::CaptureStdout();
    first->triggerAction("ResetAssignments");
    // With no default file, reset prints this line and restores the snapshot, so parameter 5's
    // later assignment is gone (-1).
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              (defaultFile + " not found, reverting to the startup state.\n").toStdString());
    EXPECT_EQ(rig.table->findAssignment(&rig.synth, 4), 10);
    EXPECT_EQ(rig.table->findAssignment(&rig.synth, 5), -1);

    // A default file wins, silently.
    Rig source;
    ASSERT_TRUE(source.add(20, &source.filter, 6));
    // Once the default file exists, reset replaces the table with its content and prints nothing,
    // so the snapshot's parameter 4 entry is dropped.
    writeFile(defaultFile, source.table->saveToByteArray(&source.root));
    testing::internal::CaptureStdout();
    first->triggerAction("ResetAssignments");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rig.table->findAssignment(&rig.filter, 6), 20);
    EXPECT_EQ(rig.table->findAssignment(&rig.synth, 4), -1);
}

TEST_F(AssignmentFiles, EmptyStartupStateClearsTheTable) {
    InstanceAssignments* table = nullptr;
    Rig rig;
    table = rig.table.get();
    // Recorded while there was no root: an empty snapshot.
    auto* saved = rig.rootCell;
    // With no root cell during construction the controller records an empty snapshot. The cell is
    // put back afterwards so the later add can succeed.
    rig.rootCell = nullptr;
    auto controller = makeController(table);
    rig.rootCell = saved;
    ASSERT_TRUE(rig.add(3, &rig.synth, 2));
    testing::internal::CaptureStdout();
    controller->resetAssignments();
    // The captured text is the missing-default message and is discarded; only the emptied table
    // matters.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(table->assignmentCount(), 0);
}

TEST(ControllerActions, ReplacedActionIsDeletedAndLookupsFollowTheTable) {
    shelltest::ensureApplication();
    Rig rig;
    CCorvexSuiteController controller(nullptr, nullptr, nullptr, rig.table.get(), false);
    auto* first = new ResetAssignmentsAction(&controller);
    QPointer<Action> watch(first);
    // Adding under a name already in use deletes the previous action, which the QPointer shows by
    // going null.
    controller.addAction("X", first);
    EXPECT_EQ(controller.findAttribute("X"), static_cast<rux::INode::IAttribute*>(first));
    controller.addAction("X", new ResetAssignmentsAction(&controller));
    EXPECT_TRUE(watch.isNull());
    // An unknown name has no attribute and triggering it returns false.
    EXPECT_EQ(controller.findAttribute("Y"), nullptr);
    EXPECT_FALSE(controller.triggerAction("Y"));
}

} // namespace
