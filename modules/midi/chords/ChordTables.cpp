/*
 * Holds the data behind the chord declarations and the one routine that reads it. Every table is
 * indexed by chord type in one order, 0 to 25, so the intervals, shapes, detection suffix and
 * note-map row at one index all belong to the same type, and a new type has to go in at the same
 * index in each table. matchChordShape walks the shape table in type order against a mask of held
 * pitch classes and turns the winning shape's root offset into a root pitch class.
 */
#include "modules/midi/chords/ChordTables.h"

namespace Rux::Vy {

// Intervals ascend in semitones from the root; only the first intervalCount of the five slots are
// set and the rest are zero-filled.
const ChordTypeInfo kChordTypeTable[kChordTypeCount] = {
    {"", 3, {0, 4, 7}},
    {"min", 3, {0, 3, 7}},
    {"7", 4, {0, 4, 7, 10}},
    {"min7", 4, {0, 3, 7, 10}},
    {"6", 4, {0, 4, 7, 9}},
    {"min6", 4, {0, 3, 7, 9}},
    {"maj7", 4, {0, 4, 7, 11}},
    {"min(maj7)", 4, {0, 3, 7, 11}},
    {"aug", 3, {0, 4, 8}},
    {"aug7", 4, {0, 4, 8, 10}},
    {"(b5)", 3, {0, 4, 6}},
    {"min7b5", 4, {0, 3, 6, 10}},
    {"maj7b5", 4, {0, 4, 6, 11}},
    {"dim", 3, {0, 3, 6}},
    {"dim7", 4, {0, 3, 6, 9}},
    {"sus4", 3, {0, 5, 7}},
    {"7sus4", 4, {0, 5, 7, 10}},
    {"sus2", 3, {0, 2, 7}},
    {"9", 5, {0, 2, 4, 7, 10}},
    {"min9", 5, {0, 2, 3, 7, 10}},
    {"(add9)", 4, {0, 2, 4, 7}},
    {"min(add9)", 4, {0, 2, 3, 7}},
    {"6/9", 5, {0, 2, 4, 7, 9}},
    {"min6/9", 5, {0, 2, 3, 7, 9}},
    {"maj9", 5, {0, 2, 4, 7, 11}},
    {"7(b9)", 5, {0, 1, 4, 7, 10}},
};

// Every shape is the type's pitch-class set seen from one of its tones as the
// lowest pitch class, with the offset from that tone up to the root.
#define RUX_SHAPE3(a, b, c, r) {3, {a, b, c, 0, 0}, r}
#define RUX_SHAPE4(a, b, c, d, r) {4, {a, b, c, d, 0}, r}
#define RUX_SHAPE5(a, b, c, d, e, r) {5, {a, b, c, d, e}, r}
// Pads the rows of three- and four-note types to five slots; its member count of 0 makes
// matchChordShape skip it.
#define RUX_NO_SHAPE {0, {0, 0, 0, 0, 0}, 0}

// In each row the first shape is root position (offset 0) and the others start from the chord's
// other tones. Symmetric chords repeat one member set with different offsets: the four dim7 shapes
// all hold 0, 3, 6, 9, so only the bass decides which tone is named the root.
const ChordShape kChordShapeTable[kChordTypeCount][kMaxChordShapes] = {
    {RUX_SHAPE3(0, 4, 7, 0), RUX_SHAPE3(0, 3, 8, 8), RUX_SHAPE3(0, 5, 9, 5), RUX_NO_SHAPE, RUX_NO_SHAPE},
    {RUX_SHAPE3(0, 3, 7, 0), RUX_SHAPE3(0, 4, 9, 9), RUX_SHAPE3(0, 5, 8, 5), RUX_NO_SHAPE, RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 4, 7, 10, 0), RUX_SHAPE4(0, 3, 6, 8, 8), RUX_SHAPE4(0, 3, 5, 9, 5), RUX_SHAPE4(0, 2, 6, 9, 2),
     RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 3, 7, 10, 0), RUX_SHAPE4(0, 4, 7, 9, 9), RUX_SHAPE4(0, 3, 5, 8, 5), RUX_SHAPE4(0, 2, 5, 9, 2),
     RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 4, 7, 9, 0), RUX_SHAPE4(0, 3, 5, 8, 8), RUX_SHAPE4(0, 2, 5, 9, 5), RUX_SHAPE4(0, 3, 7, 10, 3),
     RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 3, 7, 9, 0), RUX_SHAPE4(0, 4, 6, 9, 9), RUX_SHAPE4(0, 2, 5, 8, 5), RUX_SHAPE4(0, 3, 6, 10, 3),
     RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 4, 7, 11, 0), RUX_SHAPE4(0, 3, 7, 8, 8), RUX_SHAPE4(0, 4, 5, 9, 5), RUX_SHAPE4(0, 1, 5, 8, 1),
     RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 3, 7, 11, 0), RUX_SHAPE4(0, 4, 8, 9, 9), RUX_SHAPE4(0, 4, 5, 8, 5), RUX_SHAPE4(0, 1, 4, 8, 1),
     RUX_NO_SHAPE},
    {RUX_SHAPE3(0, 4, 8, 0), RUX_SHAPE3(0, 4, 8, 8), RUX_SHAPE3(0, 4, 8, 4), RUX_NO_SHAPE, RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 4, 8, 10, 0), RUX_SHAPE4(0, 4, 6, 8, 8), RUX_SHAPE4(0, 2, 4, 8, 4), RUX_SHAPE4(0, 2, 6, 10, 2),
     RUX_NO_SHAPE},
    {RUX_SHAPE3(0, 4, 6, 0), RUX_SHAPE3(0, 2, 8, 8), RUX_SHAPE3(0, 6, 10, 6), RUX_NO_SHAPE, RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 3, 6, 10, 0), RUX_SHAPE4(0, 3, 7, 9, 9), RUX_SHAPE4(0, 4, 6, 9, 6), RUX_SHAPE4(0, 2, 5, 8, 2),
     RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 4, 6, 11, 0), RUX_SHAPE4(0, 2, 7, 8, 8), RUX_SHAPE4(0, 5, 6, 10, 6), RUX_SHAPE4(0, 1, 5, 7, 1),
     RUX_NO_SHAPE},
    {RUX_SHAPE3(0, 3, 6, 0), RUX_SHAPE3(0, 3, 9, 9), RUX_SHAPE3(0, 6, 9, 6), RUX_NO_SHAPE, RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 3, 6, 9, 0), RUX_SHAPE4(0, 3, 6, 9, 9), RUX_SHAPE4(0, 3, 6, 9, 6), RUX_SHAPE4(0, 3, 6, 9, 3),
     RUX_NO_SHAPE},
    {RUX_SHAPE3(0, 5, 7, 0), RUX_SHAPE3(0, 2, 7, 7), RUX_SHAPE3(0, 5, 10, 5), RUX_NO_SHAPE, RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 5, 7, 10, 0), RUX_SHAPE4(0, 2, 5, 7, 7), RUX_SHAPE4(0, 3, 5, 10, 5), RUX_SHAPE4(0, 2, 7, 9, 2),
     RUX_NO_SHAPE},
    {RUX_SHAPE3(0, 2, 7, 0), RUX_SHAPE3(0, 5, 10, 10), RUX_SHAPE3(0, 5, 7, 5), RUX_NO_SHAPE, RUX_NO_SHAPE},
    {RUX_SHAPE5(0, 2, 4, 7, 10, 0), RUX_SHAPE5(0, 2, 5, 8, 10, 10), RUX_SHAPE5(0, 3, 6, 8, 10, 8),
     RUX_SHAPE5(0, 3, 5, 7, 9, 5), RUX_SHAPE5(0, 2, 4, 6, 9, 2)},
    {RUX_SHAPE5(0, 2, 3, 7, 10, 0), RUX_SHAPE5(0, 1, 5, 8, 10, 10), RUX_SHAPE5(0, 4, 7, 9, 11, 9),
     RUX_SHAPE5(0, 3, 5, 7, 8, 5), RUX_SHAPE5(0, 2, 4, 5, 9, 2)},
    {RUX_SHAPE4(0, 2, 4, 7, 0), RUX_SHAPE4(0, 2, 5, 10, 10), RUX_SHAPE4(0, 3, 8, 10, 8), RUX_SHAPE4(0, 5, 7, 9, 5),
     RUX_NO_SHAPE},
    {RUX_SHAPE4(0, 2, 3, 7, 0), RUX_SHAPE4(0, 1, 5, 10, 10), RUX_SHAPE4(0, 4, 9, 11, 9), RUX_SHAPE4(0, 5, 7, 8, 5),
     RUX_NO_SHAPE},
    {RUX_SHAPE5(0, 2, 4, 7, 9, 0), RUX_SHAPE5(0, 2, 5, 7, 10, 10), RUX_SHAPE5(0, 3, 5, 8, 10, 8),
     RUX_SHAPE5(0, 2, 5, 7, 9, 5), RUX_SHAPE5(0, 3, 5, 7, 10, 3)},
    {RUX_SHAPE5(0, 2, 3, 7, 9, 0), RUX_SHAPE5(0, 1, 5, 7, 10, 10), RUX_SHAPE5(0, 4, 6, 9, 11, 9),
     RUX_SHAPE5(0, 2, 5, 7, 8, 5), RUX_SHAPE5(0, 3, 5, 6, 10, 3)},
    {RUX_SHAPE5(0, 2, 4, 7, 11, 0), RUX_SHAPE5(0, 2, 5, 9, 10, 10), RUX_SHAPE5(0, 3, 7, 8, 10, 8),
     RUX_SHAPE5(0, 4, 5, 7, 9, 5), RUX_SHAPE5(0, 1, 3, 5, 8, 1)},
    {RUX_SHAPE5(0, 1, 4, 7, 10, 0), RUX_SHAPE5(0, 3, 6, 9, 11, 11), RUX_SHAPE5(0, 3, 6, 8, 9, 8),
     RUX_SHAPE5(0, 3, 5, 6, 9, 5), RUX_SHAPE5(0, 2, 3, 6, 9, 2)},
};

