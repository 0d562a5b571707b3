#pragma once
// The built-in rhythm and pitch-contour templates the randomizers of both
// phrase sequencers regrow phrases from (phrase units; a template spans one
// bar of 4 units), and what both randomizers measure alike.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "modules/midi/phrases/PhraseRecords.h"

namespace Rux::Vy::phrase {

inline constexpr int32_t kRhythmTemplateCount = 22;
inline constexpr int32_t kContourTemplateCount = 32;

struct RhythmPair {
    float time;
    float length;
};

// Rhythm templates (time / length in phrase units within 4 units); a row
// ends at its 16th pair or at the first negative time.
inline constexpr RhythmPair kRhythmTemplates[kRhythmTemplateCount][16] = {
    {{0, 0.25f}, {0.25f, 0.25f}, {0.5f, 0.25f}, {0.75f, 0.25f}, {1, 0.25f}, {1.25f, 0.25f}, {1.5f, 0.25f},
     {1.75f, 0.25f}, {2, 0.25f}, {2.25f, 0.25f}, {2.5f, 0.25f}, {2.75f, 0.25f}, {3, 0.25f}, {3.25f, 0.25f},
     {3.5f, 0.25f}, {3.75f, 0.25f}},
    {{0, 0.5f}, {0.5f, 0.5f}, {1, 0.5f}, {1.5f, 0.5f}, {2, 0.5f}, {2.5f, 0.5f}, {3, 0.5f}, {3.5f, 0.5f}, {-1, 0}},
    {{0, 0.25f}, {0.5f, 0.5f}, {1, 0.25f}, {1.5f, 0.5f}, {2, 0.25f}, {2.5f, 0.5f}, {3, 0.25f}, {3.5f, 0.5f}, {-1, 0}},
    {{0, 0.5f}, {0.5f, 0.5f}, {1, 0.25f}, {1.5f, 0.25f}, {1.75f, 0.25f}, {2, 0.25f}, {2.5f, 0.5f}, {3, 0.25f},
     {3.5f, 0.25f}, {3.75f, 0.25f}, {-1, 0}},
    {{0.5f, 0.5f}, {1.5f, 0.5f}, {2.5f, 0.5f}, {3.5f, 0.5f}, {-1, 0}},
    {{0.5f, 1}, {1.5f, 1}, {2.5f, 1}, {3.5f, 1}, {-1, 0}},
    {{0.5f, 0.25f}, {0.75f, 0.25f}, {1.5f, 0.25f}, {1.75f, 0.25f}, {2.5f, 0.25f}, {2.75f, 0.25f}, {3.5f, 0.25f},
     {3.75f, 0.25f}, {-1, 0}},
    {{0, 0.25f}, {0.25f, 0.25f}, {0.5f, 0.1f}, {1.5f, 1}, {2.5f, 1}, {3.5f, 1}, {-1, 0}},
    {{0, 1}, {2.5f, 0.5f}, {-1, 0}},
    {{0, 2}, {2.5f, 1}, {-1, 0}},
    {{0, 1}, {1.75f, 0.25f}, {2.5f, 0.5f}, {-1, 0}},
    {{0, 0.5f}, {1.75f, 0.25f}, {2.25f, 0.25f}, {2.75f, 0.25f}, {3.25f, 0.25f}, {3.5f, 0.25f}, {3.75f, 0.25f}, {-1, 0}},
    {{0, 0.5f}, {1.25f, 0.5f}, {1.75f, 0.25f}, {2.25f, 0.25f}, {2.75f, 0.25f}, {3.25f, 0.25f}, {3.75f, 0.25f}, {-1, 0}},
    {{0, 0.25f}, {0.75f, 0.25f}, {1.5f, 0.25f}, {2.25f, 0.25f}, {3, 0.25f}, {3.75f, 0.25f}, {3.75f, 0.25f}, {-1, 0}},
    {{0, 0.5f}, {0.75f, 0.5f}, {1.5f, 0.5f}, {2.25f, 0.5f}, {3, 0.5f}, {3.75f, 0.5f}, {3.75f, 0.5f}, {-1, 0}},
    {{0, 0.5f}, {0.75f, 0.25f}, {1.5f, 0.5f}, {2.25f, 0.25f}, {3, 0.5f}, {3.75f, 0.25f}, {3.75f, 0.5f}, {-1, 0}},
    {{0, 0.5f}, {0.75f, 0.5f}, {1.5f, 0.5f}, {2, 0.5f}, {2.75f, 0.5f}, {3.5f, 0.5f}, {-1, 0}},
    {{0.75f, 0.5f}, {1.5f, 0.5f}, {2.75f, 0.5f}, {3.5f, 0.5f}, {-1, 0}},
    {{0.75f, 0.5f}, {1.5f, 0.75f}, {2.75f, 0.5f}, {3.5f, 0.75f}, {-1, 0}},
    {{0, 0.5f}, {1, 0.5f}, {1.5f, 0.5f}, {2, 0.5f}, {2.5f, 0.5f}, {3, 0.5f}, {-1, 0}},
    {{0, 0.5f}, {1, 0.5f}, {1.5f, 0.5f}, {2.5f, 0.5f}, {3, 0.5f}, {-1, 0}},
    {{0, 1}, {1, 0.5f}, {1.5f, 0.5f}, {2.25f, 0.75f}, {3, 0.5f}, {-1, 0}},
};

// Pitch-contour templates: semitone offsets per quarter of a phrase unit.
inline constexpr int8_t kContourTemplates[kContourTemplateCount][16] = {
    {0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12},
    {0, 7, 0, 7, 0, 7, 0, 5, 0, 7, 0, 7, 0, 7, 0, 5},
    {0, 3, 0, 7, 0, 3, 0, 7, 0, 3, 0, 7, 0, 3, 0, 7},
    {0, 7, 0, 7, 0, 12, 0, 12, 0, 7, 0, 7, 0, 12, 0, 12},
    {0, 3, 0, 2, 0, 3, 0, 2, 0, 3, 0, 2, 0, 3, 0, 2},
    {0, 3, 0, 3, 0, 3, 0, -2, 0, 3, 0, 3, 0, 3, 0, -2},
    {0, 0, 3, 3, 7, 7, 5, 5, 0, 0, 3, 3, 7, 7, 5, 5},
    {0, 0, 3, 3, 0, 0, 7, 7, 0, 0, 3, 3, 0, 0, 7, 7},
    {0, 0, 3, 3, 0, 0, 7, 7, 0, 0, 3, 3, 5, 5, 7, 7},
    {0, 0, 0, 0, 5, 7, 5, 7, 0, 0, 0, 0, 5, 7, 5, 7},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 3, 3, 5, 5, 7, 7},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 3, 2, 5, 3, 7, 5},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 3, 3, 7, 7, -2, -2},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 12, 12, 10, 10},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4},
    {0, 0, 12, 12, 0, 0, 12, 12, 0, 0, 12, 12, 0, 0, 12, 12},
    {0, 0, 12, 14, 0, 0, 12, 14, 0, 0, 12, 14, 0, 0, 12, 14},
    {0, 0, 10, 12, 0, 0, 12, 14, 0, 0, 10, 12, 0, 0, 12, 14},
    {0, 0, 10, 12, 0, 0, 10, 12, 0, 0, 10, 12, 0, 0, 10, 12},
    {0, 0, 7, 12, 0, 0, 7, 12, 0, 0, 7, 12, 0, 0, 7, 12},
    {0, 0, 7, 14, 0, 0, 7, 14, 0, 0, 7, 14, 0, 0, 7, 14},
    {0, 0, 5, 12, 0, 0, 7, 14, 0, 0, 5, 12, 0, 0, 7, 14},
    {0, 0, 5, 12, 0, 0, 5, 12, 0, 0, 5, 12, 0, 0, 5, 12},
    {-2, 0, 3, -2, 0, 3, -2, 0, 3, -2, 0, 3, -2, 0, 3, 0},
    {0, 3, 7, 0, 3, 7, 0, 3, 7, 0, 3, 7, 0, 3, 7, -2},
    {0, 0, 12, 0, 0, 12, 0, 0, 12, 0, 0, 12, 0, 0, 12, 12},
    {-2, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-2, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3},
    {-5, -5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-5, -5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3},
};

