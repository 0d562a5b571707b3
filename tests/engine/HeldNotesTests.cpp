/*
 * Exercises the engine's note bookkeeping through its public calls and fields. HeldNotes keeps
 * each pressed key once, in press order, with a counter of changes. CurrentOrLastTriad takes the
 * same add, remove and clear calls, names the chord being played, and keeps that name after
 * release. MonoNoteStack decides which key sounds under four priority modes. randomHalfNormal
 * draws bounded values from a seeded generator.
 */
#include "engine/HeldNotes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Rux::Vy;

namespace {

// MIDI key numbers with C4 = 60; their pitch classes form the triads below.
constexpr int A3 = 57, C4 = 60, Eb4 = 63, E4 = 64, G4 = 67, Bb4 = 70, B4 = 71, D5 = 74;

// Copies only the first count keys, the live part of the array, in stored order.
std::vector<int> heldKeys(const HeldNotes& notes) { return std::vector<int>(notes.keys, notes.keys + notes.count); }

// The buffer is zeroed and one longer than kNameLength, so the result is terminated whatever
// length getTriad writes.
std::string triadName(const CurrentOrLastTriad& triad) {
    char name[CurrentOrLastTriad::kNameLength + 1] = {};
    triad.getTriad(name);
    return name;
}

} // namespace

TEST(HeldNotes, KeepsEachKeyOnceInPressOrderAndCountsChanges) {
    HeldNotes notes;
    EXPECT_EQ(notes.count, 0);
    EXPECT_EQ(notes.changeCounter, 0);
    notes.addNote(64);
    notes.addNote(60);
    notes.addNote(64);  // already held: no change
    notes.addNote(67);
    EXPECT_EQ(heldKeys(notes), (std::vector<int>{64, 60, 67}));
    // Only real changes count: the three new keys give 3, and the repeated 64 adds nothing.
    EXPECT_EQ(notes.changeCounter, 3);

    EXPECT_EQ(notes.removeNote(60), 1);
    EXPECT_EQ(heldKeys(notes), (std::vector<int>{64, 67}));
    // removeNote answers the remaining count; the absent key leaves the counter at 4.
    EXPECT_EQ(notes.removeNote(61), 2);  // not held: answers count, no change
    EXPECT_EQ(notes.changeCounter, 4);

    notes.clear();
    EXPECT_EQ(notes.count, 0);
    EXPECT_EQ(notes.changeCounter, 5);
    // clear bumps the counter even when nothing is held: 5 becomes 6.
    notes.clear();
    EXPECT_EQ(notes.changeCounter, 6);
}

TEST(HeldNotes, KeysAreBytesAndTheSetNeverOverflows) {
    HeldNotes notes;
    // Keys are kept as bytes, so 316 and 60 are the same key and count stays 1.
    notes.addNote(60 + 256);  // the same byte as 60
    notes.addNote(60);
    EXPECT_EQ(notes.count, 1);
    for (int key = 0; key < 256; ++key) notes.addNote(key);
    // The existing 60 plus keys 0..127 other than 60 fill all 128 places. Keys 128 to 255 are
    // refused rather than overflowing.
    EXPECT_EQ(notes.count, HeldNotes::kCapacity);
    EXPECT_EQ(notes.keys[0], 60);
    EXPECT_EQ(notes.keys[HeldNotes::kCapacity - 1], 127);  // 0..127 minus 60, then stop
    // Key 200 never got in, so removing it answers the full count.
    EXPECT_EQ(notes.removeNote(200), HeldNotes::kCapacity);
}

