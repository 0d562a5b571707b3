#pragma once
// The harmonic core of the chord sequencer: it turns the keys the player
// holds into a chord (root and type) by one of three modes, names it, voices
// it for the selected layout with automatic inversion and octave choice,
// fills the chord pool the phrase plays from and applies the held-note policy
// when the chord changes under running notes.
//
// Plain data in, events and pool out: the owner passes the held keys and its
// settings, sends the note events this part returns and drops its own queued
// events. Nothing here allocates, locks or logs; every table is static or
// built in the constructor, so all of it runs on the audio thread.

#include <cstdint>

#include "modules/midi/chords/ChordTables.h"
#include "platform/Random.h"

namespace Rux::Vy {

inline constexpr int32_t kChordVoiceSlots = 10;
inline constexpr int32_t kChordLayoutCount = 8;   // Wide, Piano, Guitar, Strings, Brass, 3-Note, 2-Note, Octaves
inline constexpr int32_t kChordInversionCount = 3;
inline constexpr int32_t kChordScaleCount = 2;    // Major, Minor
inline constexpr int32_t kChordCombinationCount = 16;  // Add9 + 4 x Add76
inline constexpr int32_t kLowestChordKey = 48;    // keys 36..47 select phrases

enum class ChordMode : int32_t { Detect = 0, Create = 1, DetectCorrect = 2 };
enum class HeldNotePolicy : int32_t { Kept = 0, Choked = 1, Retuned = 2 };

// Create mode: per scale and degree (pitch class above the key root), the
// chord type for each combination Add9 + 4 x Add76 (each Never..Many).
extern const uint8_t kDiatonicChordTable[kChordScaleCount][12][kChordCombinationCount];

// Per scale and degree: 0 inside the scale, else the shift that moves the
// degree into it.
extern const int8_t kScaleShiftTable[kChordScaleCount][12];

// The ten voice slots of a layout, type and inversion: v >= 1 is a note for
// root C, 0 an empty slot, -1 ends the list (the slots after it hold 0). An
// inversion whose first slot is -1 does not exist. Out-of-range arguments
// answer a row that does not exist.
const int32_t* chordVoicingRow(int32_t layout, int32_t type, int32_t inversion);

// The cost of replacing type `replacedType` on a degree by `type` moved by
// `shift` semitones; 1,000,000 when a note of the candidate leaves the scale.
int32_t chordFitCost(int32_t degree, int32_t type, int32_t shift, int32_t replacedType, int32_t scale);

struct ChordCorrection {
    uint8_t degree = 0;
    uint8_t type = 0;
};

// Per scale, degree and type, the nearest chord that lies in the scale.
class ScaleCorrectionTable {
public:
    ScaleCorrectionTable();
    ChordCorrection at(int32_t scale, int32_t degree, int32_t type) const;

private:
    ChordCorrection entries_[kChordScaleCount][12][kChordTypeCount];
};

// Up to ten chord notes, kept in arrival order and sorted by ascending note
// (sorted position 0 is the bass). A purge marks every entry released; the
// released entries leave at the next insertion. The player reads the two
// lists directly.
class ChordPool {
public:
    static constexpr int32_t kCapacity = kChordVoiceSlots;

    struct Entry {
        uint8_t note = 0;
        uint8_t velocity = 0;
        bool alive = false;
    };

    // Inserts a note at its sorted place (a pending purge runs first). An
    // equal note, or a note when the pool is full, is not inserted (false).
    bool insert(int32_t note, int32_t velocity);
    void purge();
    void clear();

    Entry sorted[kCapacity];
    Entry arrival[kCapacity];
    int32_t count = 0;
    bool purgePending = false;

private:
    void removeReleased();
};

// One event for the owner to send: an engine note-on (0x10, due at once,
// group 0), a raw note-off (0x80) or an engine retune (0x20 with a float
// semitone change).
struct ChordNoteEvent {
    uint8_t status = 0;
    uint8_t note = 0;
    uint8_t velocity = 0;
    float semitones = 0.0f;

    // Writes the event's bytes (32 for a note-on, 8 for a retune, 3 for a
    // note-off; `out` holds at least 32) and returns their number.
    int32_t write(uint8_t* out) const;
};

struct ChordEventList {
    int32_t count = 0;
    ChordNoteEvent events[kChordVoiceSlots];

    void clear() { count = 0; }
    void add(const ChordNoteEvent& e) {
        if (count < kChordVoiceSlots) events[count++] = e;
    }
};

// The owner's parameters as this part reads them (list indices).
struct ChordSettings {
    ChordMode mode = ChordMode::Detect;
    int32_t scale = 1;            // 0 Major, 1 Minor
    int32_t keyRoot = 0;          // pitch class of the key
    int32_t combination = 0;      // Add9 + 4 x Add76
    int32_t layout = 0;
    int32_t lowestBassKey = 29;   // F1
    bool autoInversion = true;
    HeldNotePolicy policy = HeldNotePolicy::Choked;
};

class ChordRecognition {
public:
    static constexpr int32_t kNameBytes = 16;
    static constexpr int32_t kGestureSamples = 5000;   // a pause this long starts a new gesture
    static constexpr int32_t kSpreadCap = 1200;        // recorded spreads are capped here
    static constexpr int32_t kReferenceHoldSamples = 5000;
    static constexpr int32_t kReferenceForgetSamples = 70000;
    static constexpr int32_t kNoKey = -1;

