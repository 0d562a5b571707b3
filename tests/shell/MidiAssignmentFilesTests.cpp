// ".ruxMIDI" files: the assignment folder, save and load, and failed writes
// that leave the old file in place.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "shell/MidiAssignmentFiles.h"
#include "tests/shell/MidiAssignmentTestRig.h"

using shelltest::Rig;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(MidiAssignmentFiles, SavedFileLoadsIntoAnotherInstance) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString last = lastMidiAssignmentsPath(data.path());
    EXPECT_EQ(last, data.path() + "/MIDIAssignments/Last.ruxMIDI");
    EXPECT_TRUE(QDir(data.path() + "/MIDIAssignments").exists());

    Rig source;
    ASSERT_TRUE(source.add(74, &source.filter, 2, 0.2f, 0.8f));
    ASSERT_TRUE(saveMidiAssignmentFile(*source.table, last));
    EXPECT_EQ(readAll(last), source.table->saveToByteArray(&source.root));
    // Only the file itself is left in the folder.
    EXPECT_EQ(QDir(data.path() + "/MIDIAssignments").entryList(QDir::Files), QStringList{"Last.ruxMIDI"});

    Rig target;
    ASSERT_TRUE(loadMidiAssignmentFile(*target.table, last));
    EXPECT_EQ(target.table->findAssignment(&target.filter, 2), 74);
}

TEST(MidiAssignmentFiles, FailuresAreReportedAndLeaveTheOldFile) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    Rig rig;
    ASSERT_TRUE(rig.add(1, &rig.synth, 0));

    // No such folder.
    EXPECT_FALSE(saveMidiAssignmentFile(*rig.table, data.path() + "/missing/x.ruxMIDI"));
    // No DSP root: nothing to write, the old file stays.
    const QString path = data.path() + "/a.ruxMIDI";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    InstanceAssignments rootless(nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(saveMidiAssignmentFile(rootless, path));
    EXPECT_EQ(readAll(path), QByteArray("old"));
    // A target that is a folder cannot be replaced.
    ASSERT_TRUE(QDir(data.path()).mkdir("folder.ruxMIDI"));
    EXPECT_FALSE(saveMidiAssignmentFile(*rig.table, data.path() + "/folder.ruxMIDI"));

    // Reading: missing, too big and damaged files change nothing.
    EXPECT_FALSE(loadMidiAssignmentFile(*rig.table, data.path() + "/none.ruxMIDI"));
    const QString big = data.path() + "/big.ruxMIDI";
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kMaxMidiAssignmentFileBytes + 1));
    }
    EXPECT_FALSE(loadMidiAssignmentFile(*rig.table, big));
    EXPECT_FALSE(loadMidiAssignmentFile(*rig.table, path));  // "old" is no stream
    EXPECT_EQ(rig.table->assignmentCount(), 1);

    EXPECT_TRUE(midiAssignmentFolder(QString()).isEmpty());
}

} // namespace
