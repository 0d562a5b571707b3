#pragma once
// The MIDI assignment stream: the byte form of an instance's controller
// assignment table, carried in the plug-in's 'midi' state chunk and in
// ".ruxMIDI" files. It uses Qt's data stream serialisation at stream version 9:
// big-endian int32 and IEEE float fields, strings as a 32-bit byte count (the
// count 0xFFFFFFFF for a null string) followed by UTF-16 code units, most
// significant byte first.
//
//   int32 count, then count records of
//   int32 list, string module path, int32 parameter, int32 mode,
//   float minimum, float maximum, int32 host index

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

struct MidiAssignmentRecord {
    int32_t list = 0;         // controller list 0..131 (not checked by the stream)
    QString modulePath;       // module path relative to the DSP root
    int32_t parameter = 0;
    int32_t mode = 0;
    float minimum = 0.0f;
    float maximum = 1.0f;
    int32_t hostIndex = -1;
};

namespace MidiAssignmentStream {

// The most records a stream may hold; a larger count is refused.
inline constexpr int32_t kMaxRecords = 4096;

enum class ReadStatus {
    Ok,
    TooManyRecords,  // the count is negative or above kMaxRecords
    Truncated,       // the data ends inside the count or inside a record
    Malformed,       // a string length that is odd
};

// Reads a whole stream into records. Every count and length is checked
// against the bytes that are there before anything is taken from them; on
// any status but Ok, records is left empty. Bytes after the last record are
// ignored. An empty block reads as a stream of no records.
ReadStatus read(const char* data, size_t size, std::vector<MidiAssignmentRecord>& records);

QByteArray write(const std::vector<MidiAssignmentRecord>& records);

} // namespace MidiAssignmentStream
