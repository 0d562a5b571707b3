/*
 * Builds new chord phrases and varies existing ones from a seeded random stream. generate reads
 * the phrase's range, velocity spread, strum types and grid feel. It then fills lanes of evenly
 * spaced steps with random grid, period and phase, and lets some lanes borrow notes from others.
 * Next it removes duplicates and, at lower depths, mixes the lanes into the phrase's own steps
 * before writing them back as start/end pairs. varyEntries then nudges velocities and variants.
 * setDepth and setSwitches must be called before randomizePhrase, because they choose which stages
 * run and how strongly.
 */
#include "modules/midi/chords/ChordSeqRandomize.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

namespace {

// Step lengths drawn for straight and for triplet phrases.
constexpr float kChordRandStraightLengths[8] = {0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.5f};
// In beats: 1/6 is a sixteenth triplet and 1 a quarter note.
constexpr float kChordRandTripletLengths[6] = {1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 3.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
// Periods (in steps) of the strum lanes 3 and 4 and of the others.
constexpr int32_t kChordRandStrumPeriods[5] = {2, 3, 4, 6, 8};
// The strum lanes draw from longer periods, so their steps fall less often than in the other
// lanes.
constexpr int32_t kChordRandOtherPeriods[5] = {1, 2, 3, 4, 8};
// The command of each lane (lane 3 draws its own).
constexpr int32_t kChordRandLaneCommands[7] = {8, 10, 12, 0, 8, 10, 12};

// An index trunc(r * span / 32767 + 0.5) for a draw r.
int32_t chordRandIndex(int r, int32_t span) {
    // Rounds a draw in 0..32767 to 0..span inclusive. Example: r = 16384 with span 7 gives
    // trunc(3.5 + 0.5) = 4. Each table used with span s therefore has s + 1 entries.
    return static_cast<int32_t>(static_cast<float>(r) * static_cast<float>(span) / 32767.0f + 0.5f);
}

// How far t lies from the nearest point of a grid: a step on the triplet
// grid is nearer to it than to the sixteenths.
float chordRandGridDistance(float t, float grid) {
    // Example: t = 1/3 lies 0.083 from the sixteenth grid and about 0 from the 1/6 grid. A point
    // on the beat is 0 from both, and ties count toward the straight feel in generate.
    const float r = std::fmod(std::fabs(t), grid);
    return std::min(r, grid - r);
}

int32_t chordRandClamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// An entry counts when it is not an end and not a command-0 start, so entries with any other
// status are included.
bool chordRandCollected(const ChordPhraseEntry& e) {
    return e.status != kChordStepEnd && !(e.status == kChordStepStart && e.command == 0);
}

// The lane note whose start is nearest to start (the first of equally near
// ones); -1 for an empty lane.
int32_t chordRandNearest(const ChordSeqRandomize::NoteList& lane, float start) {
    // The strict comparison keeps the first of equally near notes.
    int32_t best = -1;
    float bestDistance = 0.0f;
    for (int32_t i = 0; i < lane.count; ++i) {
        const float distance = std::fabs(lane.notes[i].start - start);
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

// Folds commands into five strum codes: 0..7 give 3, 8..9 give 0, 10..11 give 1, 12..13 give 2 and
// 14..22 give 4. Negative commands and those above 22 give -1.
int32_t strumCodeOfCommand(int32_t command) {
    if (command < 0) return -1;
    if (command <= 7) return 3;
    if (command <= 9) return 0;
    if (command <= 11) return 1;
    if (command <= 13) return 2;
    if (command <= 22) return 4;
    return -1;
}

// Picks one command per code, so commandOfStrumCode(strumCodeOfCommand(c)) is c only for 5, 8, 10,
// 12 and 14. An unknown code gives 8.
uint8_t commandOfStrumCode(int32_t code) {
    switch (code) {
    case 0: return 8;
    case 1: return 10;
    case 2: return 12;
    case 3: return 5;
    case 4: return 14;
    default: return 8;
    }
}

void ChordSeqRandomize::NoteList::removeAt(int32_t i) {
    if (i < 0 || i >= count) return;
    // Later notes shift down one place to keep the list packed; an out-of-range index does
    // nothing.
    for (int32_t j = i; j + 1 < count; ++j) notes[j] = notes[j + 1];
    --count;
}

// Each instance starts its random stream from its own seed.
ChordSeqRandomize::ChordSeqRandomize() : random_(rux::platform::nextInstanceSeed()) {}

ChordSeqRandomize::~ChordSeqRandomize() = default;

void ChordSeqRandomize::setDepth(float value) {
    depth_ = value;
    // Depth falls into three levels: below 0.33 gives 0.1, below 0.66 gives 0.5, and anything
    // higher gives 1.0.
    level_ = value < 0.33f ? 0.1f : (value < 0.66f ? 0.5f : 1.0f);
}

void ChordSeqRandomize::setSwitches(bool phrase, bool levelVariation, bool typeVariation) {
    phrase_ = phrase;
    levelVariation_ = levelVariation;
    typeVariation_ = typeVariation;
}

void ChordSeqRandomize::borrowNotes(NoteList& lane, const NoteList& donor, rux::platform::Random& random) {
    random.next();  // drawn and not used
    // Both draws happen even for an empty donor, so the number of draws taken from the stream does
    // not depend on the donor.
    const int32_t q = chordRandIndex(random.next(), 5);
    if (donor.count < 1) return;
    for (int32_t i = 0; i < lane.count; ++i) {
        // Every fifth lane note, offset by q, is replaced by the donor's nearest note. Example: q
        // = 2 replaces notes 3, 8, 13 and so on.
        if ((q + i) % 5 != 0) continue;
        const int32_t n = chordRandNearest(donor, lane.notes[i].start);
        if (n >= 0) lane.notes[i] = donor.notes[n];
    }
}

void ChordSeqRandomize::removeDuplicateNotes(NoteList& list) {
    for (int32_t i = 0; i < list.count; ++i) {
        for (int32_t j = 0; j < list.count;) {
            if (j == i) {
                ++j;
                continue;
            }
            const Note& first = list.notes[i];
            const Note& other = list.notes[j];
            // A note duplicates note i when it has the same command and either starts within
            // 0.0001 beats of i or starts inside i's span.
            const bool same = first.command == other.command &&
                              (std::fabs(other.start - first.start) < 0.0001f ||
                               (other.start > first.start && other.start < first.start + first.length));
            if (!same) {
                ++j;
                continue;
            }
            list.removeAt(j);
            // Removing a note before i shifts note i down one place, so i is moved with it and
            // keeps pointing at the same note.
            if (j < i) --i;
        }
    }
}

void ChordSeqRandomize::mixNotes(NoteList& group, const NoteList& lane, float x, rux::platform::Random& random) {
    const float a = static_cast<float>(random.next()) / 32767.0f;
    // The whole group is replaced by the lane only when a * x > 0.5, which needs x > 0.5.
    if (a * x > 0.5f) {
        group = lane;
        return;
    }
    // An x above 0.5 that missed the wholesale swap leaves the group unchanged. Otherwise each
    // note is swapped with probability x.
    if (x > 0.5f) return;
    for (int32_t i = 0; i < group.count; ++i) {
        if (!(x > static_cast<float>(random.next()) / 32767.0f)) continue;
        const int32_t n = chordRandNearest(lane, group.notes[i].start);
        if (n >= 0) group.notes[i] = lane.notes[n];
    }
}

void ChordSeqRandomize::generate(ChordPhrase& phrase) {
    // The stages run in order, and each draws from the same stream.
    const int32_t count = chordPhraseCount(phrase);

    // 1. The bar-aligned range of the phrase.
    if (count > 0) {
        // The range runs from the bar holding the first entry to the end of the bar holding the
        // last one.
        loopRange_[0] = std::trunc(phrase.entries[0].time / 4.0f) * 4.0f;
        const float b = std::trunc(phrase.entries[count - 1].time / 4.0f) * 4.0f;
        // Example: a last entry at 9.5 lies in the bar at 8, so the range ends at 12. A bar past
        // 12 is capped at 16.
        loopRange_[1] = b > 12.0f ? 16.0f : (b < 0.0f ? 4.0f : b + 4.0f);
    } else {
        loopRange_[0] = phrase.loopStart;
        loopRange_[1] = phrase.loopEnd;
    }

    // 2. Velocity profile.
    int32_t m = 100;
    // m is (100 + sum) / n over the collected entries, and h is their mean absolute distance from
    // m. With nothing collected, m stays 100 and h stays 0.
    int32_t h = 0;
    {
        int32_t n = 0;
        int32_t sum = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (!chordRandCollected(phrase.entries[i])) continue;
            sum += phrase.entries[i].velocity;
            ++n;
        }
        if (n > 0) {
            m = (100 + sum) / n;
            int32_t deviation = 0;
            for (int32_t i = 0; i < count; ++i) {
                if (!chordRandCollected(phrase.entries[i])) continue;
                deviation += std::abs(static_cast<int32_t>(phrase.entries[i].velocity) - m);
            }
            h = deviation / n;
        }
    }

    // 3. The steps by strum type, and the grid feel.
    for (auto& g : groups_) g.count = 0;
    int32_t feel = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ChordPhraseEntry& e = phrase.entries[i];
        if (e.status != kChordStepStart || e.command == 0 || e.command > 22) continue;
        const int32_t end = findNoteOff(phrase, i);
        if (end < 0) continue;
        const int32_t code = strumCodeOfCommand(e.command);
        if (code < 0) continue;
        // feel rises for each step that lies nearer the triplet grid and falls for each that is
        // nearer the sixteenths; a tie counts as straight.
        feel += chordRandGridDistance(e.time, 0.25f) > chordRandGridDistance(e.time, 1.0f / 6.0f) ? 1 : -1;
        groups_[code].add(Note{e.time, phrase.entries[end].time - e.time, e.command, e.velocity, e.variant, e.flags});
    }

    // 4 and 5. The lanes.
    for (int32_t k = 0; k < kLaneCount; ++k) {
        // A straight grid is drawn unless more steps leaned triplet than straight.
        const float g = feel < 1 ? kChordRandStraightLengths[chordRandIndex(draw(), 7)]
                                 : kChordRandTripletLengths[chordRandIndex(draw(), 5)];
        const int32_t period = (k == 3 || k == 4) ? kChordRandStrumPeriods[chordRandIndex(draw(), 4)]
                                                  : kChordRandOtherPeriods[chordRandIndex(draw(), 4)];
        const int32_t phase = chordRandIndex(draw(), 3);
        float u = g;
        // With a 50% chance the note length is halved up to four times while it stays above 0.3.
        // Example: g = 1 with 3 halvings gives 0.5 and then 0.25, where the halving stops.
        const int32_t halvings = chordRandIndex(draw(), 4);
        if (draw01() > 0.5f)
            for (int32_t t = 0; t < halvings && u > 0.3f; ++t) u *= 0.5f;
        const float length = u - 0.0001f;

        int32_t command = kChordRandLaneCommands[k];
        // Lane 3 gets command 5 or 14, which is strum code 3 or 4.
        if (k == 3) command = draw01() > 0.5f ? 5 : 14;

        NoteList& lane = lanes_[k];
        lane.count = 0;
        int32_t counter = phase;
        // Grid slots run while s < 16 - g. counter starts at phase, so a note goes in every
        // period-th slot. Example: g = 0.5, period 4 and phase 1 place notes at 1.5, 3.5, 5.5 and
        // so on.
        for (int32_t step = 0;; ++step, ++counter) {
            const float s = static_cast<float>(step) * g;
            if (!(s < 16.0f - g)) break;
            if (counter % period != 0) continue;
            // Each lane note's velocity is m minus trunc((0.25 - r) * h), clamped to 1..127.
            const float r = static_cast<float>(draw()) / 65535.0f;
            const int32_t velocity =
                chordRandClamp(m - static_cast<int32_t>((0.25f - r) * static_cast<float>(h)), 1, 127);
            lane.add(Note{s, length, command, velocity, 0, 0});
        }
    }

    // 6. Borrowing.
    for (int32_t k = 0; k < 3; ++k)
        if (draw01() > 0.5f) borrowNotes(lanes_[k], lanes_[k + 4], random_);

    // 7. Duplicates.
    for (int32_t k = 0; k < kGroupCount; ++k) removeDuplicateNotes(lanes_[k]);

    // 8. Merge.
    for (int32_t k = 0; k < kGroupCount; ++k) {
        // The phrase's own steps survive only for a non-empty phrase below full depth; otherwise
        // each group simply takes the lane's notes.
        if (count > 0 && level_ < 1.0f) {
            // x is 0.4 plus up to 0.4 * level + 0.1. Level 0.1 gives 0.4..0.45, so the wholesale
            // swap in mixNotes never happens. Level 0.5 gives 0.4..0.7.
            const float x = static_cast<float>(draw()) * (0.4f * level_ + 0.1f) / 32767.0f + 0.4f;
            mixNotes(groups_[k], lanes_[k], x, random_);
            removeDuplicateNotes(groups_[k]);
        } else {
            groups_[k] = lanes_[k];
        }
    }

    // 9. Write-back, within the record's 512 entries.
    int32_t written = 0;
    for (int32_t k = 0; k < kGroupCount; ++k) {
        for (int32_t i = 0; i < groups_[k].count; ++i) {
            const Note& n = groups_[k].notes[i];
            // Notes starting at or beyond the range end from stage 1 are dropped.
            if (!(n.start < loopRange_[1])) continue;
            // Once the record is full, the rest of the current group is skipped, and the remaining
            // groups are tried and skipped in the same way.
            if (written + 2 > kChordPhraseMaxEntries) break;
            ChordPhraseEntry& on = phrase.entries[written++];
            on.status = kChordStepStart;
            on.command = static_cast<uint8_t>(chordRandClamp(n.command, 0, 127));
            on.velocity = static_cast<uint8_t>(chordRandClamp(n.velocity, 0, 127));
            on.variant = static_cast<uint8_t>(chordRandClamp(n.variant, 0, 2));
            on.time = n.start;
            on.flags = n.flags;
            ChordPhraseEntry& off = phrase.entries[written++];
            off.status = kChordStepEnd;
            off.command = on.command;
            off.velocity = 0;
            off.variant = 0;
            off.time = n.start + n.length;
            off.flags = 0;
        }
    }
    phrase.count = written;
    // A single pair is already in order, so sorting is skipped unless at least two entries were
    // written.
    if (written >= 2) sortPhraseEntries(phrase, -1);
}

void ChordSeqRandomize::varyEntries(ChordPhrase& phrase) {
    const int32_t count = chordPhraseCount(phrase);
    for (int32_t i = 0; i < count; ++i) {
        ChordPhraseEntry& e = phrase.entries[i];
        if (!chordRandCollected(e)) continue;
        if (levelVariation_) {
            // x lies in [-0.5, 0.5) * level. A positive x moves the velocity toward 127 by that
            // fraction, and a negative one scales it down. Example: 100 with x = 0.25 gives 106,
            // and with x = -0.5 gives 50.
            const float x = (draw01() - 0.5f) * level_;
            const float v = static_cast<float>(e.velocity);
            const float varied = x >= 0.0f ? v + (127.0f - v) * x : v * (x + 1.0f);
            e.velocity = static_cast<uint8_t>(chordRandClamp(static_cast<int32_t>(varied), 1, 127));
        }
        // Variants are redrawn in 0..2 only for strum codes 3 and 4, and only at depth levels 0.5
        // and 1.0.
        if (typeVariation_ && level_ > 0.2f) {
            const int32_t code = strumCodeOfCommand(e.command);
            if (code == 3 || code == 4) e.variant = static_cast<uint8_t>(chordRandIndex(draw(), 2));
        }
    }
}

void ChordSeqRandomize::randomizePhrase(ChordPhrase& phrase) {
    // Variation runs after generation, so it applies to the newly generated steps when both are
    // on.
    if (phrase_) generate(phrase);
    if (levelVariation_ || typeVariation_) varyEntries(phrase);
}

} // namespace Rux::Vy