#undef RUX_SHAPE3
#undef RUX_SHAPE4
#undef RUX_SHAPE5
#undef RUX_NO_SHAPE

ChordShapeMatch matchChordShape(uint32_t mask, int32_t lowest, int32_t bass, int32_t keyCount) {
    // Remembers the first matching shape in table order; type -1 means none yet and is also the
    // result when nothing matches.
    ChordShapeMatch first{-1, 0};
    for (int32_t t = 0; t < kChordTypeCount; ++t) {
        for (const ChordShape& shape : kChordShapeTable[t]) {
            // Skips padding slots and shapes with more members than keys held. Masks are compared
            // whole, so a held set with one extra or one missing pitch class matches no shape.
            if (shape.memberCount == 0 || shape.memberCount > keyCount || chordShapeMask(shape) != mask) continue;
            // Example: E, G, C held with E lowest gives lowest 4 and mask bits 0, 3, 8; the major
            // type's second shape matches with offset 8, so r = (4 + 8) % 12 = 0, C.
            const int32_t r = (lowest + shape.rootOffset) % 12;
            // A root equal to the bass ends the search even when an earlier type already matched.
            // Holding C, E, G, A over a C bass: the min7 shape 0, 4, 7, 9 matches first with root
            // 9, but the 6 shape with the same members gives root 0 and wins; over an A bass the
            // min7 reading returns at once.
            if (r == bass) return {t, r};
            if (first.type < 0) first = {t, r};
        }
    }
    return first;
}

// Indexed by the root pitch classes 0..11 that matchChordShape returns, spelled with sharps only.
const char* const kChordRootNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Same type order as kChordTypeTable, each suffix padded with spaces to nine characters, the
// length of min(maj7) and min(add9).
const char* const kDetectionChordSuffixes[kChordTypeCount] = {
    "         ", "min      ", "7        ", "min7     ", "6        ", "min6     ", "maj7     ",
    "min(maj7)", "aug      ", "aug7     ", "(b5)     ", "min7b5   ", "maj7b5   ", "dim      ",
    "dim7     ", "sus4     ", "7sus4    ", "sus2     ", "9        ", "min9     ", "(add9)   ",
    "min(add9)", "6/9      ", "min6/9   ", "maj9     ", "7(b9)    ",
};

// One row per type in the common order and one column per phrase-note pitch class; every entry is
// itself a pitch class in 0..11.
const uint8_t kChordNoteMap[kChordTypeCount][12] = {
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 9, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 11, 11},
    {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 11}, {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 11, 11}, {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 11},
    {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11}, {0, 1, 1, 4, 4, 5, 6, 7, 8, 9, 10, 10},
};

} // namespace Rux::Vy
