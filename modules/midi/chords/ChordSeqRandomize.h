#pragma once
// The chord sequencer's phrase generator, behind the pattern model's
// randomize: it sorts the phrase's steps into five groups by strum type,
// generates seven lanes of new steps with random rhythms, lets three lanes
// borrow from the other three, blends each group with its lane according to
// the randomize level and writes the groups back as the phrase. Runs on the
// editor's thread; its lists are fixed scratch, nothing is allocated.

#include <cstdint>

#include "modules/midi/chords/ChordPhraseData.h"
#include "platform/Random.h"

namespace Rux::Vy {

// The five kinds of play command the editor shows (its strum-type codes).
enum class StrumType : int32_t {
    Other = -1,
    Bass = 0,
    LowArpeggio = 1,
    HighArpeggio = 2,
    UpperStrum = 3,
    FullStrum = 4,
};

// The strum-type code of a play command (-1 for commands from 23 on).
int32_t strumCodeOfCommand(int32_t command);
// The play command written for a strum-type code (8 for codes outside 0..4).
uint8_t commandOfStrumCode(int32_t code);

class ChordSeqRandomize {
public:
    static constexpr int32_t kListCapacity = 150;
    static constexpr int32_t kGroupCount = 5;
    static constexpr int32_t kLaneCount = 7;

    struct Note {
        float start = 0.0f;
        float length = 0.0f;
        int32_t command = 0;
        int32_t velocity = 0;
        int32_t variant = 0;
        int32_t flags = 0;
    };
    static_assert(sizeof(Note) == 24);

    // A count and up to 150 notes; adds beyond the capacity are dropped.
    struct NoteList {
        int32_t count = 0;
        Note notes[kListCapacity];

        bool add(const Note& n) {
            if (count >= kListCapacity) return false;
            notes[count++] = n;
            return true;
        }
        void removeAt(int32_t i);
    };

    ChordSeqRandomize();
    virtual ~ChordSeqRandomize();
    ChordSeqRandomize(const ChordSeqRandomize&) = delete;
    ChordSeqRandomize& operator=(const ChordSeqRandomize&) = delete;

    // The depth row's value: the depth itself and the level class 0.1
    // (below 0.33), 0.5 (below 0.66) or 1.0.
    void setDepth(float value);
    void setSwitches(bool phrase, bool levelVariation, bool typeVariation);

    float level() const { return level_; }
    float depth() const { return depth_; }
    bool phraseSwitch() const { return phrase_; }
    bool levelVariation() const { return levelVariation_; }
    bool typeVariation() const { return typeVariation_; }

    // Regenerates the phrase in place (its loop is kept). The phrase never
    // ends up with more than 512 entries.
    void generate(ChordPhrase& phrase);

    // The content of one randomize: generate when the phrase switch is on,
    // then vary velocities and strum variants as switched.
    void randomizePhrase(ChordPhrase& phrase);

    // The generator (tests seed it).
    rux::platform::Random& random() { return random_; }

    // Scratch of the last generation (tests read it).
    const NoteList& group(int32_t k) const { return groups_[k]; }
    const NoteList& lane(int32_t k) const { return lanes_[k]; }
    float loopRangeStart() const { return loopRange_[0]; }
    float loopRangeEnd() const { return loopRange_[1]; }

    static void borrowNotes(NoteList& lane, const NoteList& donor, rux::platform::Random& random);
    static void removeDuplicateNotes(NoteList& list);
    static void mixNotes(NoteList& group, const NoteList& lane, float x, rux::platform::Random& random);

private:
    int draw() { return random_.next(); }
    float draw01() { return static_cast<float>(random_.next()) / 32767.0f; }
    void varyEntries(ChordPhrase& phrase);

    float level_ = 0.1f;
    float depth_ = 0.5f;
    bool phrase_ = true;
    bool levelVariation_ = false;
    bool typeVariation_ = false;
    float loopRange_[2] = {0.0f, 4.0f};
    NoteList groups_[kGroupCount];
    NoteList lanes_[kLaneCount];
    rux::platform::Random random_;
};

} // namespace Rux::Vy
