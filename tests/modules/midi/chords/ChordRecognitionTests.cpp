// Chord recognition and voicing: every type over roots, inversions and
// octave spreads against the interval table, the rules for keys that match
// no shape, Create's diatonic chords, the scale correction, the voicing
// table and its octave and inversion choice, the pool, the held-note policy
// and the gesture timing that sets its delays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/chords/ChordRecognition.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Rux::Vy;

std::set<int> chordPitchClasses(int type, int root) {
    std::set<int> s;
    for (int i = 0; i < kChordTypeTable[type].intervalCount; ++i) s.insert((root + kChordTypeTable[type].intervals[i]) % 12);
    return s;
}

// The chord the interval table gives for a key set: every (type, root)
// whose pitch classes equal the held ones, in table order; the one rooted on
// the lowest key's pitch class wins, else the first.
std::pair<int, int> chordFromIntervals(const std::vector<int>& keys) {
    static const std::vector<unsigned> chordMasks = [] {
        std::vector<unsigned> masks;
        for (int t = 0; t < kChordTypeCount; ++t)
            for (int r = 0; r < 12; ++r) {
                unsigned m = 0;
                for (int pc : chordPitchClasses(t, r)) m |= 1u << pc;
                masks.push_back(m);
            }
        return masks;
    }();
    unsigned held = 0;
    for (int k : keys) held |= 1u << (k % 12);
    const int bass = *std::min_element(keys.begin(), keys.end()) % 12;
    std::pair<int, int> first{-1, -1};
    for (int t = 0; t < kChordTypeCount; ++t)
        for (int r = 0; r < 12; ++r) {
            if (chordMasks[static_cast<size_t>(t * 12 + r)] != held) continue;
            if (r == bass) return {t, r};
            if (first.first < 0) first = {t, r};
        }
    return first;
}

std::pair<int, int> detect(ChordRecognition& c, const std::vector<int>& keys) {
    std::vector<uint8_t> bytes(keys.begin(), keys.end());
    c.detectChord(bytes.data(), static_cast<int32_t>(bytes.size()));
    return {c.type, c.root};
}

std::vector<int> voiceRow(int layout, int type, int inversion) {
    const int32_t* row = chordVoicingRow(layout, type, inversion);
    return std::vector<int>(row, row + kChordVoiceSlots);
}

TEST(ChordRecognition, ShapesAreTheTypesSeenFromEachTone) {
    for (int t = 0; t < kChordTypeCount; ++t) {
        const std::set<int> intervals = chordPitchClasses(t, 0);
        int shapes = 0;
        for (const ChordShape& shape : kChordShapeTable[t]) {
            if (shape.memberCount == 0) continue;
            ++shapes;
            std::set<int> fromRoot;
            for (int i = 0; i < shape.memberCount; ++i) fromRoot.insert((shape.members[i] - shape.rootOffset + 12) % 12);
            EXPECT_EQ(fromRoot, intervals) << "type " << t << " shape " << shapes;
            EXPECT_EQ(shape.memberCount, kChordTypeTable[t].intervalCount) << "type " << t;
            EXPECT_TRUE(intervals.count((12 - shape.rootOffset) % 12)) << "the lowest class is a chord tone, type " << t;
        }
        EXPECT_GE(shapes, 3) << "type " << t;
    }
}

