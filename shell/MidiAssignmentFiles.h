#pragma once
// ".ruxMIDI" files: one MIDI assignment stream each. The user's assignments
// live in the folder "MIDIAssignments" below the product's data folder, with
// "Last.ruxMIDI" read at start.

#include <cstdint>

#include <QString>

class InstanceAssignments;

// Larger files are refused without being read.
inline constexpr int64_t kMaxMidiAssignmentFileBytes = 16 * 1024 * 1024;

// dataFolder + "/MIDIAssignments", created with any missing parents; empty
// when it cannot be created.
QString midiAssignmentFolder(const QString& dataFolder);

// The "Last.ruxMIDI" file of that folder; empty when the folder is.
QString lastMidiAssignmentsPath(const QString& dataFolder);

// Loads the file into the table. False when it cannot be opened or read, is
// too big, or the table refuses or only partly takes its stream.
bool loadMidiAssignmentFile(InstanceAssignments& table, const QString& path);

// Writes the table's stream, with module paths relative to its DSP root, to a
// temporary file in the same folder and renames it to path. False when the
// table has no DSP root or any step fails; an existing file is then left as
// it was.
bool saveMidiAssignmentFile(const InstanceAssignments& table, const QString& path);