// Entries of a rhythm template: it ends at its 16th pair or at the first
// negative time.
inline int32_t rhythmTemplateLength(int32_t row) {
    int32_t n = 0;
    while (n < 16 && kRhythmTemplates[row][n].time >= 0.0f) ++n;
    return n;
}

// Indexes 0..N-1 ordered by distance with the exchange sort (a later entry
// moves forward only when strictly nearer).
template <int N>
void orderByDistance(int32_t (&order)[N], const float (&distance)[N]) {
    for (int32_t i = 0; i < N; ++i) order[i] = i;
    for (int32_t i = 0; i < N; ++i)
        for (int32_t j = i + 1; j < N; ++j)
            if (distance[order[j]] < distance[order[i]]) std::swap(order[i], order[j]);
}

// The tonic of a phrase (its most frequent pitch class, the lowest on ties)
// and its lowest note (127 for an empty phrase).
template <class Record>
void tonicAndLowest(const Record& r, int32_t* tonic, int32_t* lowest) {
    int32_t counts[12] = {};
    int32_t low = 127;
    for (int32_t i = 0; i < r.count; ++i) {
        ++counts[positiveMod(r.events[i].note, 12)];
        low = std::min(low, r.events[i].note);
    }
    int32_t best = 0;
    for (int32_t c = 1; c < 12; ++c)
        if (counts[c] > counts[best]) best = c;
    *tonic = best;
    *lowest = low;
}

} // namespace Rux::Vy::phrase
