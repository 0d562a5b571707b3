#pragma once
// Standard MIDI files: a writer that builds a file in a memory buffer (ticks of
// 480 per quarter note) and a reader that parses a file into per-track lists of
// events timed in quarter notes.

#include <cstdint>
#include <memory>
#include <vector>

namespace Rux::Vy {

class MidiFileWriter {
public:
    // The buffer keeps 32 bytes in reserve for the closing bytes.
    explicit MidiFileWriter(int bufferSize);

    // File header (format 0, one track, division 480), the notice text (meta
    // type 2) and the track name (meta type 3).
    void begin(const char* trackName, const char* notice);
    void writeTempo(double bpm);
    // Channel message (status 0x80-0xEF); program change and channel pressure
    // carry one data byte.
    void writeEvent(int status, int data1, int data2);
    // Meta text event; texts are cut to 127 bytes (the length is one byte).
    void writeText(const char* text, int metaType);
    // Closes the current track and starts the next one (the file becomes format 1).
    void newTrack(const char* trackName);
    // Closes the file: the buffer and its length, or null when nothing beyond
    // the header was written.
    const uint8_t* finish(int* length);

    // Time until the next event: whole ticks, plus fractional ticks that
    // callers add as beats x ticksPerBeat (it starts at 0.5, so its whole
    // part is the nearest tick).
    int32_t pendingTicks = 0;
    double tickAccumulator = 0.5;
    double ticksPerBeat = 480.0;
    // The end of a track follows the time still pending instead of the last event.
    bool endAtPendingTime = false;

private:
    void put(uint8_t byte);
    void putBigEndian(uint32_t value, int bytes, int32_t at);
    void writeDelta();
    void closeTrack();

    std::vector<uint8_t> buffer_;
    int32_t length_ = 0;
    int32_t capacity_ = 0;
    int32_t runningStatus_ = 0;
    int32_t trackStart_ = 0;
};

// One event of a read file (32 bytes).
struct MidiFileEvent {
    double time; // quarter notes
    // Channel status byte (0x80-0xEF), 0xF0 for SysEx, or the meta type (0x00-0x7F).
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t reserved;
    // SysEx: F0 and the message bytes; meta: the event's bytes, followed by a
    // NUL so that texts can be used as they are. Null for channel messages.
    const uint8_t* data;
    int32_t length;
    // Tempo (0x51) and time-signature (0x58) events: the file's tempo and
    // quarter notes per bar.
    float value;
};
static_assert(sizeof(void*) != 8 || sizeof(MidiFileEvent) == 32);

class MidiFileReader {
public:
    static constexpr int kMaxTracks = 32;

    // Reads the whole file through the engine's file hook and parses it.
    explicit MidiFileReader(const char* path);
    // Parses a memory block; the reader keeps its own copy of what it needs.
    MidiFileReader(const void* data, int size);

    MidiFileReader(const MidiFileReader&) = delete;
    MidiFileReader& operator=(const MidiFileReader&) = delete;

    // Parses a file image, replacing what was read before. On failure all
    // tracks are cleared.
    bool parse(const void* data, int size);
    // Merges all tracks into track 0 in time order.
    void mergeTracks();

    bool valid() const { return valid_; }
    int format() const { return format_; }
    int trackCount() const { return trackCount_; }
    const char* trackName() const { return trackName_; }
    int division() const { return division_; }
    float tempo() const { return tempo_; }
    float quarterNotesPerBar() const { return quarterNotesPerBar_; }
    int eventCount(int track) const;
    const MidiFileEvent* events(int track) const;

private:
    bool parseTrack(const uint8_t* data, uint32_t length, std::vector<MidiFileEvent>& events);
    const uint8_t* keep(uint8_t prefix, bool withPrefix, const uint8_t* bytes, uint32_t length);
    static void append(std::vector<MidiFileEvent>& events, const MidiFileEvent& event);
    void clear();

    bool valid_ = false;
    int format_ = 0;
    int trackCount_ = 0;
    const char* trackName_ = nullptr;
    int division_ = 0;
    float tempo_ = 0;
    float quarterNotesPerBar_ = 0;
    std::vector<MidiFileEvent> tracks_[kMaxTracks];
    // Copies of the SysEx and meta bytes the events point to.
    std::unique_ptr<uint8_t[]> store_;
    size_t storeSize_ = 0;
    size_t storeUsed_ = 0;
};

} // namespace Rux::Vy
