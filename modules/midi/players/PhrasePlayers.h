#pragma once
// Two MIDI-driven players that loop short MIDI phrases while keys are held:
//
// - PhrasePlayer: twelve phrase slots; a note-on starts the current phrase,
//   transposed by each held (or latched) key, one copy per key when
//   polyphonic (phrases are written relative to key 36); the phrase also
//   carries controllers and pitch bend.
// - DrumPlayer: twelve pads on the twelve keys of a trigger octave; each pad
//   loops its own phrase, untransposed, while its key is held (or latched).
//
// Phrases arrive as Standard MIDI file bytes through data ids. The control
// side keeps the bytes (returned unchanged for saving) and the names, converts
// the file into phrase events and publishes the twelve slots as a new record;
// the audio thread takes the newest record at the start of its block, so a
// slot is never freed or rewritten while it plays. Parameters are decoded on
// the audio thread.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/HeldNotes.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/MidiThreadTools.h"
#include "modules/midi/VyMidiPartArp.h"

namespace Rux::Vy {

// One phrase event: a scheduler record (note 0x10, raw message 0x80 or pitch
// bend 0x30; due offset and tag are filled in when it is sent) and its time in
// beats from the phrase start.
struct PhrasePlayerEvent {
    uint8_t record[40];
    float time;
};
static_assert(sizeof(PhrasePlayerEvent) == 44);

struct PhraseSlotEvents {
    float length = 0.0f;  // loop length in beats
    std::vector<PhrasePlayerEvent> events;
};

struct PhraseBank {
    static constexpr int32_t kSlots = 12;
    PhraseSlotEvents slot[kSlots];
};

// Converts a Standard MIDI file into phrase events (control side). Notes
// always; controllers and pitch bend when withControllers. An unreadable file
// gives an empty slot. The loop length is the whole number of bars that holds
// the last event (a last event on a bar line gets one more bar).
PhraseSlotEvents convertPhraseFile(const void* bytes, int32_t size, bool withControllers, float barLength);

// Bar length in beats from quarter notes per bar: halved while above 7,
// doubled while below 2; 4 for no usable value.
float phrasePlayerBarLength(double quarterNotesPerBar);

// Due offset of an event beats after the position at offset: whole samples,
// never before offset and bounded however far the event lies.
inline int32_t phraseDueOffset(int32_t offset, double beats, double samplesPerBeat) {
    // A millionth of a beat absorbs the rounding of float event times.
    const double samples = std::floor((static_cast<double>(beats) + 1.0e-6) * samplesPerBeat);
    return offset + static_cast<int32_t>(std::clamp(samples, 0.0, 1.0e9));
}

// The control side of both players: file bytes and names per slot, and the
// published slots.
class PhraseSlotStore {
public:
    static constexpr int32_t kNameBytes = 128;
    static constexpr int32_t kMaxNameLength = 125;

    // No bytes empty the slot; bytes that are no readable MIDI file are
    // refused (false) and leave the slot as it was.
    bool storePhrase(int32_t slot, const void* bytes, int32_t size, bool withControllers, float barLength);
    bool storeName(int32_t slot, const void* text, int32_t size);
    const void* phraseBytes(int32_t slot, int32_t* size) const;
    const void* name(int32_t slot, int32_t* size) const;

    PublishedRecord<PhraseBank> bank;

private:
    std::vector<uint8_t> bytes_[PhraseBank::kSlots];
    char names_[PhraseBank::kSlots][kNameBytes] = {};
};

// Where a phrase loop stands: the next event, the position in beats from the
// phrase start, and whether the next event begins a new loop pass.
struct PhraseCursor {
    int32_t next = 0;
    double position = 0.0;
    bool wrapped = false;

    // At the first event from position (wrapped into the loop, less a
    // thousandth of a beat); after the last event, at the first one of the
    // next pass. The slot has events and a positive length.
    void place(const PhraseSlotEvents& slot, double position);
    // Past the event due: after the last one, the first one of a new pass.
    void advance(int32_t count) {
        if (++next >= count) {
            next = 0;
            wrapped = true;
        }
    }
};

// The shared side of the modules that loop phrase slots (the two players and
// chord detection): public parameters marked on any thread and decoded on the
// audio thread, the tempo rates, the phrase file and name data ids, and the
// published bank the audio thread takes at the start of each block.
class PhraseSlotModule : public VyMidiPartArp {
public:
    struct Layout {
        int32_t parameterCount;
        int32_t publicParameterCount;
        int32_t firstPhraseId;  // twelve phrase files from here
        int32_t firstNameId;    // twelve names from here
        bool withControllers;   // phrases keep controllers and pitch bend
    };

    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    // The phrase files and names of the layout, 'Vypc' the chain entry.
    bool setData(int32_t id, const void* data, int32_t size) override;
    // The phrase file bytes and the names.
    const void* getData(int32_t id, int32_t* size) override;
    void idle() override;

protected:
    PhraseSlotModule(zpDSP_Parent* parent, zpStreamInfo* streamInfo, const Layout& layout, double samplesPerBeat);

