#pragma once
// The chord tables of the chord modules: the 26 chord types with their
// intervals and name suffixes, the shapes by which held pitch classes are
// recognised as a chord, the detection module's own 9-character suffixes and
// its map of phrase notes (written on a C chord) onto a chord type.

#include <cstdint>

namespace Rux::Vy {

inline constexpr int32_t kChordTypeCount = 26;
inline constexpr int32_t kMaxChordShapes = 5;

struct ChordTypeInfo {
    const char* suffix;       // written after the root name ("" for major)
    int32_t intervalCount;
    int32_t intervals[5];     // semitones above the root
};

// Types 0 ("" major) .. 25 ("7(b9)").
extern const ChordTypeInfo kChordTypeTable[kChordTypeCount];

struct ChordShape {
    int32_t memberCount;     // 0: no shape
    int32_t members[5];      // pitch classes above the lowest held pitch class
    int32_t rootOffset;      // from the lowest held pitch class to the root
};

// Per type, up to five shapes in table order (unused shapes have no members).
extern const ChordShape kChordShapeTable[kChordTypeCount][kMaxChordShapes];

// The mask of a shape's members (bit p for pitch class p).
inline uint32_t chordShapeMask(const ChordShape& shape) {
    uint32_t mask = 0;
    for (int32_t i = 0; i < shape.memberCount; ++i) mask |= 1u << shape.members[i];
    return mask;
}

// The chord of held pitch classes by shape: mask holds bit p for each pitch
// class p above the lowest one, lowest; bass is the pitch class of the lowest
// key; keyCount the number of held keys (a shape has at most that many
// members). In type order, the first type with a shape whose root is the bass
// wins; else the first matching shape; type -1 when no shape matches.
struct ChordShapeMatch {
    int32_t type;
    int32_t root;
};
ChordShapeMatch matchChordShape(uint32_t mask, int32_t lowest, int32_t bass, int32_t keyCount);

// Pitch classes of the black keys (1, 3, 6, 8, 10).
constexpr bool chordBlackKey(int32_t pitchClass) {
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}

// Root names "C" .. "B" for pitch classes 0..11.
extern const char* const kChordRootNames[12];

// The chord detection module's 9-character suffixes per type.
extern const char* const kDetectionChordSuffixes[kChordTypeCount];

// For each type, the pitch class a phrase note of pitch class 0..11 takes
// (before the root is added).
extern const uint8_t kChordNoteMap[kChordTypeCount][12];

} // namespace Rux::Vy