TEST(ChordRecognition, EveryTypeRootInversionAndSpreadIsRecognised) {
    ChordRecognition c;
    std::set<std::pair<int, int>> sharedSets;  // (generated type, recognised type)
    int checked = 0;
    for (int t = 0; t < kChordTypeCount; ++t) {
        const ChordTypeInfo& type = kChordTypeTable[t];
        const int n = type.intervalCount;
        for (int root = 0; root < 12; ++root) {
            for (int inversion = 0; inversion < n; ++inversion) {
                // Tones from the inversion's bass upwards, each above the last.
                std::vector<int> close;
                int last = 48 + (root + type.intervals[inversion]) % 12;
                close.push_back(last);
                for (int i = 1; i < n; ++i) {
                    const int pc = (root + type.intervals[(inversion + i) % n]) % 12;
                    int k = last + (pc - last % 12 + 12) % 12;
                    if (k == last) k += 12;
                    close.push_back(k);
                    last = k;
                }
                // Octave spreads: any tone above the bass may go up an octave;
                // the doubled forms add the bass again an octave up.
                for (int spread = 0; spread < (1 << (n - 1)); ++spread) {
                    for (int doubled = 0; doubled < 2; ++doubled) {
                        std::vector<int> keys = close;
                        for (int i = 1; i < n; ++i)
                            if (spread & (1 << (i - 1))) keys[i] += 12;
                        if (doubled) keys.push_back(keys[0] + 24);
                        // Pressed from the top down: the order of the keys does not matter.
                        std::reverse(keys.begin(), keys.end());
                        const auto expected = chordFromIntervals(keys);
                        ASSERT_GE(expected.first, 0);
                        const auto got = detect(c, keys);
                        ASSERT_EQ(got, expected) << "type " << t << " root " << root << " inversion " << inversion
                                                 << " spread " << spread;
                        if (got.first != t) sharedSets.insert({t, got.first});
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 20000);
    // Only the pairs that share one pitch-class set give another type (aug
    // and dim7 share a set with themselves on other roots).
    const std::set<std::pair<int, int>> sharing = {{3, 4}, {4, 3}, {5, 11}, {11, 5}, {15, 17}, {17, 15}};
    EXPECT_EQ(sharedSets, sharing);
}

TEST(ChordRecognition, DetectsKeysThatMatchNoShapeByTheFallbackRules) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        int type;
        int root;
    };
    const Case cases[] = {
        {"E3 G3 C4", {52, 55, 60}, 0, 0},
        {"A3 C4 E4 G4", {57, 60, 64, 67}, 3, 9},
        {"C4 E4 G4 A4", {60, 64, 67, 69}, 4, 0},
        {"C4 D4", {60, 62}, 2, 2},
        {"C#4 D#4", {61, 63}, 1, 3},
        {"C4 D#4, three apart", {60, 63}, 2, 3},
        {"D#4 F#4, black lower key", {63, 66}, 1, 6},
        {"C4 E4, four apart", {60, 64}, 0, 0},
        {"C4 C#4 D4", {60, 61, 62}, 3, 2},
        {"B3 C4 C#4", {59, 60, 61}, 3, 1},
        {"C4 D4 E4, three keys not that close", {60, 62, 64}, 0, 0},
        {"C3 C4", {48, 60}, 0, 0},
        {"a single key F#4", {66}, 0, 6},
        {"the lowest pitch class is not the lowest key's: G3 C4 E4", {55, 60, 64}, 0, 0},
        {"pattern keys take no part: 40 E3 G3 C4", {40, 52, 55, 60}, 0, 0},
        {"pattern keys take no part: 47 C4 D4", {47, 60, 62}, 2, 2},
    };
    for (const Case& k : cases) {
        ChordRecognition c;
        EXPECT_EQ(detect(c, k.keys), std::make_pair(k.type, k.root)) << k.what;
    }
}

TEST(ChordRecognition, NoChordKeyKeepsTheChordAndDetectCorrectCorrectsIt) {
    ChordRecognition c;
    detect(c, {60, 63, 67});  // C min
    EXPECT_EQ(detect(c, {40, 41}), std::make_pair(1, 0)) << "Detect keeps the chord";
    EXPECT_EQ(detect(c, {}), std::make_pair(1, 0));

    c.settings.mode = ChordMode::DetectCorrect;
    c.settings.scale = 0;  // C major: C min becomes C major
    EXPECT_EQ(detect(c, {}), std::make_pair(0, 0));
    // Detected chords are corrected: C# major in C major is D sus4.
    EXPECT_EQ(detect(c, {61, 65, 68}), std::make_pair(15, 2));
    // So is the fallback: C4 E4 is C major, in the scale already.
    EXPECT_EQ(detect(c, {60, 64}), std::make_pair(0, 0));
    // The key root moves the degrees: D min in D major is D major.
    c.settings.keyRoot = 2;
    EXPECT_EQ(detect(c, {62, 65, 69}), std::make_pair(0, 2));
}

TEST(ChordRecognition, CreateBuildsTheDiatonicChordOfTheLastKey) {
    struct Case {
        int scale, keyRoot, add76, add9, key, type, root;
    };
    const Case cases[] = {
        {0, 0, 3, 0, 67, 6, 7},    // G4 in C major, 7th/6th Many: maj7 (column 12)
        {0, 0, 0, 0, 62, 1, 2},    // D min
        {0, 0, 0, 2, 62, 21, 2},   // D min(add9)
        {0, 0, 1, 1, 67, 18, 7},   // column 5: 9
        {0, 0, 2, 0, 71, 14, 11},  // B dim7
        {1, 0, 0, 0, 60, 1, 0},    // C min
        {1, 0, 1, 1, 63, 20, 3},   // Eb, column 5: (add9)
        {1, 0, 2, 0, 70, 2, 10},   // Bb, column 8: 7
        {1, 0, 1, 0, 67, 3, 7},    // G, column 4: min7
        {1, 9, 3, 2, 69, 19, 9},   // A minor, tonic, column 14: min9
        {0, 7, 0, 0, 66, 13, 6},   // G major, F#: dim
    };
    for (const Case& k : cases) {
        ChordRecognition c;
        c.settings.mode = ChordMode::Create;
        c.settings.scale = k.scale;
        c.settings.keyRoot = k.keyRoot;
        c.settings.combination = k.add9 + 4 * k.add76;
        const uint8_t keys[2] = {50, static_cast<uint8_t>(k.key)};
        c.recognise(keys, 2);
        EXPECT_EQ(std::make_pair(c.type, c.root), std::make_pair(k.type, k.root)) << "key " << k.key;
    }
    // Independent rows of the table against their hand-copied values.
    const uint8_t majorSeventh[16] = {0, 0, 20, 20, 2, 18, 18, 18, 2, 18, 18, 18, 6, 6, 24, 24};
    EXPECT_EQ(0, std::memcmp(kDiatonicChordTable[0][7], majorSeventh, 16));
    const uint8_t minorThird[16] = {0, 0, 20, 20, 0, 20, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24};
    EXPECT_EQ(0, std::memcmp(kDiatonicChordTable[1][3], minorThird, 16));
}

TEST(ChordRecognition, CreateKeepsItsChordBelowTheChordKeysAndReusesTheLastKey) {
    ChordRecognition c;
    c.settings.mode = ChordMode::Create;
    c.settings.scale = 0;
    const uint8_t g[1] = {67};
    c.recognise(g, 1);
    EXPECT_EQ(std::make_pair(c.type, c.root), std::make_pair(0, 7));
    const uint8_t patternKey[2] = {67, 40};  // the last key is a pattern key
    c.recognise(patternKey, 2);
    EXPECT_EQ(std::make_pair(c.type, c.root), std::make_pair(0, 7));
    c.recognise(nullptr, 0);
    EXPECT_EQ(std::make_pair(c.type, c.root), std::make_pair(0, 7));

    const uint8_t a[1] = {69};
    c.recognise(a, 1);
    EXPECT_EQ(std::make_pair(c.type, c.root), std::make_pair(1, 9));
    // A parameter change voices again from the remembered key.
    c.settings.combination = 12;  // 7th/6th Many
    c.recogniseAgain(nullptr, 0);
    EXPECT_EQ(std::make_pair(c.type, c.root), std::make_pair(3, 9));
    // After a stop the key is forgotten and the last chord stays.
    c.forgetChordKey();
    c.settings.combination = 0;
    c.recogniseAgain(nullptr, 0);
    EXPECT_EQ(std::make_pair(c.type, c.root), std::make_pair(3, 9));

    // Plain Detect keeps its chord on a parameter change; Detect/Correct detects again.
    ChordRecognition d;
    const uint8_t keys[3] = {60, 63, 67};
    d.recognise(keys, 3);
    d.setChord(5, 0);
    d.recogniseAgain(keys, 3);
    EXPECT_EQ(std::make_pair(d.type, d.root), std::make_pair(0, 5));
    d.settings.mode = ChordMode::DetectCorrect;
    d.settings.scale = 1;
    d.recogniseAgain(keys, 3);
    EXPECT_EQ(std::make_pair(d.type, d.root), std::make_pair(1, 0));
}

TEST(ChordRecognition, CorrectionTableAgainstHandWorkedRows) {
    ChordRecognition c;
    const ScaleCorrectionTable& table = c.correctionTable();
    struct Row {
        int scale, degree, type, degreeOut, typeOut;
    };
    const Row rows[] = {
        {0, 0, 1, 0, 0},    // C min in C major: C major (11 beats sus4's 11 by table order)
        {0, 1, 0, 2, 15},   // C# major: D sus4 (20 + 1 + 2 x 10)
        {0, 6, 1, 7, 0},    // F# min: G major (20 + 1 + 2 x 10)
        {0, 0, 0, 0, 0},    // in the scale: unchanged
        {0, 2, 3, 2, 3},    // D min7: unchanged
        {1, 7, 0, 7, 1},    // G major in C minor: G min
        {1, 3, 0, 3, 0},    // Eb major: unchanged
        {1, 0, 2, 0, 3},    // C7 in C minor: C min7 (1 + 10)
    };
    for (const Row& r : rows) {
        const ChordCorrection got = table.at(r.scale, r.degree, r.type);
        EXPECT_EQ(std::make_pair(int{got.degree}, int{got.type}), std::make_pair(r.degreeOut, r.typeOut))
            << "scale " << r.scale << " degree " << r.degree << " type " << r.type;
    }
    EXPECT_EQ(chordFitCost(0, 0, 0, 1, 0), 11);
    EXPECT_EQ(chordFitCost(1, 15, 1, 0, 0), 41);
    EXPECT_EQ(chordFitCost(1, 0, 0, 0, 0), 1000000);
    EXPECT_EQ(chordFitCost(2, 3, 0, 1, 0), 101) << "one note more";
    EXPECT_EQ(chordFitCost(2, 1, 0, 3, 0), 1 + 50 + 10) << "one note fewer, the seventh lost";
    // Every entry lies in its scale unless nothing fits; the shift table agrees with the scales.
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(kScaleShiftTable[s][(i + kScaleShiftTable[s][i] + 12) % 12], 0);
            for (int t = 0; t < kChordTypeCount; ++t) {
                const ChordCorrection e = table.at(s, i, t);
                EXPECT_LT(chordFitCost(e.degree, e.type, 0, e.type, s), 1) << s << " " << i << " " << t;
            }
        }
}

TEST(ChordRecognition, VoicingTableHoldsTheTemplatesChordTones) {
    EXPECT_EQ(voiceRow(0, 0, 0), (std::vector<int>{36, 43, 52, 60, 67, 76, 84, -1, 0, 0}));
    EXPECT_EQ(voiceRow(2, 2, 1), (std::vector<int>{0, 48, 55, 58, 64, 67, -1, 0, 0, 0}));
    EXPECT_EQ(chordVoicingRow(0, 0, 0)[1], 43);
    EXPECT_EQ(chordVoicingRow(0, 13, 0)[1], 42) << "36+F in C dim";
    EXPECT_EQ(chordVoicingRow(0, 3, 0)[5], 75) << "72+T in C min7";
    EXPECT_EQ(voiceRow(1, 0, 0), (std::vector<int>{36, 43, 52, 55, 0, 60, 64, -1, 0, 0}));
    EXPECT_EQ(voiceRow(3, 17, 2), (std::vector<int>{50, 60, 0, 67, 0, -1, 0, 0, 0, 0})) << "Strings sus2, inversion 2";
    EXPECT_EQ(voiceRow(6, 16, 0), (std::vector<int>{36, 41, -1, 0, 0, 0, 0, 0, 0, 0})) << "2-Note 7sus4";
    EXPECT_EQ(voiceRow(5, 25, 0), (std::vector<int>{36, 49, 58, -1, 0, 0, 0, 0, 0, 0})) << "3-Note 7(b9)";

    const int slotCounts[kChordLayoutCount] = {7, 7, 6, 5, 5, 3, 2, 3};
    const int inversions[kChordLayoutCount] = {3, 3, 2, 3, 1, 1, 1, 1};
    for (int layout = 0; layout < kChordLayoutCount; ++layout)
        for (int t = 0; t < kChordTypeCount; ++t) {
            const bool ninth = t == 18 || t == 19 || t >= 22;
            const bool add9 = t == 20 || t == 21;
            for (int inv = 0; inv < kChordInversionCount; ++inv) {
                bool exists = inv < inversions[layout];
                if ((layout == 1 && ninth && inv > 0) || (layout == 2 && (ninth || add9) && inv > 0)) exists = false;
                const std::vector<int> row = voiceRow(layout, t, inv);
                if (!exists) {
                    EXPECT_EQ(row, (std::vector<int>{-1, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << layout << " " << t << " " << inv;
                    continue;
                }
                EXPECT_EQ(row[slotCounts[layout]], -1) << layout << " " << t << " " << inv;
                const std::set<int> tones = chordPitchClasses(t, 0);
                for (int k = 0; k < slotCounts[layout]; ++k) {
                    if (row[k] == 0) continue;
                    EXPECT_TRUE(tones.count(row[k] % 12)) << layout << " " << t << " " << inv << " " << k;
                }
                for (int k = slotCounts[layout] + 1; k < kChordVoiceSlots; ++k) EXPECT_EQ(row[k], 0);
            }
        }
    EXPECT_EQ(chordVoicingRow(8, 0, 0)[0], -1);
    EXPECT_EQ(chordVoicingRow(0, 26, 0)[0], -1);
}

TEST(ChordRecognition, VoicingSendsTheSlotsFillsThePoolAndReleasesThePreviousChord) {
    ChordRecognition c;
    rux::platform::Random random(7);
    ChordEventList offs, ons;
    c.setChord(7, 0);  // G major
    c.voiceChord(90, 0.0f, random, false, offs, ons);
    EXPECT_EQ(offs.count, 0);
    ASSERT_EQ(ons.count, 7);
    const int expected[7] = {43, 50, 59, 67, 74, 83, 91};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(ons.events[i].status, 0x10);
        EXPECT_EQ(ons.events[i].note, expected[i]);
        EXPECT_EQ(ons.events[i].velocity, 90);
        EXPECT_EQ(c.voices[i], expected[i]);
        EXPECT_EQ(c.pool.sorted[i].note, expected[i]);
    }
    EXPECT_EQ(c.voices[7], 0);
    EXPECT_EQ(c.pool.count, 7);

    // Full humanize: each velocity is r x 127 / 32767 of one draw per note.
    rux::platform::Random copy(99), drawn(99);
    offs.clear();
    ons.clear();
    c.settings.layout = 5;  // 3-Note
    c.setChord(0, 0);
    c.voiceChord(90, 1.0f, copy, false, offs, ons);
    ASSERT_EQ(offs.count, 7) << "the previous chord ends while not playing";
    EXPECT_EQ(offs.events[0].status, 0x80);
    EXPECT_EQ(offs.events[0].note, 43);
    ASSERT_EQ(ons.count, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ons.events[i].velocity, static_cast<int>(static_cast<float>(drawn.next()) * 127.0f / 32767.0f));
    EXPECT_EQ(c.pool.count, 3);

    // While playing the previous chord's notes are the phrase's to end.
    offs.clear();
    ons.clear();
    c.voiceChord(90, 0.0f, random, true, offs, ons);
    EXPECT_EQ(offs.count, 0);
    EXPECT_EQ(ons.count, 3);

    offs.clear();
    c.releaseChord(false, offs);
    EXPECT_EQ(offs.count, 3);
    EXPECT_EQ(c.voices[0], 0);
    EXPECT_TRUE(c.pool.purgePending) << "released entries stay until the next insertion";
    EXPECT_EQ(c.pool.count, 3);
    c.pool.insert(70, 100);
    EXPECT_EQ(c.pool.count, 1);
}

TEST(ChordRecognition, OctaveAndInversionFollowTheReferenceVoicing) {
    struct Case {
        const char* what;
        bool autoInversion;
        int shift, inversion;
    };
    // C major (Wide) held long enough becomes the reference; G major then
    // costs |sum of the moved varying slots|: (-1, 1) 4, (-1, 0) 20, (0, 0) 28.
    const Case cases[] = {{"automatic inversion", true, -1, 1}, {"inversion off: the shift still follows", false, -1, 0}};
    for (const Case& k : cases) {
        ChordRecognition c;
        c.settings.autoInversion = k.autoInversion;
        rux::platform::Random random(1);
        ChordEventList offs, ons;
        c.voiceChord(100, 0.0f, random, true, offs, ons);
        EXPECT_FALSE(c.hasReference());
        c.advance(5000);
        EXPECT_FALSE(c.hasReference());
        c.advance(1);
        ASSERT_TRUE(c.hasReference());
        EXPECT_EQ(c.reference[6], 84);
        c.setChord(7, 0);
        EXPECT_FLOAT_EQ(c.voicingCost(-1, 1), 4.0f);
        EXPECT_FLOAT_EQ(c.voicingCost(-1, 0), 20.0f);
        EXPECT_FLOAT_EQ(c.voicingCost(0, 0), 28.0f);
        EXPECT_FLOAT_EQ(c.voicingCost(-1, 2), 11.0f);
        ons.clear();
        c.voiceChord(100, 0.0f, random, true, offs, ons);
        EXPECT_EQ(c.octaveShift(), k.shift) << k.what;
        EXPECT_EQ(c.inversion(), k.inversion) << k.what;
        const int32_t* row = chordVoicingRow(0, 0, k.inversion);
        ASSERT_EQ(ons.count, 7);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(ons.events[i].note, row[i] + 7 - 12 * (k.shift == -1)) << k.what;
    }
}

TEST(ChordRecognition, VoicingCostEdges) {
    ChordRecognition c;
    int32_t reference[kChordVoiceSlots] = {36, 43, 52, 60, 67, 76, 84, 0, 0, 0};
    c.setReference(reference);
    c.settings.layout = 4;  // Brass: inversion 0 only
    EXPECT_FLOAT_EQ(c.voicingCost(0, 1), 1000.0f);
    c.settings.layout = 0;
    c.settings.lowestBassKey = 36;  // C2: shift -1 puts the bass at C1
    EXPECT_FLOAT_EQ(c.voicingCost(-1, 0), 1000.0f);
    EXPECT_FLOAT_EQ(c.voicingCost(0, 0), 0.0f);
    c.settings.layout = 2;  // Guitar inversion 1: slot 0 is empty, slot 1 is the bass (48)
    c.settings.lowestBassKey = 37;
    EXPECT_FLOAT_EQ(c.voicingCost(-1, 1), 1000.0f);
    EXPECT_LT(c.voicingCost(0, 1), 1000.0f);

    // When every candidate costs 1,000 the first one tried is kept.
    c.settings.layout = 0;
    c.settings.lowestBassKey = 100;
    rux::platform::Random random(1);
    ChordEventList offs, ons;
    c.voiceChord(100, 0.0f, random, true, offs, ons);
    EXPECT_EQ(c.octaveShift(), -1);
    EXPECT_EQ(c.inversion(), 0);
    EXPECT_EQ(ons.events[0].note, 24);

    // Same note count: both lists are compacted before comparing. Piano C
    // major (an empty slot 4) against a seven-note reference one slot apart.
    int32_t shifted[kChordVoiceSlots] = {36, 43, 52, 55, 60, 64, 0, 0, 0, 0};
    c.setReference(shifted);
    c.settings.layout = 1;
    c.settings.lowestBassKey = 29;
    c.setChord(0, 0);
    // Compacted: 36 43 52 55 60 64 against the same; nothing moves.
    EXPECT_FLOAT_EQ(c.voicingCost(0, 0), 0.0f);
    // Without a reference the first voicing is shift 0, inversion 0.
    ChordRecognition fresh;
    fresh.setChord(0, 0);
    fresh.voiceChord(100, 0.0f, random, true, offs, ons);
    EXPECT_EQ(fresh.octaveShift(), 0);
    EXPECT_EQ(fresh.inversion(), 0);
}

TEST(ChordRecognition, ReferenceIsForgottenSeventyThousandSamplesAfterTheRelease) {
    ChordRecognition c;
    rux::platform::Random random(1);
    ChordEventList offs, ons;
    c.voiceChord(100, 0.0f, random, true, offs, ons);
    c.advance(6000);
    ASSERT_TRUE(c.hasReference());
    c.startForgetTimer();
    c.advance(70000);
    EXPECT_TRUE(c.hasReference());
    c.advance(1);
    EXPECT_FALSE(c.hasReference());
    EXPECT_EQ(c.reference[0], -1);
    EXPECT_EQ(c.referenceHoldTimer(), -1);
    EXPECT_EQ(c.referenceForgetTimer, -1);
    // A new voicing stops the forget timer.
    c.voiceChord(100, 0.0f, random, true, offs, ons);
    c.startForgetTimer();
    c.voiceChord(100, 0.0f, random, true, offs, ons);
    c.advance(80000);
    EXPECT_TRUE(c.hasReference());
}

TEST(ChordRecognition, PoolKeepsArrivalAndPitchOrder) {
    ChordPool pool;
    for (int note : {64, 48, 72, 55}) EXPECT_TRUE(pool.insert(note, note + 1));
    EXPECT_FALSE(pool.insert(55, 9)) << "an equal note is not inserted again";
    ASSERT_EQ(pool.count, 4);
    const int sorted[4] = {48, 55, 64, 72};
    const int arrival[4] = {64, 48, 72, 55};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pool.sorted[i].note, sorted[i]);
        EXPECT_EQ(pool.sorted[i].velocity, sorted[i] + 1);
        EXPECT_EQ(pool.arrival[i].note, arrival[i]);
    }
    for (int note = 80; note < 90; ++note) pool.insert(note, 1);
    EXPECT_EQ(pool.count, ChordPool::kCapacity);
    EXPECT_EQ(pool.sorted[9].note, 85);
    pool.purge();
    EXPECT_EQ(pool.count, ChordPool::kCapacity);
    EXPECT_FALSE(pool.sorted[0].alive);
    EXPECT_TRUE(pool.insert(60, 100));
    EXPECT_EQ(pool.count, 1);
    EXPECT_TRUE(pool.sorted[0].alive);
}

TEST(ChordRecognition, HeldNotePolicyOnAChordChange) {
    // Piano, a phrase playing: C7 (36 43 52 55 58 60 64) changes under two
    // sounding voices, the third (slot 2, 52) and the seventh (slot 4, 58).
    // C major leaves slot 4 empty; C min moves slot 2 to 51.
    struct Case {
        const char* what;
        HeldNotePolicy policy;
        int newType;
        std::vector<std::vector<float>> events;  // status, note, semitones
    };
    const Case cases[] = {
        {"Kept, C major", HeldNotePolicy::Kept, 0, {}},
        {"Choked, C major", HeldNotePolicy::Choked, 0, {{0x80, 70, 0}}},
        {"Retuned, C major: the emptied slot ends as choked", HeldNotePolicy::Retuned, 0, {{0x80, 70, 0}}},
        {"Kept, C min", HeldNotePolicy::Kept, 1, {}},
        {"Choked, C min", HeldNotePolicy::Choked, 1, {{0x80, 64, 0}, {0x80, 70, 0}}},
        {"Retuned, C min", HeldNotePolicy::Retuned, 1, {{0x20, 64, -1}, {0x80, 70, 0}}},
    };
    for (const Case& k : cases) {
        ChordRecognition c;
        c.settings.layout = 1;
        c.settings.policy = k.policy;
        rux::platform::Random random(1);
        ChordEventList offs, ons;
        c.setChord(0, 2);
        c.voiceChord(100, 0.0f, random, true, offs, ons);
        ASSERT_EQ(c.voices[4], 58);
        c.markSounding(52);
        c.markSounding(58);
        c.markSounding(61);  // no slot holds it
        EXPECT_EQ(c.sounding[2], 52);
        EXPECT_EQ(c.sounding[4], 58);
        c.setChord(0, k.newType);
        c.voiceChord(100, 0.0f, random, true, offs, ons);
        ChordEventList out;
        c.handleChangedVoices(12, out);
        ASSERT_EQ(out.count, static_cast<int>(k.events.size())) << k.what;
        for (int i = 0; i < out.count; ++i) {
            EXPECT_EQ(out.events[i].status, k.events[i][0]) << k.what;
            EXPECT_EQ(out.events[i].note, k.events[i][1]) << k.what;
            EXPECT_FLOAT_EQ(out.events[i].semitones, k.events[i][2]) << k.what;
        }
        // No retune ever moves a note to the bottom of the keyboard.
        for (int i = 0; i < out.count; ++i) {
            if (out.events[i].status != 0x20) continue;
            EXPECT_GT(out.events[i].note + out.events[i].semitones, 12.0f);
        }
    }
    // A released note no longer sounds; a stop clears every slot.
    ChordRecognition c;
    rux::platform::Random random(1);
    ChordEventList offs, ons;
    c.voiceChord(100, 0.0f, random, true, offs, ons);
    c.markSounding(36);
    c.markSounding(43);
    c.unmarkSounding(36);
    EXPECT_EQ(c.sounding[0], -1);
    EXPECT_EQ(c.sounding[1], 43);
    c.clearSounding();
    EXPECT_EQ(c.sounding[1], -1);
}

TEST(ChordRecognition, GestureSpreadsSetThePolicyDelays) {
    ChordRecognition c;
    auto triad = [&c] {
        for (int i = 0; i < 3; ++i) {
            c.updateGestureStats();
            c.advance(100);
        }
    };
    triad();
    EXPECT_EQ(c.spreadAverage(), 0);
    EXPECT_EQ(c.lastSpread, 200);
    const int averages[3] = {400, 800, 1200};
    for (int g = 0; g < 3; ++g) {
        c.advance(6000);
        triad();
        EXPECT_EQ(c.spreadAverage(), averages[g]) << "gesture " << g + 2;
        EXPECT_EQ(c.spreadMaximum(), 1200);
    }
    // A single note is a gesture of its own that records nothing.
    c.advance(6000);
    c.updateGestureStats();
    c.advance(6000);
    c.updateGestureStats();
    EXPECT_EQ(c.spreadAverage(), 1200);
    EXPECT_EQ(c.lastSpread, 0);

    struct Case {
        ChordMode mode;
        HeldNotePolicy policy;
        int change, first;
    };
    const Case cases[] = {
        {ChordMode::Detect, HeldNotePolicy::Kept, 0, 1200},
        {ChordMode::Detect, HeldNotePolicy::Choked, 1600, 1200},
        {ChordMode::DetectCorrect, HeldNotePolicy::Retuned, 1200, 0},
        {ChordMode::Create, HeldNotePolicy::Kept, 0, 0},
        {ChordMode::Create, HeldNotePolicy::Choked, 0, 0},
        {ChordMode::Create, HeldNotePolicy::Retuned, 0, 0},
    };
    for (const Case& k : cases) {
        c.settings.mode = k.mode;
        c.settings.policy = k.policy;
        EXPECT_EQ(c.chordChangeDelay(), k.change);
        EXPECT_EQ(c.firstChordDelay(), k.first);
    }
}

TEST(ChordRecognition, ChordNamesAndEventBytes) {
    ChordRecognition c;
    char name[ChordRecognition::kNameBytes];
    const struct {
        int root, type;
        const char* text;
    } names[] = {{0, 0, "C"}, {1, 7, "C#min(maj7)"}, {10, 25, "A#7(b9)"}, {11, 23, "Bmin6/9"}, {9, 10, "A(b5)"}};
    for (const auto& n : names) {
        c.setChord(n.root, n.type);
        EXPECT_EQ(c.writeChordName(name), static_cast<int32_t>(std::strlen(n.text)));
        EXPECT_STREQ(name, n.text);
        EXPECT_EQ(name[ChordRecognition::kNameBytes - 1], 0);
    }

    uint8_t bytes[32];
    EXPECT_EQ((ChordNoteEvent{0x20, 70, 0, -2.0f}.write(bytes)), 8);
    EXPECT_EQ(bytes[0], 0x20);
    EXPECT_EQ(bytes[1], 70);
    EXPECT_FLOAT_EQ(midi::readFloat(bytes, 4), -2.0f);
    EXPECT_EQ((ChordNoteEvent{0x10, 60, 99, 0.0f}.write(bytes)), midi::kNoteEventSize);
    EXPECT_EQ(bytes[0], 0x10);
    EXPECT_EQ(bytes[2], 99);
    EXPECT_FLOAT_EQ(midi::readFloat(bytes, midi::kGainAt), 1.0f);
    EXPECT_EQ((ChordNoteEvent{0x80, 60, 0, 0.0f}.write(bytes)), 3);
    EXPECT_EQ(bytes[0], 0x80);
}

TEST(ChordRecognition, NothingAllocatesWhileChordsChange) {
    ChordRecognition c;
    rux::platform::Random random(3);
    const uint8_t chords[4][4] = {{60, 64, 67, 70}, {62, 65, 69, 72}, {55, 59, 62, 65}, {61, 62, 63, 64}};
    rux::test::AllocationScope scope;
    for (int round = 0; round < 64; ++round) {
        c.settings.mode = static_cast<ChordMode>(round % 3);
        c.settings.layout = round % kChordLayoutCount;
        c.settings.policy = static_cast<HeldNotePolicy>(round % 3);
        c.recognise(chords[round % 4], 4);
        c.updateGestureStats();
        ChordEventList offs, ons, changed;
        c.voiceChord(100, 0.3f, random, round % 2 == 0, offs, ons);
        for (int i = 0; i < ons.count; i += 2) c.markSounding(ons.events[i].note);
        c.handleChangedVoices(12, changed);
        char name[ChordRecognition::kNameBytes];
        c.writeChordName(name);
        c.advance(2000);
    }
    EXPECT_EQ(scope.allocations(), 0u);
}

} // namespace