    ChordSettings settings;

    // The chord and its voices. The owner's player reads them and marks the
    // sounding slots directly (audio thread).
    int32_t root = 0;                         // pitch class
    int32_t type = 0;                         // 0..25
    int32_t voices[kChordVoiceSlots] = {};    // voice notes of the current chord, 0 empty
    int32_t sounding[kChordVoiceSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // note last played per slot
    int32_t reference[kChordVoiceSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    ChordPool pool;
    int32_t lastChordKey = kNoKey;            // Create's remembered key
    int32_t referenceForgetTimer = -1;        // samples since the last release, -1 off
    int32_t lastSpread = 0;                   // samples from the start of the gesture to its last note-on

    // --- Recognition (keys as held, in the order they were pressed) ---

    // Detect and Detect/Correct: the chord of the held chord keys.
    void detectChord(const uint8_t* keys, int32_t count);
    // Create: the diatonic chord of the last held key (or of the remembered
    // chord key when reusing).
    void createChord(const uint8_t* keys, int32_t count, bool reuseLastKey);
    // A note-on: Create builds, the other modes detect.
    void recognise(const uint8_t* keys, int32_t count);
    // After a parameter change: Create reuses the last chord key,
    // Detect/Correct detects again, plain Detect keeps the chord.
    void recogniseAgain(const uint8_t* keys, int32_t count);
    // Maps the current chord into the scale (the table applies whatever the mode).
    void correctChord();
    // A stop forgets Create's chord key.
    void forgetChordKey() { lastChordKey = kNoKey; }

    void setChord(int32_t newRoot, int32_t newType);
    const ScaleCorrectionTable& correctionTable() const { return correction_; }

    // Root name and type suffix, zero-padded to 16 bytes; returns the length.
    int32_t writeChordName(char* out) const;

    // --- Voicing ---

    // Releases the previous chord (see releaseChord), restarts the reference
    // hold timer, empties the pool and voices the current chord: one note-on
    // per filled slot, also inserted into the pool. `humanize` is the
    // velocity humanize amount h (0..1).
    void voiceChord(int32_t inputVelocity, float humanize, rux::platform::Random& random, bool playing,
                    ChordEventList& noteOffs, ChordEventList& noteOns);
    // Purges the pool and empties the voice slots; while the sequence is not
    // playing each held slot gives a note-off.
    void releaseChord(bool playing, ChordEventList& noteOffs);
    // How far a voicing at this octave shift and inversion moves from the
    // reference voicing (1,000 when it does not exist or its bass is too low).
    float voicingCost(int32_t shift, int32_t inversion) const;

    int32_t octaveShift() const { return shift_; }
    int32_t inversion() const { return inversion_; }

    // --- Sounding voices and the held-note policy ---

    // A phrase played `note` (untransposed): the slots holding it sound.
    void markSounding(int32_t note);
    // `note` was released: no slot sounds it any more.
    void unmarkSounding(int32_t note);
    void clearSounding();
    // The policy's events for every sounding slot whose new voice differs:
    // Choked a note-off, Retuned a retune by the difference (a note-off when
    // the new chord leaves the slot empty), Kept nothing. `transpose` is added
    // to the sounding notes.
    void handleChangedVoices(int32_t transpose, ChordEventList& out);

    // --- Reference voicing and gesture timing ---

    // The last key was released or the sequence stopped.
    void startForgetTimer() { referenceForgetTimer = 0; }
    // Advances the gesture counter and the reference timers by a block.
    void advance(int32_t frames);
    bool hasReference() const { return hasReference_; }
    void setReference(const int32_t* notes);  // ten notes; null forgets it
    int32_t referenceHoldTimer() const { return holdTimer_; }

    // At the end of every handled note-on.
    void updateGestureStats();
    int32_t spreadMaximum() const { return spreadMax_; }
    int32_t spreadAverage() const { return spreadAverage_; }
    // The delays of the held-note policy, in samples (0 in Create mode).
    int32_t chordChangeDelay() const;
    int32_t firstChordDelay() const;

private:
    int32_t layoutIndex() const;
    int32_t scaleIndex() const;

    ScaleCorrectionTable correction_;

    int32_t createRoot_ = 0;
    int32_t createType_ = 0;
    bool hasReference_ = false;
    int32_t holdTimer_ = -1;
    int32_t shift_ = 0;
    int32_t inversion_ = 0;

    int32_t spreadCounter_ = kGestureSamples + 1;  // no gesture running yet
    int32_t gestureNoteOns_ = 0;
    int32_t spreadRing_[3] = {0, 0, 0};
    int32_t spreadWrite_ = 0;
    int32_t spreadMax_ = 0;
    int32_t spreadAverage_ = 0;
};

} // namespace Rux::Vy
