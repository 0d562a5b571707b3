/*
 * Builds the path of the MIDI assignment folder and of its last-used file, and moves an
 * InstanceAssignments table to and from such a file. Loading checks the size before and after
 * reading. Saving goes through QSaveFile, so the target changes only after a complete write.
 */
#include "shell/MidiAssignmentFiles.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "shell/InstanceAssignments.h"

QString midiAssignmentFolder(const QString& dataFolder) {
    // An empty data folder gives an empty path instead of a folder at the file system root.
    if (dataFolder.isEmpty()) return {};
    const QString folder = dataFolder + QStringLiteral("/MIDIAssignments");
    if (!QDir().mkpath(folder)) return {};
    return folder;
}

QString lastMidiAssignmentsPath(const QString& dataFolder) {
    const QString folder = midiAssignmentFolder(dataFolder);
    if (folder.isEmpty()) return {};
    return folder + QStringLiteral("/Last.ruxMIDI");
}

bool loadMidiAssignmentFile(InstanceAssignments& table, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    if (file.size() > kMaxMidiAssignmentFileBytes) return false;
    const QByteArray bytes = file.read(kMaxMidiAssignmentFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxMidiAssignmentFileBytes) return false;
    return table.loadFromByteArray(bytes);
}

bool saveMidiAssignmentFile(const InstanceAssignments& table, const QString& path) {
    const QByteArray bytes = table.saveToByteArray(table.dspRoot());
    if (bytes.isEmpty()) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