TEST(CurrentOrLastTriad, RecognisesChordsAsTheyArePlayed) {
    enum Op { Add, Remove, Clear };
    struct Step {
        Op op;
        int key;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* name;
        int index;
        int type;
    };
    // Each case lists the expected name, its index into kTriadNames and chordType. When only one
    // key is held, nothing is recognised, so the result is entry 0 with type 0.
    const Case cases[] = {
        {"C E G", {{Add, C4}, {Add, E4}, {Add, G4}}, "C-Maj", 9, 3},  // the third names it; the triad is the same group
        {"C G E", {{Add, C4}, {Add, G4}, {Add, E4}}, "C-Maj", 9, 5},
        {"C G E + B: major seventh on the same root is not new", {{Add, C4}, {Add, G4}, {Add, E4}, {Add, B4}}, "C-Maj", 9, 5},
        {"A E C", {{Add, A3}, {Add, E4}, {Add, C4}}, "A-min", 1, 6},
        {"fifth, no third heard", {{Add, C4}, {Add, G4}}, "C-Maj", 9, 2},
        {"fifth after an Eb", {{Add, Eb4}, {Remove, Eb4}, {Add, C4}, {Add, G4}}, "C-min", 10, 2},
        {"release keeps the chord", {{Add, C4}, {Add, G4}, {Add, E4}, {Clear, 0}}, "C-Maj", 9, 5},
        {"a subset of the last chord is not new", {{Add, C4}, {Add, G4}, {Add, E4}, {Clear, 0}, {Add, E4}, {Add, G4}}, "C-Maj", 9, 5},
        {"the same minor third alone", {{Add, E4}, {Add, G4}}, "E-min", 22, 4},
        {"five classes thin out to G sus4", {{Add, C4}, {Add, E4}, {Add, G4}, {Add, Bb4}, {Add, D5}}, "G-sus4", 32, 7},
        {"C7 on the same root counts", {{Add, C4}, {Add, E4}, {Add, G4}, {Add, Bb4}}, "C-Maj", 9, 9},
        {"single keys name nothing", {{Add, D5}}, "A-Maj", 0, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh object, so no chord carries over from the previous case.
        CurrentOrLastTriad triad;
        for (const Step& step : c.steps) {
            if (step.op == Add) triad.addNote(step.key);
            else if (step.op == Remove) triad.removeNote(step.key);
            else triad.clear();
        }
        EXPECT_EQ(triadName(triad), c.name) << c.what;
        // With a null buffer getTriad writes nothing and still returns the index.
        EXPECT_EQ(triad.getTriad(nullptr), c.index) << c.what;
        EXPECT_EQ(triad.chordType, c.type) << c.what;
    }
}

TEST(CurrentOrLastTriad, SevenClassesClearTypeAndRootButKeepTheName) {
    CurrentOrLastTriad triad;
    for (int key : {C4, G4, E4}) triad.addNote(key);
    ASSERT_EQ(triadName(triad), "C-Maj");
    // With seven pitch classes no triad fits: chordType and root go to 0, but triadIndex 9 and its
    // name stay.
    for (int key : {61, 62, 66, 69}) triad.addNote(key);  // seven pitch classes
    EXPECT_EQ(triad.chordType, 0);
    EXPECT_EQ(triad.root, 0);
    EXPECT_EQ(triad.triadIndex, 9);
    EXPECT_EQ(triadName(triad), "C-Maj");
}

TEST(CurrentOrLastTriad, PresenceDecaysWhileAClassIsAbsent) {
    CurrentOrLastTriad triad;
    triad.addNote(Eb4);
    // presence is indexed by pitch class counted from A, so C is 3 and Eb is 6.
    EXPECT_FLOAT_EQ(triad.presence[6], 1.0f);
    triad.removeNote(Eb4);
    triad.addNote(C4);
    // Eb decays by 0.99 in each recognition run where it is absent. The remove and the add of C
    // are two runs, giving 0.99 squared.
    EXPECT_FLOAT_EQ(triad.presence[6], 0.99f * 0.99f);
    EXPECT_FLOAT_EQ(triad.presence[3], 1.0f);
    triad.addNote(C4);  // already held: no recognition run
    EXPECT_FLOAT_EQ(triad.presence[6], 0.99f * 0.99f);
}

TEST(CurrentOrLastTriad, NameTableRunsFromAMajToAbSus4) {
    EXPECT_STREQ(CurrentOrLastTriad::kTriadNames[0], "A-Maj");
    EXPECT_STREQ(CurrentOrLastTriad::kTriadNames[9], "C-Maj");
    EXPECT_STREQ(CurrentOrLastTriad::kTriadNames[35], "Ab-sus4");
    // sizeof pins HeldNotes to a pointer-sized member, 8 bytes and the 128 key bytes, so any added
    // field fails here.
    EXPECT_EQ(sizeof(HeldNotes), sizeof(void*) + 8 + 128);
}

namespace {

// A mono stack entry: a 16-byte event (byte 1 the key) and 16 bytes of the caller's data.
MonoNoteStack::Entry note(int key, uint8_t tag = 0) {
    // Zero-initialised, so bytes left unset compare as 0. Byte 31 carries a tag that shows the
    // caller's data is kept.
    MonoNoteStack::Entry entry{};
    entry.bytes[0] = 0x10;
    entry.bytes[1] = static_cast<uint8_t>(key);
    entry.bytes[2] = 100;
    entry.bytes[31] = tag;
    return entry;
}

bool on(MonoNoteStack& stack, int key, uint8_t tag = 0) {
    const MonoNoteStack::Entry entry = note(key, tag);
    // Passes the whole 32-byte entry as the event, caller's bytes included.
    return stack.noteOn(&entry, sizeof(entry));
}

int off(MonoNoteStack& stack, int key) {
    const MonoNoteStack::Entry* entry = stack.noteOff(key);
    // Answers -1 when noteOff returns null, meaning nothing is left to sound.
    return entry ? entry->key() : -1;
}

} // namespace

TEST(MonoNoteStack, PriorityModesDecideWhatSounds) {
    struct Case {
        int priority;
        std::vector<bool> soundsOnPress;  // pressing 64, 60, 67 in that order
        std::vector<int> afterRelease;    // releasing 67, then 64, then 60
    };
    // Under kLowest, 60 sounds because it is below 64, while 67 does not. After 67 is released,
    // the lowest held key is still 60. Under kFirst only 64 sounds until it is released, and then
    // 60 takes over.
    const Case cases[] = {
        {MonoNoteStack::kLast, {true, true, true}, {60, 60, -1}},
        {MonoNoteStack::kFirst, {true, false, false}, {64, 60, -1}},
        {MonoNoteStack::kLowest, {true, true, false}, {60, 60, -1}},
        {MonoNoteStack::kHighest, {true, false, true}, {64, 60, -1}},
    };
    for (const Case& c : cases) {
        MonoNoteStack stack;
        stack.priority = c.priority;
        std::vector<bool> sounds;
        for (int key : {64, 60, 67}) sounds.push_back(on(stack, key));
        EXPECT_EQ(sounds, c.soundsOnPress) << c.priority;
        std::vector<int> after;
        for (int key : {67, 64, 60}) after.push_back(off(stack, key));
        EXPECT_EQ(after, c.afterRelease) << c.priority;
        EXPECT_EQ(stack.count, 0);
    }

    MonoNoteStack lowest;
    lowest.priority = MonoNoteStack::kLowest;
    EXPECT_TRUE(on(lowest, 60));
    EXPECT_FALSE(on(lowest, 64));
    // Releasing the sounding lowest key hands over to the next lowest held key, 64.
    EXPECT_EQ(off(lowest, 60), 64);
}

TEST(MonoNoteStack, KeepsSixteenNotesAndTheCallersBytes) {
    MonoNoteStack stack;
    // Seventeen presses into sixteen places drop the oldest. Tag i means that the newest slot
    // holds tag 16 with key 56.
    for (int i = 0; i < 17; ++i) on(stack, 40 + i, static_cast<uint8_t>(i));
    EXPECT_EQ(stack.count, MonoNoteStack::kCapacity);
    EXPECT_EQ(stack.entries[0].key(), 41);  // the oldest (40) was dropped
    EXPECT_EQ(stack.entries[15].key(), 56);
    EXPECT_EQ(stack.entries[15].bytes[31], 16);

    // Pressing a held key again moves it to the newest place.
    on(stack, 45, 99);
    EXPECT_EQ(stack.count, MonoNoteStack::kCapacity);
    EXPECT_EQ(stack.entries[15].key(), 45);
    EXPECT_EQ(stack.entries[15].bytes[31], 99);
    // Keys 41..56 sat in slots 0..15. When 45 leaves slot 4 for the end, the keys after it shift
    // down, so slot 4 now holds 46.
    EXPECT_EQ(stack.entries[4].key(), 46);

    // Releasing a key that is not held still answers the sounding note.
    EXPECT_EQ(off(stack, 20), 45);
    EXPECT_EQ(stack.count, MonoNoteStack::kCapacity);

    // A short event fills only what it has; shorter than the key byte is ignored.
    const uint8_t threeBytes[3] = {0x90, 30, 1};
    MonoNoteStack fresh;
    EXPECT_TRUE(fresh.noteOn(threeBytes, 3));
    EXPECT_EQ(fresh.entries[0].key(), 30);
    // Bytes beyond the three given stay zero.
    EXPECT_EQ(fresh.entries[0].bytes[3], 0);
    // One byte does not reach the key byte, so the event is refused and count stays 1.
    EXPECT_FALSE(fresh.noteOn(threeBytes, 1));
    EXPECT_EQ(fresh.count, 1);
}

TEST(RandomHalfNormal, StaysInRangeWithTheExpectedSpread) {
    // Two generators with the same seed must give identical draws, checked one by one.
    rux::platform::Random first(7), second(7);
    double sum = 0.0;
    int aboveHalf = 0;
    constexpr int kDraws = 20000;
    for (int i = 0; i < kDraws; ++i) {
        const float value = randomHalfNormal(first);
        ASSERT_GE(value, 0.0f);
        ASSERT_LE(value, 1.0f);
        EXPECT_EQ(value, randomHalfNormal(second));
        sum += value;
        if (value > 0.5f) ++aboveHalf;
    }
    // |N(0, 0.6)| with the 9.6% beyond 1 redrawn uniformly: mean 0.407, 35.7% above 0.5.
    EXPECT_NEAR(sum / kDraws, 0.407, 0.015);
    EXPECT_NEAR(static_cast<double>(aboveHalf) / kDraws, 0.357, 0.015);
}
