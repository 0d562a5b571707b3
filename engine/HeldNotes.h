#pragma once
// Small note-tracking parts shared by the patch and by instrument, effect and
// MIDI modules: the set of held keys, a held-key set that recognises the chord
// being played, the held-note stack of the mono modes and the half-normal
// random draw of the sequencers' randomizers. None of them allocates; all may
// be used on the audio thread.

#include "platform/Random.h"

#include <cstdint>

namespace Rux::Vy {

// The keys currently held, in the order they were pressed. Keys are compared
// as bytes; each is held at most once. Other parts read count, changeCounter
// and keys directly.
class HeldNotes {
public:
    static constexpr int kCapacity = 128;

    HeldNotes() = default;
    ~HeldNotes() { count = 0; }  // not virtual: never deleted through a base pointer

    // Appends a key that is not held yet (ignored while all 128 places are taken).
    virtual void addNote(int key);
    // Removes a held key (later keys move down). Returns the position where it
    // was found, or count when it was not held.
    virtual int removeNote(int key);
    // Forgets every key.
    virtual void clear();

    int32_t count = 0;
    int32_t changeCounter = 0;  // counts every change of the set
    uint8_t keys[kCapacity] = {};

protected:
    int findKey(uint8_t key) const;
};

// A held-key set that recognises the chord being played after every change
// and keeps the last accepted one when the keys are released. Pitch classes
// count from A: class of key k = (k + 3) mod 12.
class CurrentOrLastTriad : public HeldNotes {
public:
    // Chord types.
    enum ChordType : int32_t {
        kNone = 0,
        kSingle = 1,
        kFifth = 2,
        kMajorThird = 3,
        kMinorThird = 4,
        kMajorTriad = 5,
        kMinorTriad = 6,
        kSus4 = 7,
        kMinorSeventh = 8,
        kDominantSeventh = 9,
        kMajorSeventh = 10,
    };

    static constexpr int kTriadCount = 36;
    static constexpr int kNameLength = 16;
    // "A-Maj", "A-min", "A-sus4", "Bb-Maj", ... "Ab-sus4": index = root x 3 + quality
    // (0 major, 1 minor, 2 sus4).
    static const char kTriadNames[kTriadCount][kNameLength];

    void addNote(int key) override;
    int removeNote(int key) override;
    void clear() override;

    // Copies the name of the current triad (16 bytes) when name is not null;
    // returns the triad index.
    int getTriad(char* name) const;

    int32_t chordType = kNone;
    int32_t root = 0;        // pitch class, A = 0
    int32_t triadIndex = 0;  // 0..35
    float presence[12] = {};  // 1 while held, decaying by 0.99 per recognition otherwise
    uint8_t lastSet[12] = {};  // pitch classes of the last accepted chord

private:
    void recognise();
};

// The held notes of a monophonic line and the note that should sound under the
// priority mode. An entry is a 16-byte MIDI event (byte 1 the key) followed by
// 16 bytes of the caller's data.
class MonoNoteStack {
public:
    enum Priority : int32_t { kLast = 0, kFirst = 1, kLowest = 2, kHighest = 3 };
    static constexpr int kCapacity = 16;
    static constexpr int kEntryBytes = 32;

    struct Entry {
        uint8_t bytes[kEntryBytes];
        int key() const { return bytes[1]; }
    };

    // Removes the first entry with the event's key, drops the oldest when 16
    // are held, and appends the event: the first min(size, 32) bytes at event
    // (the rest of the entry zeroed). Returns whether the new note should sound
    // under the priority mode. An event shorter than 2 bytes is ignored (false).
    bool noteOn(const void* event, int32_t size);
    // Removes the first entry with the key. Returns the entry that should sound
    // now, or null when none is held. The pointer stays valid until the next change.
    const Entry* noteOff(int key);

    int32_t priority = kLast;
    Entry entries[kCapacity] = {};  // oldest first
    int32_t count = 0;              // modules may clear it to forget every held note

private:
    void removeAt(int index);
};

// A half-normal random value in [0, 1] (standard deviation 0.6); values above
// 1 are replaced by a uniform one. Draws from the owner's generator.
float randomHalfNormal(rux::platform::Random& random);

} // namespace Rux::Vy
