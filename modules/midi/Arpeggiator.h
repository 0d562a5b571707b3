#pragma once
// The monophonic arpeggiator: replaces the held notes by a stream of single
// notes (or repeated chords) stepped on the host tempo, and the held-note list
// that the polyphonic arpeggiator shares.

#include <atomic>
#include <cstdint>

#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPart.h"
#include "platform/Random.h"

namespace Rux::Vy {

// Up to 16 held notes: the note-on events as received (32 bytes each) with a
// released flag, and their indices sorted by ascending key.
class ArpNoteList {
public:
    static constexpr int32_t kCapacity = 16;

    struct Entry {
        uint8_t event[midi::kNoteEventSize];
        uint8_t released;
        int key() const { return event[1]; }
    };

    // Stores the event under its key (refreshing a held key in place); with
    // purgeReleased, released entries are dropped first. A 17th distinct key
    // is ignored. True when the list now holds exactly one note.
    bool add(const uint8_t* event, bool purgeReleased);
    // hold: marks the key released (false); otherwise removes it (true when
    // the list is then empty). An unknown key gives true only for an empty list.
    bool release(int key, bool hold);
    void removeAt(int32_t index);
    void clear() { count = 0; }
    int32_t find(int key) const;

    int32_t count = 0;
    Entry entries[kCapacity] = {};
    int32_t order[kCapacity] = {};
};

class Arpeggiator : public VyMidiPart {
public:
    static constexpr int32_t kParameterCount = 6;
    enum Mode : int32_t { Up = 0, Down, UpAndDown, UpThenDown, PlayOrder, RandomMode, Chord };
    enum ArpState : int32_t { Idle = 0, Running = 1, Stopping = 2 };

    Arpeggiator(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    // 17: step counter (-1 while idle); 'stld': the activity LED level.
    const void* getData(int32_t id, int32_t* size) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    int32_t process(const ProcessBlockArgs& args) override;

    int32_t state() const { return state_.load(std::memory_order_relaxed); }
    const ArpNoteList& notes() const { return notes_; }

private:
    void applyParameter(int32_t index, float v);
    void applyMarked();
    void handleNoteOn(const uint8_t* event, const uint8_t* original);
    void start();
    void step();
    void play(const uint8_t* event, int32_t octave);
    void send(uint8_t status, uint8_t data1, uint8_t data2);

    ArpNoteList notes_;
    double stepLength_ = 0.25;
    int32_t mode_ = Up;
    int32_t retrigger_ = 1;
    int32_t octaves_ = 1;
    bool active_ = true;
    bool latch_ = false;
    bool lastActive_ = true;
    bool lastLatch_ = false;
    bool sustain_ = false;
    bool restart_ = false;
    std::atomic<int32_t> state_{Idle};
    std::atomic<int32_t> stepCounter_{0};
    int32_t position_ = 0;
    int32_t direction_ = 1;
    int32_t octave_ = 0;
    int32_t samplesToNext_ = 0;
    double remainder_ = 0.0;
    uint8_t sounding_[ArpNoteList::kCapacity] = {};
    std::atomic<int32_t> soundingCount_{0};
    std::atomic<bool> stepFlag_{false};
    float ledLevel_ = 0.0f;
    int32_t stepOut_ = -1;
    midi::ParameterRequests requests_;
};

zpDSP* createArpeggiator(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
