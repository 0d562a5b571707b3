#pragma once
// A MIDI processor that recognises the chord of the keys held on its input
// (root, one of 26 types, octave), shows its name as a display text, and
// turns it into output:
// - sequencer on: plays one of twelve phrases (MIDI files written on a C
//   chord), every note mapped onto the detected chord, looping, re-placed at
//   the same position whenever the chord changes;
// - sequencer off: one root note per chord change carrying the chord type,
//   delayed by a trigger window so that keys struck together count once.
// Held keys are consumed; other messages pass on at once.
//
// Threads: phrases and names arrive on the control side, which converts the
// file and publishes the slots as a new record; parameters are decoded on the
// audio thread; the display text is handed over through atomics.

#include <atomic>
#include <cstdint>

#include "engine/HeldNotes.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPartArp.h"
#include "modules/midi/players/PhrasePlayers.h"

namespace Rux::Vy {

class ChordDetection : public PhraseSlotModule {
public:
    static constexpr int32_t kParameterCount = 31;
    static constexpr int32_t kPublicParameterCount = 7;
    static constexpr int32_t kFirstPhraseId = 7;
    static constexpr int32_t kFirstNameId = 19;
    static constexpr int32_t kDataDisplay = 32;
    static constexpr int32_t kDisplayBytes = 16;
    // Byte of the engine note event that carries the chord type of a trigger note.
    static constexpr int32_t kChordTypeAt = 3;

    enum Row : int32_t {
        RowTriggerMode = 0,
        RowLatency = 1,
        RowSequencerOn = 2,
        RowCurPhrase = 3,
        RowLatch = 4,
        RowSwingDepth = 5,
        RowSwingMode = 6,
    };

    ChordDetection(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    // 32: the display text (16 bytes); other ids answer nothing (the phrase
    // files and names are not read back).
    const void* getData(int32_t id, int32_t* size) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void handleScheduledEvent(int32_t sampleOffset) override;

    // Audio thread.
    void detectChord();
    void makeChordText();
    void trigger();
    void releaseTrigger();
    void resync(double position, bool keepNoteOffs);
    void scheduleNextPhraseEvent(int32_t offset);
    void stop();
    // A phrase key mapped from C onto the chord (the last detected one while
    // no chord is held).
    int32_t mapPhraseKey(int32_t key) const;

    int32_t chordType() const { return chordType_; }
    int32_t chordRoot() const { return root_; }
    int32_t chordOctave() const { return octave_; }
    bool playing() const { return playing_; }
    int32_t triggerWindow() const { return window_; }

private:
    void applyParameter(int32_t index, float v) override;
    void stopPhrases() override;
    // The player's rates, and the sample rate for the trigger window.
    void takeRates() override;
    const PhraseSlotEvents& currentSlot() const { return bank_->slot[slot_]; }

    std::atomic<uint64_t> displayWords_[2];
    char displayOut_[kDisplayBytes] = {};

    // Audio thread.
    HeldNotes held_;
    int32_t chordType_ = -1;
    int32_t root_ = -1;
    int32_t octave_ = 0;
    int32_t mapType_ = 0;  // the last detected chord, for mapping
    int32_t mapRoot_ = 0;
    char display_[kDisplayBytes] = {};
    int32_t highestVelocity_ = 0;
    int32_t lastTrigger_ = -1;
    int32_t window_ = 0;
    int64_t counted_ = 0;
    bool noteOffMode_ = false;
    bool sequencerOn_ = true;
    bool latch_ = false;
    bool playing_ = false;
    int32_t slot_ = 0;
    PhraseCursor cursor_;
    double sampleRate_ = 44100.0;
    uint8_t bendBytes_[2] = {12, 12};
};

zpDSP* createChordDetection(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
