/*
 * Turns held MIDI keys into a chord, held as a root pitch class plus a type index, and turns that
 * chord into note events. In Create mode, recognise looks up a diatonic chord for the last key. In
 * the other modes it passes the keys' pitch-class mask to matchChordShape, and in DetectCorrect
 * mode it then moves the result into the scale through a ScaleCorrectionTable built from
 * chordFitCost. voiceChord releases the previous voicing, picks an octave shift and inversion
 * against a stored reference voicing, and emits note-ons from a voicing table built at compile
 * time. advance runs the timers that adopt or forget that reference, and updateGestureStats feeds
 * the delays returned by chordChangeDelay and firstChordDelay.
 */
#include "modules/midi/chords/ChordRecognition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/midi/MidiModuleSupport.h"

namespace Rux::Vy {

// Each row: the four Add76 groups (Never, Few, Some, Many), each the four
// Add9 levels.
const uint8_t kDiatonicChordTable[kChordScaleCount][12][kChordCombinationCount] = {
    {
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
        {1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
        {0, 0, 20, 20, 2, 18, 18, 18, 2, 18, 18, 18, 6, 6, 24, 24},
        {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
    },
    {
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
        {0, 0, 20, 20, 0, 20, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
        {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
        {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
        {1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
        {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
        {0, 0, 20, 20, 0, 20, 20, 20, 2, 2, 18, 18, 6, 6, 24, 24},
        {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
    },
};

// Per scale and pitch class relative to the key: zero marks a pitch class that fits the scale, and
// a nonzero entry is the semitone shift ScaleCorrectionTable may try for a chord rooted there.
// chordFitCost rejects any candidate with a tone on a nonzero entry.
const int8_t kScaleShiftTable[kChordScaleCount][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},
};

namespace {

// --- The voicing table, built at compile time from its templates ---

// A template slot is written "<C><tone>": 36R is C2 plus the root, 72T C5
// plus the third; "-" is an empty slot.
enum ChordVoicingTone : int32_t { kVoiceRoot, kVoiceThird, kVoiceFifth, kVoiceSixthSeventh, kVoiceNinth };

// Per type: the third (or the suspended tone), the fifth, the added sixth or
// seventh and the ninth (-1 where the type has none).
constexpr int32_t kChordVoicingTones[kChordTypeCount][4] = {
    {4, 7, -1, -1},  {3, 7, -1, -1},  {4, 7, 10, -1}, {3, 7, 10, -1}, {4, 7, 9, -1},  {3, 7, 9, -1},
    {4, 7, 11, -1},  {3, 7, 11, -1},  {4, 8, -1, -1}, {4, 8, 10, -1}, {4, 6, -1, -1}, {3, 6, 10, -1},
    {4, 6, 11, -1},  {3, 6, -1, -1},  {3, 6, 9, -1},  {5, 7, -1, -1}, {5, 7, 10, -1}, {2, 7, -1, -1},
    {4, 7, 10, 2},   {3, 7, 10, 2},   {4, 7, -1, 2},  {3, 7, -1, 2},  {4, 7, 9, 2},   {3, 7, 9, 2},
    {4, 7, 11, 2},   {4, 7, 10, 1},
};

// Type groups of the first five layouts.
enum ChordVoicingGroup : int32_t { kGroupTriad, kGroupFour, kGroupNinth, kGroupAdd9 };
// Chooses which of the four templates per inversion in kChordGroupTemplates a type uses in layouts
// 0 to 4.
constexpr int32_t kChordVoicingGroupOf[kChordTypeCount] = {
    kGroupTriad, kGroupTriad, kGroupFour,  kGroupFour,  kGroupFour,  kGroupFour,  kGroupFour,
    kGroupFour,  kGroupTriad, kGroupFour,  kGroupTriad, kGroupFour,  kGroupFour,  kGroupTriad,
    kGroupFour,  kGroupTriad, kGroupFour,  kGroupTriad, kGroupNinth, kGroupNinth, kGroupAdd9,
    kGroupAdd9,  kGroupNinth, kGroupNinth, kGroupNinth, kGroupNinth,
};

// Wide, Piano, Guitar, Strings and Brass: per inversion the Triad, Four,
// Ninth and Add9 templates (null: the inversion does not exist).
constexpr const char* kChordGroupTemplates[5][kChordInversionCount][4] = {
    {
        {"36R 36F 48T 60R 60F 72T 84R", "36R 36F 48T 60R 60F 72T 72S", "36R 36F 48T 60R 60F 72N 72S",
         "36R 36F 48T 60R 60F 72T 84N"},
        {"36R 36F 48T 60T 72R 72F 84T", "36R 36F 48T 60T 72R 72S 84T", "36R 36F 48T 60T 72R 72S 84N",
         "36R 36F 48T 60T 72R 72F 84N"},
        {"36R 36F 48T 60F 72T 84R 84F", "36R 36F 48T 60F 72T 72S 84F", "36R 36F 48T 60F 72N 72S 84F",
         "36R 36F 48T 60F 72T 84N 84F"},
    },
    {
        {"36R 36F 48T 48F - 60R 60T", "36R 36F 48T 48F 48S 60R 60T", "36R 36F 48T 48F 48S 60R 60N",
         "36R 36F 48T 48F 60R 60N 60T"},
        {"36R 36F 48T 60T 60F - 72R", "36R 36F 48T 60T 60F 60S 72R", nullptr, "36R 36F 48T 60T 60F 72R 72N"},
        {"36R 36F 48T - 60R 60T 60F", "36R 36F 48T 48S 60R 60T 60F", nullptr, "36R 36F 48T 60R 60N 60T 60F"},
    },
    {
        {"36R 36F 48R 48T 48F 60R", "36R 36F 36S 48T 48F 60R", "36R 36F 36S 48T 48F 60N", "36R 36F 48R 48T 48F 60N"},
        {"- 48R 48F 60R 60T 60F", "- 48R 48F 48S 60T 60F", nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    },
    {
        {"36R 36F - - 48T", "36R 36F 36S - 48T", "36R 36F 36S 48N 48T", "36R 36F - 48N 48T"},
        {"36F - 48T - 60R", "36F - 48T 48S 60R", "36F 48N 48T 48S 60R", "36F 48N 48T - 60R"},
        {"48T 60R - 60F -", "48T 60R - 60F 60S", "48T 60R 60N 60F 60S", "48T 60R 60N 60F -"},
    },
    {
        {"36F - 48R - 48T", "36F 36S 48R - 48T", "36F 36S 48R 48N 48T", "36F - 48R 48N 48T"},
        {nullptr, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    },
};

// 3-Note and 2-Note: one template per type; Octaves: one for every type.
constexpr const char* kChordThreeNoteTemplates[kChordTypeCount] = {
    "36R 48F 60T", "36R 48F 60T", "36R 48S 60T", "36R 48S 60T", "36R 48S 60T", "36R 48S 60T", "36R 48S 60T",
    "36R 48S 60T", "36R 48F 60T", "36R 48F 60T", "36R 48F 60T", "36R 48S 60F", "36R 48S 60F", "36R 48F 60T",
    "36R 48S 60F", "36R 48F 60T", "36R 48S 60T", "36R 48F 60T", "36R 48N 48S", "36R 48N 48S", "36R 48T 60N",
    "36R 48T 60N", "36R 48N 48S", "36R 48N 48S", "36R 48N 48S", "36R 48N 48S",
};
// Tone letters follow the same rules as the group templates, with one row per type, used only for
// inversion 0.
constexpr const char* kChordTwoNoteTemplates[kChordTypeCount] = {
    "36R 36F", "36R 36F", "36R 36S", "36R 36S", "36R 36S", "36R 36S", "36R 36S", "36R 36S", "36R 36F",
    "36R 36F", "36R 36F", "36R 36F", "36R 36F", "36R 36F", "36R 36F", "36R 36T", "36R 36T", "36R 36T",
    "36R 36N", "36R 36N", "36R 36N", "36R 36N", "36R 36S", "36R 36S", "36R 36S", "36R 36N",
};
// Uses only roots, so every type gets the same three notes above its root.
constexpr const char* kChordOctavesTemplate = "36R 48R 60R";

// Indexed as [layout][type][inversion][slot]; each slot holds a note offset above the root, 0 for
// an empty slot, or -1 to end the row. A -1 in slot 0 marks the row as absent.
struct ChordVoicingTable {
    int32_t rows[kChordLayoutCount][kChordTypeCount][kChordInversionCount][kChordVoiceSlots];
};

// Maps a template letter to semitones above the root for this type. An unknown letter yields
// -1000, so a malformed template gives a note far out of range rather than a silent root.
constexpr int32_t chordToneInterval(int32_t type, char tone) {
    switch (tone) {
    case 'R': return 0;
    case 'T': return kChordVoicingTones[type][0];
    case 'F': return kChordVoicingTones[type][1];
    case 'S': return kChordVoicingTones[type][2];
    case 'N': return kChordVoicingTones[type][3];
    default: return -1000;
    }
}

// Fills one row from a template; a null template leaves the row absent.
constexpr void fillChordVoicingRow(int32_t* row, const char* text, int32_t type) {
    // Zeroing first leaves every slot after the terminator empty, which the readers rely on when
    // they stop at -1.
    for (int32_t i = 0; i < kChordVoiceSlots; ++i) row[i] = 0;
    if (text == nullptr) {
        row[0] = -1;
        return;
    }
    int32_t slot = 0;
    const char* p = text;
    while (*p != '\0') {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // A dash still takes a slot, so slot positions stay aligned across inversions for the
        // varies test in voicingCost.
        if (*p == '-') {
            row[slot++] = 0;
            ++p;
            continue;
        }
        // Two decimal digits give the octave base. For example, for type 0, "48T" becomes 48 + 4 =
        // 52 and "72T" becomes 76.
        const int32_t base = (p[0] - '0') * 10 + (p[1] - '0');
        row[slot++] = base + chordToneInterval(type, p[2]);
        p += 3;
    }
    // Needs fewer template slots than kChordVoiceSlots so that the terminator fits; the longest
    // template has seven slots.
    row[slot] = -1;
}

// Layouts 0 to 4 share templates by type group. Layouts 5 to 7 have only inversion 0, and their
// other inversions are stored as absent rows.
constexpr ChordVoicingTable buildChordVoicingTable() {
    ChordVoicingTable t{};
    for (int32_t type = 0; type < kChordTypeCount; ++type) {
        for (int32_t inv = 0; inv < kChordInversionCount; ++inv) {
            for (int32_t layout = 0; layout < 5; ++layout)
                fillChordVoicingRow(t.rows[layout][type][inv],
                                    kChordGroupTemplates[layout][inv][kChordVoicingGroupOf[type]], type);
            fillChordVoicingRow(t.rows[5][type][inv], inv == 0 ? kChordThreeNoteTemplates[type] : nullptr, type);
            fillChordVoicingRow(t.rows[6][type][inv], inv == 0 ? kChordTwoNoteTemplates[type] : nullptr, type);
            fillChordVoicingRow(t.rows[7][type][inv], inv == 0 ? kChordOctavesTemplate : nullptr, type);
        }
    }
    return t;
}

// Evaluated entirely at compile time, so no table building happens at runtime.
constexpr ChordVoicingTable kChordVoicingTable = buildChordVoicingTable();
// Returned for any out-of-range lookup, so callers see an absent row instead of reading outside
// the table.
constexpr int32_t kChordAbsentRow[kChordVoiceSlots] = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// For type 0, layout 0, inversion 0, "36R ... 84R" yields 36 in the first slot, 84 in the seventh
// and the terminator in the eighth.
static_assert(kChordVoicingTable.rows[0][0][0][0] == 36 && kChordVoicingTable.rows[0][0][0][6] == 84 &&
              kChordVoicingTable.rows[0][0][0][7] == -1);

// Wraps negatives as well. For example, -2 becomes ((-2 % 12) + 12) % 12 = 10.
constexpr int32_t chordPitchClass(int32_t v) { return ((v % 12) + 12) % 12; }

// Linear scan over the type's interval list in kChordTypeTable.
bool chordTypeHasInterval(int32_t type, int32_t interval) {
    const ChordTypeInfo& info = kChordTypeTable[type];
    for (int32_t i = 0; i < info.intervalCount; ++i)
        if (info.intervals[i] == interval) return true;
    return false;
}

} // namespace

// Never fails: bad indices give kChordAbsentRow, so callers only need to test slot 0 for -1.
const int32_t* chordVoicingRow(int32_t layout, int32_t type, int32_t inversion) {
    if (layout < 0 || layout >= kChordLayoutCount || type < 0 || type >= kChordTypeCount || inversion < 0 ||
        inversion >= kChordInversionCount)
        return kChordAbsentRow;
    return kChordVoicingTable.rows[layout][type][inversion];
}

// Scores moving a chord of replacedType at degree to a chord of type whose root is shifted by
// shift; a lower score is better. A candidate with any tone outside the scale scores 1000000,
// which acts as a rejection.
int32_t chordFitCost(int32_t degree, int32_t type, int32_t shift, int32_t replacedType, int32_t scale) {
    const ChordTypeInfo& candidate = kChordTypeTable[type];
    const ChordTypeInfo& replaced = kChordTypeTable[replacedType];
    for (int32_t i = 0; i < candidate.intervalCount; ++i)
        if (kScaleShiftTable[scale][chordPitchClass(shift + degree + candidate.intervals[i])] != 0) return 1000000;
    // Shifting the root costs 20 and changing the type costs 1. Gaining tones costs 100 and losing
    // tones 50, so a replacement with the same tone count is preferred.
    int32_t cost = (shift != 0 ? 20 : 0) + (type != replacedType ? 1 : 0);
    if (candidate.intervalCount > replaced.intervalCount) cost += 100;
    else if (candidate.intervalCount < replaced.intervalCount) cost += 50;
    // Adds 10 for each replaced interval, offset by shift, that the candidate lacks. For example,
    // an unshifted candidate of another type with the same tone count, missing one tone, costs 1 +
    // 10 = 11.
    for (int32_t i = 0; i < replaced.intervalCount; ++i)
        if (!chordTypeHasInterval(type, chordPitchClass(shift + replaced.intervals[i]))) cost += 10;
    return cost;
}

// Built eagerly for every scale, degree and type, so each later lookup is a single indexed read.
ScaleCorrectionTable::ScaleCorrectionTable() {
    for (int32_t s = 0; s < kChordScaleCount; ++s) {
        for (int32_t i = 0; i < 12; ++i) {
            const int32_t t = kScaleShiftTable[s][i];
            for (int32_t j = 0; j < kChordTypeCount; ++j) {
                ChordCorrection best{static_cast<uint8_t>(i), static_cast<uint8_t>(j)};
                // With shift 0 and the same type, the cost is 0 unless some tone is outside the
                // scale, so only chords that don't fit are searched.
                if (chordFitCost(i, j, 0, j, s) >= 1) {
                    // Starting at the rejection cost means that if every candidate is rejected,
                    // best stays the original degree and type.
                    int32_t bestCost = 1000000;
                    for (int32_t k = 0; k < kChordTypeCount; ++k) {
                        const int32_t plain = chordFitCost(i, k, 0, j, s);
                        // The strict comparison keeps the earliest type on a tie, and for the same
                        // type the unshifted option wins over the shifted one.
                        if (plain < bestCost) {
                            bestCost = plain;
                            best = {static_cast<uint8_t>(i), static_cast<uint8_t>(k)};
                        }
                        // The shifted search runs only where the scale table gives a shift for
                        // this degree; the stored degree then becomes degree plus shift, wrapped.
                        if (t != 0) {
                            const int32_t moved = chordFitCost(i, k, t, j, s);
                            if (moved < bestCost) {
                                bestCost = moved;
                                best = {static_cast<uint8_t>(chordPitchClass(i + t)), static_cast<uint8_t>(k)};
                            }
                        }
                    }
                }
                entries_[s][i][j] = best;
            }
        }
    }
}

// The scale and type are clamped, and the degree wraps, so callers may pass a root minus a key
// root that is negative.
ChordCorrection ScaleCorrectionTable::at(int32_t scale, int32_t degree, int32_t type) const {
    return entries_[std::clamp(scale, 0, kChordScaleCount - 1)][chordPitchClass(degree)]
                   [std::clamp(type, 0, kChordTypeCount - 1)];
}

// --- Pool ---

void ChordPool::removeReleased() {
    // Compacts both arrays separately, keeping the order of live entries. Both arrays hold the
    // same entries, so one shared count stays valid.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (sorted[i].alive) sorted[kept++] = sorted[i];
    kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (arrival[i].alive) arrival[kept++] = arrival[i];
    count = kept;
    purgePending = false;
}

// Purged entries are dropped lazily here, before the capacity and duplicate checks. This lets
// purge run cheaply, for example from releaseChord.
bool ChordPool::insert(int32_t note, int32_t velocity) {
    if (purgePending) removeReleased();
    if (count >= kCapacity) return false;
    int32_t at = 0;
    while (at < count && sorted[at].note < note) ++at;
    // A note already in the pool is refused, so each note appears at most once in sorted and in
    // arrival.
    if (at < count && sorted[at].note == note) return false;
    for (int32_t i = count; i > at; --i) sorted[i] = sorted[i - 1];
    const Entry e{static_cast<uint8_t>(note), static_cast<uint8_t>(velocity), true};
    sorted[at] = e;
    // sorted keeps ascending note order, while arrival keeps insertion order.
    arrival[count] = e;
    ++count;
    return true;
}

// Only marks entries dead; count keeps its value until the next insert compacts the arrays.
void ChordPool::purge() {
    for (int32_t i = 0; i < count; ++i) {
        sorted[i].alive = false;
        arrival[i].alive = false;
    }
    purgePending = count > 0;
}

// Drops every entry at once, including any not yet purged, with no compaction pass.
void ChordPool::clear() {
    count = 0;
    purgePending = false;
}

// --- Events ---

int32_t ChordNoteEvent::write(uint8_t* out) const {
    // Status 0x10 is written as a standard note-on through the MIDI support helper.
    if (status == 0x10) {
        midi::makeNoteOn(out, note, velocity);
        return midi::kNoteEventSize;
    }
    // Status 0x20 is an 8-byte retune record: the note in byte 1 and the semitone offset as a
    // float at byte 4, with the other bytes zeroed. out must hold at least 8 bytes.
    if (status == 0x20) {
        std::memset(out, 0, 8);
        out[0] = 0x20;
        out[1] = note;
        midi::writeFloat(out, 4, semitones);
        return 8;
    }
    // Any other status, for example 0x80 for note-off, is copied raw as three bytes.
    out[0] = status;
    out[1] = note;
    out[2] = velocity;
    return 3;
}

// --- Recognition ---

int32_t ChordRecognition::layoutIndex() const { return std::clamp(settings.layout, 0, kChordLayoutCount - 1); }
// Both index helpers clamp settings, so out-of-range values select the nearest table entry.
int32_t ChordRecognition::scaleIndex() const { return std::clamp(settings.scale, 0, kChordScaleCount - 1); }

// Wraps the root to 0..11 and clamps the type, so later table lookups stay in range.
void ChordRecognition::setChord(int32_t newRoot, int32_t newType) {
    root = chordPitchClass(newRoot);
    type = std::clamp(newType, 0, kChordTypeCount - 1);
}

// Works on the root relative to the key root. For example, with key root 2 and root 0, the degree
// is -2, which at() wraps to 10, and the corrected degree is added back to 2.
void ChordRecognition::correctChord() {
    const int32_t keyRoot = chordPitchClass(settings.keyRoot);
    const ChordCorrection c = correction_.at(scaleIndex(), root - keyRoot, type);
    root = chordPitchClass(keyRoot + c.degree);
    type = c.type;
}

// Fills root and type from the keys, keeping the previous chord when no key is at or above
// kLowestChordKey.
void ChordRecognition::detectChord(const uint8_t* keys, int32_t count) {
    const bool correcting = settings.mode == ChordMode::DetectCorrect;
    // Held keys are distinct; only those from 48 up take part.
    count = std::clamp(count, 0, 128);
    // chordKeys counts keys, not distinct pitch classes, so octave doublings raise the count
    // passed to matchChordShape.
    int32_t chordKeys = 0;
    int32_t lowestKey = 128, highestKey = -1, m = 12;
    uint8_t pcs[128];
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = keys[i];
        if (k < kLowestChordKey) continue;
        pcs[chordKeys++] = static_cast<uint8_t>(k % 12);
        lowestKey = std::min(lowestKey, k);
        highestKey = std::max(highestKey, k);
        m = std::min(m, k % 12);
    }
    if (chordKeys == 0) {
        if (correcting) correctChord();
        return;
    }
    // Bits are relative to the lowest pitch class m, so the mask is independent of transposition.
    // For example, keys 60, 64 and 67 give m 0 and bits 0, 4 and 7.
    uint32_t mask = 0;
    for (int32_t i = 0; i < chordKeys; ++i) mask |= 1u << (pcs[i] - m);
    // The bass is the lowest key's pitch class, which can differ from m when a higher octave holds
    // a lower pitch class.
    const int32_t bass = lowestKey % 12;
    const ChordShapeMatch match = matchChordShape(mask, m, bass, chordKeys);
    if (match.type >= 0) {
        root = match.root;
        type = match.type;
    } else {
        root = bass;
        type = 0;
        // Fallbacks for clusters with no shape match: two keys within 3 semitones become type 1 or
        // 2 depending on whether the bass is a black key, and three keys within 2 semitones become
        // type 3. Both are rooted on the highest key.
        if (chordKeys == 2 && highestKey - lowestKey <= 3) {
            root = highestKey % 12;
            type = chordBlackKey(bass) ? 1 : 2;
        } else if (chordKeys == 3 && highestKey - lowestKey <= 2) {
            // Every key is then at most 2 semitones below the highest.
            root = highestKey % 12;
            type = 3;
        }
    }
    if (correcting) correctChord();
}

// Builds a chord from the last key in the list, or from the remembered key when reuseLastKey is
// set.
void ChordRecognition::createChord(const uint8_t* keys, int32_t count, bool reuseLastKey) {
    int32_t key = count > 0 ? keys[count - 1] : kNoKey;
    // lastChordKey is overwritten even with kNoKey, so a later reuse after an empty key list keeps
    // the previous createRoot_ and createType_.
    if (reuseLastKey) key = lastChordKey;
    lastChordKey = key;
    // Keys below kLowestChordKey leave the previous created chord in place.
    if (key >= kLowestChordKey) {
        const int32_t keyClass = key % 12;
        const int32_t degree = chordPitchClass(keyClass - settings.keyRoot);
        createRoot_ = keyClass;
        createType_ =
            kDiatonicChordTable[scaleIndex()][degree][std::clamp(settings.combination, 0, kChordCombinationCount - 1)];
    }
    root = createRoot_;
    type = createType_;
}

// Create mode reads only the last key; every other mode detects.
void ChordRecognition::recognise(const uint8_t* keys, int32_t count) {
    if (settings.mode == ChordMode::Create) createChord(keys, count, false);
    else detectChord(keys, count);
}

// In modes other than Create and DetectCorrect, root and type stay unchanged.
void ChordRecognition::recogniseAgain(const uint8_t* keys, int32_t count) {
    if (settings.mode == ChordMode::Create) createChord(keys, count, true);
    else if (settings.mode == ChordMode::DetectCorrect) detectChord(keys, count);
}

// Output is the root name followed by the type suffix. It is truncated so that at least one zero
// byte remains, and the returned length excludes that zero.
int32_t ChordRecognition::writeChordName(char* out) const {
    std::memset(out, 0, kNameBytes);
    const char* rootName = kChordRootNames[chordPitchClass(root)];
    const char* suffix = kChordTypeTable[std::clamp(type, 0, kChordTypeCount - 1)].suffix;
    int32_t n = 0;
    // n stops at kNameBytes - 1, so the memset guarantees termination.
    for (const char* p = rootName; *p != '\0' && n < kNameBytes - 1; ++p) out[n++] = *p;
    for (const char* p = suffix; *p != '\0' && n < kNameBytes - 1; ++p) out[n++] = *p;
    return n;
}

// --- Voicing ---

void ChordRecognition::releaseChord(bool playing, ChordEventList& noteOffs) {
    // The pool is emptied lazily through purge, and every voice slot is reset to 0 whether or not
    // note-offs are sent.
    pool.purge();
    for (int32_t k = 0; k < kChordVoiceSlots; ++k) {
        // When playing is set, slots are cleared without note-offs.
        if (voices[k] > 0 && !playing) noteOffs.add({0x80, static_cast<uint8_t>(voices[k]), 0, 0.0f});
        voices[k] = 0;
    }
}

// Scores a shift and inversion against the reference voicing; 1000 means the row is unusable.
float ChordRecognition::voicingCost(int32_t shift, int32_t inversion) const {
    const int32_t layout = layoutIndex();
    const int32_t* row = chordVoicingRow(layout, type, inversion);
    // Absent rows cost 1000.
    if (row[0] == -1) return 1000.0f;
    // A leading dash leaves slot 0 empty, so the lowest note is then in slot 1.
    const int32_t lowest = row[0] == 0 ? row[1] : row[0];
    // The bass limit check: for example, with row start 36, root 4 and shift -1, the lowest note
    // is 28, which costs 1000 if lowestBassKey is above 28.
    if (lowest + 12 * shift + root < settings.lowestBassKey) return 1000.0f;

    const int32_t* row0 = chordVoicingRow(layout, type, 0);
    const int32_t* row1 = chordVoicingRow(layout, type, 1);
    const int32_t* row2 = chordVoicingRow(layout, type, 2);
    bool varies[kChordVoiceSlots];
    int32_t candidate[kChordVoiceSlots];
    int32_t refs[kChordVoiceSlots];
    int32_t candidateNotes = 0, referenceNotes = 0;
    bool ended = false;
    for (int32_t k = 0; k < kChordVoiceSlots; ++k) {
        // Only slots whose offset differs between inversions 0, 1 and 2 contribute to the cost.
        varies[k] = row0[k] != row1[k] || row0[k] != row2[k];
        candidate[k] = row[k] >= 1 ? row[k] + 12 * shift + root : row[k];
        if (candidate[k] == -1) ended = true;
        if (!ended && candidate[k] >= 1) ++candidateNotes;
        // Without a reference, every ref is -1, so the sum below stays 0.
        refs[k] = hasReference_ ? reference[k] : -1;
        if (refs[k] > 0) ++referenceNotes;
    }
    // With equal note counts, both lists are packed so that the notes pair up in order, ignoring
    // dashes. With unequal counts, slots are compared by position.
    if (candidateNotes == referenceNotes) {
        int32_t n = 0;
        for (int32_t k = 0; k < kChordVoiceSlots && candidate[k] != -1; ++k)
            if (candidate[k] >= 1) candidate[n++] = candidate[k];
        if (n < kChordVoiceSlots) candidate[n++] = -1;
        while (n < kChordVoiceSlots) candidate[n++] = 0;
        n = 0;
        for (int32_t k = 0; k < kChordVoiceSlots; ++k)
            if (refs[k] > 0) refs[n++] = refs[k];
        while (n < kChordVoiceSlots) refs[n++] = 0;
    }
    // The signed sum lets upward and downward moves cancel. For example, candidate 40 and 47
    // against reference 43 and 45 gives -3 + 2 = -1, so the cost is 1.
    int32_t sum = 0;
    for (int32_t k = 0; k < kChordVoiceSlots && candidate[k] != -1; ++k)
        if (varies[k] && candidate[k] >= 1 && refs[k] > 0) sum += candidate[k] - refs[k];
    return static_cast<float>(std::abs(sum));
}

// Order matters: the old voices are released before voices[] is rewritten, and the hold timer
// restarts so that this chord can become the reference.
void ChordRecognition::voiceChord(int32_t inputVelocity, float humanize, rux::platform::Random& random, bool playing,
                                  ChordEventList& noteOffs, ChordEventList& noteOns) {
    releaseChord(playing, noteOffs);
    holdTimer_ = 0;
    referenceForgetTimer = -1;
    pool.clear();

    shift_ = 0;
    inversion_ = 0;
    // Without a reference, shift and inversion stay 0.
    if (hasReference_) {
        float best = 100000.0f;
        const int32_t inversions = settings.autoInversion ? kChordInversionCount : 1;
        // Only the current octave and the one below are tried. Because shift -1 is tried first and
        // costs must be strictly lower to win, it is kept when every option costs the same, even
        // 1000.
        for (int32_t shift = -1; shift <= 0; ++shift) {
            for (int32_t inv = 0; inv < inversions; ++inv) {
                const float cost = voicingCost(shift, inv);
                // Without autoInversion, only inversion 0 is scored, and inversion_ stays 0.
                if (cost < best) {
                    best = cost;
                    shift_ = shift;
                    if (settings.autoInversion) inversion_ = inv;
                }
            }
        }
    }

    // Velocity blends the input velocity toward a random level by h. For example, h 0.5, input 100
    // and a random fraction of 0.2 give 50 + 12.7, which truncates to 62.
    const float h = std::clamp(humanize, 0.0f, 1.0f);
    const int32_t* row = chordVoicingRow(layoutIndex(), type, inversion_);
    bool ended = false;
    for (int32_t k = 0; k < kChordVoiceSlots; ++k) {
        if (row[k] == -1) ended = true;
        if (ended || row[k] < 1) continue;
        const int32_t note = std::clamp(root + 12 * shift_ + row[k], 0, 127);
        const float r = static_cast<float>(random.next());
        // random.next() is drawn once per voiced note, so the number of draws equals the note
        // count.
        const float level = (1.0f - h) * static_cast<float>(inputVelocity) +
                            h * r * 127.0f / static_cast<float>(rux::platform::Random::kMax);
        const int32_t velocity = std::clamp(static_cast<int32_t>(level), 0, 127);
        voices[k] = note;
        noteOns.add({0x10, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity), 0.0f});
        // Notes that duplicate an earlier slot are still sent as note-ons but enter the pool only
        // once.
        if (pool.count < ChordPool::kCapacity) pool.insert(note, velocity);
    }
}

// --- Sounding voices and the held-note policy ---

void ChordRecognition::markSounding(int32_t note) {
    // Each slot holding this note is marked, so a note voiced twice is marked in both slots.
    for (int32_t k = 0; k < kChordVoiceSlots; ++k)
        if (voices[k] > 0 && voices[k] == note) sounding[k] = note;
}

// Clears the note from every slot that holds it.
void ChordRecognition::unmarkSounding(int32_t note) {
    for (int32_t& s : sounding)
        if (s == note) s = -1;
}

void ChordRecognition::clearSounding() {
    for (int32_t& s : sounding) s = -1;
}

// Compares the sounding notes with the new voices and ends or retunes the ones that differ; the
// Kept policy leaves them as they are.
void ChordRecognition::handleChangedVoices(int32_t transpose, ChordEventList& out) {
    if (settings.policy == HeldNotePolicy::Kept) return;
    for (int32_t k = 0; k < kChordVoiceSlots; ++k) {
        const int32_t old = sounding[k];
        const int32_t now = voices[k];
        // Slots with nothing sounding, or with an unchanged pitch, produce no event.
        if (old == -1 || now < 0 || now == old) continue;
        const auto key = static_cast<uint8_t>(std::clamp(old + transpose, 0, 127));
        // A slot the new chord leaves empty has no pitch to move to: its
        // note ends, as it does when choked.
        if (settings.policy == HeldNotePolicy::Choked || now == 0) {
            out.add({0x80, key, 0, 0.0f});
            sounding[k] = -1;
        } else {
            // A retune carries the semitone distance from old to new. For example, 60 to 64 sends
            // 4.0; sounding keeps the old pitch.
            out.add({0x20, key, 0, static_cast<float>(now - old)});
        }
    }
}

// --- Reference voicing and gesture timing ---

void ChordRecognition::setReference(const int32_t* notes) {
    // A null pointer clears the reference to all -1; otherwise kChordVoiceSlots entries are
    // copied.
    hasReference_ = notes != nullptr;
    for (int32_t k = 0; k < kChordVoiceSlots; ++k) reference[k] = notes ? notes[k] : -1;
}

// Advances all timers by frames; a non-positive frames value changes nothing.
void ChordRecognition::advance(int32_t frames) {
    if (frames <= 0) return;
    // The spread counter stops once it passes kGestureSamples, which updateGestureStats reads as
    // the gesture having ended.
    if (spreadCounter_ <= kGestureSamples) spreadCounter_ += frames;
    if (holdTimer_ >= 0) {
        // Capping at hold + 1 prevents overflow while still letting the comparison below fire.
        holdTimer_ = std::min(holdTimer_ + frames, kReferenceHoldSamples + 1);
        if (holdTimer_ > kReferenceHoldSamples) {
            // An existing reference is never replaced here; the hold timer then stops at -1 until
            // voiceChord restarts it.
            if (!hasReference_) setReference(voices);
            holdTimer_ = -1;
        }
    }
    if (referenceForgetTimer >= 0) {
        referenceForgetTimer = std::min(referenceForgetTimer + frames, kReferenceForgetSamples + 1);
        // Forgetting the reference also stops the hold timer, so the next voiceChord is needed
        // before a new reference can be adopted.
        if (referenceForgetTimer > kReferenceForgetSamples) {
            setReference(nullptr);
            holdTimer_ = -1;
            referenceForgetTimer = -1;
        }
    }
}

// Each call counts one note-on: it either closes the previous gesture and opens a new one, or adds
// to the current gesture.
void ChordRecognition::updateGestureStats() {
    if (spreadCounter_ > kGestureSamples) {
        // Only gestures with more than one note-on are recorded.
        if (gestureNoteOns_ > 1) {
            spreadRing_[spreadWrite_] = spreadCounter_;
            spreadWrite_ = (spreadWrite_ + 1) % 3;
            int32_t sum = 0, counted = 0, maximum = 0;
            for (int32_t v : spreadRing_) {
                // Ring entries below zero are skipped, so the averages use only filled entries,
                // each capped at kSpreadCap.
                if (v < 0) continue;
                const int32_t capped = std::min(v, kSpreadCap);
                sum += capped;
                maximum = std::max(maximum, capped);
                ++counted;
            }
            spreadMax_ = maximum;
            // Integer average. For example, entries 300 and 600 with one unfilled entry give 450
            // and a maximum of 600.
            spreadAverage_ = counted > 0 ? sum / counted : 0;
        }
        spreadCounter_ = 0;
        gestureNoteOns_ = 1;  // this note-on opens the new gesture
    } else {
        ++gestureNoteOns_;
    }
    // Records the counter after any reset, so it is 0 for a note-on that opens a gesture.
    lastSpread = spreadCounter_;
}

// Create mode and the Kept policy never delay a chord change.
int32_t ChordRecognition::chordChangeDelay() const {
    if (settings.mode == ChordMode::Create) return 0;
    switch (settings.policy) {
    case HeldNotePolicy::Kept: return 0;
    // Choked waits a third longer than the widest recent spread; in integer arithmetic, 600 gives
    // 800.
    case HeldNotePolicy::Choked: return spreadMax_ * 4 / 3;
    case HeldNotePolicy::Retuned: return spreadAverage_;
    }
    return 0;
}

// Only the Choked policy waits for the first chord, using the average spread.
int32_t ChordRecognition::firstChordDelay() const {
    if (settings.mode == ChordMode::Create) return 0;
    return settings.policy == HeldNotePolicy::Retuned ? 0 : spreadAverage_;
}

} // namespace Rux::Vy