    virtual void applyParameter(int32_t index, float v) = 0;
    // Everything stops (the transport stopped).
    virtual void stopPhrases() = 0;
    virtual void takeRates();
    // The rates of info (when usable and at least one sample per beat) and
    // the bar length.
    void takeRatesFrom(zpStreamInfo& info, bool usable);

    // Constructor: the parameter table, its defaults applied, the first bank.
    void setUpParameters(const ParameterInfo* table);
    // Drops pending requests and applies every public parameter again.
    void reapplyParameters();
    // Start of an audio block: the newest bank and the requested parameters.
    void takeBlockRequests();
    // The cursor's next event in slot (which has events) and its due offset
    // (swung) seen from offset. An event lying before the position (by more
    // than tolerance beats) or after the last one moves the cursor a loop
    // length back.
    const PhrasePlayerEvent& nextPhraseEvent(PhraseCursor& cursor, const PhraseSlotEvents& slot, int32_t offset,
                                             double tolerance, int32_t* due) const;

    PhraseSlotStore store_;
    midi::ParameterRequests requests_;
    std::atomic<float> barLengthMirror_{4.0f};

    // Audio thread.
    const PhraseBank* bank_ = nullptr;
    float swingDepth_ = 0.0f;
    float swingStep_ = 0.125f;
    double samplesPerBeat_;
    double beatsPerSample_;
    float barLength_ = 4.0f;

private:
    const Layout layout_;
};

// Beats per swing step for the swing mode rows (1/32, 1/16, 1/8, 1/4).
inline constexpr float kPhraseSwingSteps[4] = {0.125f, 0.25f, 0.5f, 1.0f};

class PhrasePlayer : public PhraseSlotModule {
public:
    static constexpr int32_t kParameterCount = 29;
    static constexpr int32_t kPublicParameterCount = 5;
    static constexpr int32_t kFirstPhraseId = 5;
    static constexpr int32_t kFirstNameId = 17;

    PhrasePlayer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void handleScheduledEvent(int32_t sampleOffset) override;

    // Audio thread.
    void stop();
    void startPhrase(double position);
    void scheduleNext(int32_t offset);

    bool playing() const { return playing_; }
    double position() const { return cursor_.position; }
    float barLength() const { return barLength_; }

private:
    void applyParameter(int32_t index, float v) override;
    void stopPhrases() override;
    const PhraseSlotEvents& currentSlot() const;
    // A phrase note-off for the note played for trigger key `trigger`.
    void endPhraseNote(uint8_t note, uint8_t velocity, int32_t trigger);

    // Audio thread.
    HeldNotes held_;
    HeldNotes active_;
    HeldNotes sounding_;
    int32_t triggerOf_[128] = {};
    bool playing_ = false;
    int32_t slot_ = 0;
    PhraseCursor cursor_;
    bool latch_ = false;
    bool polyphonic_ = true;
    uint8_t liveBend_[12] = {};
};

class DrumPlayer : public PhraseSlotModule {
public:
    static constexpr int32_t kParameterCount = 28;
    static constexpr int32_t kPublicParameterCount = 4;
    static constexpr int32_t kFirstPhraseId = 4;
    static constexpr int32_t kFirstNameId = 16;
    static constexpr int32_t kPads = 12;

    DrumPlayer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void handleScheduledEvent(int32_t sampleOffset) override;

    // Audio thread. stopPad(-1) stops every pad.
    void stopPad(int32_t pad);
    void releasePad(int32_t pad);
    void scheduleNext(int32_t offset, int32_t pad);

    bool padPlaying(int32_t pad) const { return pad >= 0 && pad < kPads && pads_[pad].playing; }
    int32_t baseKey() const { return baseKey_; }

private:
    struct PadState : PhraseCursor {
        bool playing = false;
    };

    void applyParameter(int32_t index, float v) override;
    void stopPhrases() override;

    // Audio thread.
    HeldNotes held_;
    HeldNotes padNotes_[kPads];
    PadState pads_[kPads];
    int32_t baseKey_ = 36;
    bool latch_ = true;
};

zpDSP* createPhrasePlayer(rux::Node* parent, zpStreamInfo* streamInfo);
zpDSP* createDrumPlayer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
