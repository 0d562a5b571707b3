/*
 * Randomizes a polyphonic PhraseRecord in place using one seeded generator, so the order of the
 * random draws is part of the result. randomizePhrase is the entry point: it clamps notes, and
 * when the first switch set by configure is on, reorderPhrase splits the phrase into chord layers
 * and non-overlapping lines, regrows each one through regrowVoice, merges them and moves the notes
 * into a related scale. lanePass then varies level, cutoff, decay and pan. regrowVoice builds two
 * templates from rhythm and contour rows picked by feature distance, mixes them with combine,
 * retunes and folds the mix, and combines it with the voice. The shared state is the loop bounds
 * and source_ set on each call, the scratch records in work_, and the depth_, class_ and switches_
 * set by configure.
 */
#include "modules/midi/phrases/PolyPhraseRandomize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/HeldNotes.h"
#include "modules/midi/phrases/PhraseTemplates.h"
#include "modules/midi/phrases/PolyPhraseData.h"

namespace Rux::Vy {

namespace {

// Member pitch classes above the root, as bit masks.
constexpr uint16_t polyScaleMask(std::initializer_list<int> classes) {
    uint16_t m = 0;
    // Bit c stands for pitch class c above the root, so {0, 4, 7} gives 0x091; every mask fits in
    // the low 12 bits.
    for (int c : classes) m = static_cast<uint16_t>(m | (1u << c));
    return m;
}
// Every entry has bit 0 set and the last entry has all twelve bits set; findKey and the snapping
// loop in reorderPhrase both rely on this.
const uint16_t kPolyScales[PolyPhraseRandomize::kScales] = {
    polyScaleMask({0}),
    polyScaleMask({0, 7}),
    polyScaleMask({0, 4, 7}),
    polyScaleMask({0, 4, 5, 7}),
    polyScaleMask({0, 3, 7}),
    polyScaleMask({0, 3, 5, 7}),
    polyScaleMask({0, 4, 5, 7, 11}),
    polyScaleMask({0, 3, 5, 7, 10}),
    polyScaleMask({0, 4, 5, 7, 10}),
    polyScaleMask({0, 2, 4, 5, 7, 9, 11}),
    polyScaleMask({0, 2, 3, 5, 7, 8, 10}),
    polyScaleMask({0, 2, 4, 5, 7, 9, 10}),
    polyScaleMask({0, 1, 3, 4, 5, 7, 9, 11}),
    0x0FFF,
};

// The row is the scale found by findKey and the column is a random draw in reorderPhrase whose
// range grows with class_. Column 0 of each row is the row's own scale, so the smallest draws keep
// the scale.
const int8_t kPolyScaleSubstitution[PolyPhraseRandomize::kScales][PolyPhraseRandomize::kScales] = {
    {0, 1, 3, 4, 2, 5, 7, 6, 8, 9, 10, 11, 12, 13},    {1, 3, 4, 0, 2, 5, 7, 6, 8, 9, 10, 11, 12, 13},
    {2, 3, 6, 8, 9, 10, 9, 0, 1, 8, 9, 11, 12, 13},    {3, 2, 6, 8, 9, 10, 9, 0, 1, 11, 9, 9, 11, 13},
    {4, 5, 7, 1, 2, 10, 5, 0, 10, 10, 10, 10, 13, 13}, {5, 4, 7, 1, 2, 10, 5, 0, 10, 10, 10, 10, 12, 13},
    {6, 2, 3, 8, 9, 10, 9, 0, 1, 11, 10, 10, 11, 13},  {7, 4, 5, 1, 2, 10, 5, 0, 10, 10, 10, 10, 12, 13},
    {8, 2, 3, 6, 9, 10, 9, 0, 1, 11, 10, 10, 11, 13},  {9, 2, 3, 6, 11, 10, 9, 0, 1, 11, 10, 10, 11, 13},
    {10, 4, 5, 1, 2, 7, 5, 0, 10, 10, 10, 10, 12, 13}, {11, 8, 3, 6, 9, 10, 9, 0, 1, 2, 10, 10, 11, 13},
    {12, 12, 12, 13, 13, 13, 1, 2, 3, 4, 5, 6, 7, 8},  {13, 12, 11, 1, 10, 2, 9, 3, 8, 4, 7, 5, 6, 0},
};

bool polyIsMember(int32_t scale, int32_t pitchClass) {
    // positiveMod folds negative offsets such as pc - d into 0..11 before the bit test.
    return (kPolyScales[scale] >> phrase::positiveMod(pitchClass, 12)) & 1u;
}

// Appends e at its place by time (after the events at the same time).
bool polyInsertSorted(PhraseRecord& r, const PhraseEvent& e) {
    // A full record drops the event and returns false; fold uses this to stop early, and other
    // callers ignore it.
    if (r.count >= PhraseRecord::kMaxEvents || r.count < 0) return false;
    // The scan goes back from the end only over events with a later time, so events with equal
    // times keep the order they arrived in.
    int32_t at = r.count;
    while (at > 0 && r.events[at - 1].time > e.time) --at;
    for (int32_t i = r.count; i > at; --i) r.events[i] = r.events[i - 1];
    r.events[at] = e;
    ++r.count;
    return true;
}

// Events are copied in order without sorting, and any events past kMaxEvents are dropped.
void polyToRecord(PhraseRecord& out, const std::vector<PhraseEvent>& events, float loopStart, float loopEnd) {
    phrase::clear(out, loopStart, loopEnd);
    for (const PhraseEvent& e : events) {
        if (out.count >= PhraseRecord::kMaxEvents) break;
        out.events[out.count++] = e;
    }
}

bool polyOverlaps(const PhraseEvent& a, const PhraseEvent& b) {
    // Spans are half-open: an event that ends exactly where another starts does not overlap it.
    return a.time < b.time + b.length && b.time < a.time + a.length;
}

// The values are scaled to match the template rows in features_: density and length compare with
// the rhythm columns, and range and interval with the contour columns.
struct PolyVoiceFeatures {
    float density, length, range, interval;
};

PolyVoiceFeatures polyVoiceFeatures(const PhraseRecord& v) {
    PolyVoiceFeatures f{};
    const float e = v.loopEnd;
    // Counts events before loopEnd, treating the events as sorted by time, so the first event at
    // or past loopEnd ends the count.
    int32_t first = v.count;
    for (int32_t i = 0; i < v.count; ++i)
        if (v.events[i].time >= e) {
            first = i;
            break;
        }
    // Events per unit of loop length, times 0.25. For example, 8 events before loopEnd 4 give 0.5,
    // which is the same scale as n / 16 for a 16-step template over 4 units.
    f.density = e != 0.0f ? static_cast<float>(first) / e * 0.25f : 0.0f;
    if (v.count == 0) {
        f.length = 1.0f;
    } else {
        float sum = 0.0f;
        for (int32_t i = 0; i < v.count; ++i) sum += v.events[i].length;
        // Mean length halved, the same measure as sum / n * 0.5 for the rhythm rows in the
        // constructor.
        f.length = sum / static_cast<float>(v.count) * 0.5f;
    }
    int32_t high = 0, low = 127;
    for (int32_t i = 0; i < v.count; ++i) {
        high = std::max(high, v.events[i].note);
        low = std::min(low, v.events[i].note);
    }
    // Span in semitones divided by 15, the same divisor the contour rows use for their range.
    f.range = static_cast<float>(high - low) / 15.0f;
    if (v.count <= 1) {
        f.interval = 1.0f;
    } else {
        float sum = 0.0f;
        for (int32_t i = 0; i + 1 < v.count; ++i)
            sum += static_cast<float>(std::abs(v.events[i + 1].note - v.events[i].note));
        // Mean absolute step in semitones divided by 12; the constructor's movement / 180 is the
        // same measure over 15 steps.
        f.interval = sum / static_cast<float>(v.count - 1) / 12.0f;
    }
    return f;
}

} // namespace

PolyPhraseRandomize::PolyPhraseRandomize() : random(rux::platform::nextInstanceSeed()) {
    // Rows below kRhythmRows get all four features, while the other contour rows fill only columns
    // 2 and 3; chooseRhythm reads only rows below kRhythmRows.
    for (int32_t i = 0; i < kContourRows; ++i) {
        if (i < kRhythmRows) {
            const int32_t n = phrase::rhythmTemplateLength(i);
            float sum = 0.0f;
            for (int32_t k = 0; k < n; ++k) sum += phrase::kRhythmTemplates[i][k].length;
            features_[i][0] = static_cast<float>(n) / 16.0f;
            features_[i][1] = n > 0 ? sum / static_cast<float>(n) * 0.5f : 0.0f;
        }
        int32_t movement = 0;
        int32_t high = 0, low = 127;
        // Reads the 16 values of each contour row, which are the 16 steps that buildTemplate
        // indexes.
        for (int32_t k = 0; k < 15; ++k) {
            movement += std::abs(phrase::kContourTemplates[i][k + 1] - phrase::kContourTemplates[i][k]);
            high = std::max<int32_t>(high, phrase::kContourTemplates[i][k]);
            low = std::min<int32_t>(low, phrase::kContourTemplates[i][k]);
        }
        features_[i][2] = static_cast<float>(movement) / 180.0f;
        features_[i][3] = static_cast<float>(high - low) / 15.0f;
    }
}

PolyPhraseRandomize::~PolyPhraseRandomize() = default;

void PolyPhraseRandomize::configure(float depth, bool phrase, bool level, bool cutoff, bool decay, bool pan) {
    // A NaN or infinite depth falls back to 0.5; any other value is clamped to 0..1.
    depth_ = std::isfinite(depth) ? std::clamp(depth, 0.0f, 1.0f) : 0.5f;
    // Three levels: depth 0.2 gives 0.1, 0.5 gives 0.5 and 0.7 gives 1.0. class_ scales every
    // spread and mix chance in regrowVoice and the substitution column in reorderPhrase.
    class_ = depth_ < 0.33f ? 0.1f : (depth_ < 0.66f ? 0.5f : 1.0f);
    // Index 0 turns on reorderPhrase; indices 1 to 4 select the level, cutoff, decay and pan lanes
    // in lanePass.
    switches_[0] = phrase;
    switches_[1] = level;
    switches_[2] = cutoff;
    switches_[3] = decay;
    switches_[4] = pan;
}

float PolyPhraseRandomize::u() { return static_cast<float>(random.next()) / 32767.0f; }
// The same draw as u(), mapped as 2u - 1.
float PolyPhraseRandomize::s() { return static_cast<float>(random.next()) * 2.0f / 32767.0f - 1.0f; }
float PolyPhraseRandomize::h() { return randomHalfNormal(random); }

PolyPhraseRandomize::Key PolyPhraseRandomize::findKey(const PhraseRecord& p) {
    // Scores every scale and root pair by how many notes fall outside it. The strict comparison
    // keeps the first pair with the lowest count, so lower scale numbers win ties, then lower
    // roots. For example, notes 60, 64 and 67 give 2 outside for {0}, 1 for {0, 7} and 0 for scale
    // 2 at root 0, which is kept.
    Key best{0, 0};
    int32_t bestCount = 1 << 30;
    for (int32_t scale = 0; scale < kScales; ++scale) {
        for (int32_t root = 0; root < 12; ++root) {
            int32_t outside = 0;
            for (int32_t i = 0; i < p.count; ++i)
                if (!polyIsMember(scale, p.events[i].note - root)) ++outside;
            if (outside < bestCount) {
                bestCount = outside;
                best = Key{scale, root};
            }
        }
    }
    return best;
}

int32_t PolyPhraseRandomize::chooseRhythm(const PhraseRecord& v, float spread) {
    const PolyVoiceFeatures f = polyVoiceFeatures(v);
    float distance[kRhythmRows];
    for (int32_t i = 0; i < kRhythmRows; ++i) {
        const float a = f.density - features_[i][0];
        const float b = f.length - features_[i][1];
        distance[i] = a * a + b * b;
    }
    int32_t order[kRhythmRows];
    phrase::orderByDistance(order, distance);
    // Picks a position in the distance order. With spread 0 the nearest row is always chosen; a
    // larger spread lets the half-normal draw reach farther rows, and the clamp keeps the index
    // inside the table.
    const float x = h() * spread * static_cast<float>(kRhythmRows);
    return order[std::clamp(static_cast<int32_t>(x), 0, kRhythmRows - 1)];
}

int32_t PolyPhraseRandomize::chooseContour(const PhraseRecord& v, float spread) {
    const PolyVoiceFeatures f = polyVoiceFeatures(v);
    float distance[kContourRows];
    for (int32_t i = 0; i < kContourRows; ++i) {
        const float a = f.range - features_[i][3];
        const float b = f.interval - features_[i][2];
        distance[i] = a * a + b * b;
    }
    int32_t order[kContourRows];
    phrase::orderByDistance(order, distance);
    // Unlike chooseRhythm, this uses a uniform draw, so the rank falls evenly over the first
    // spread·kContourRows rows.
    const float x = u() * spread * static_cast<float>(kContourRows);
    return order[std::clamp(static_cast<int32_t>(x), 0, kContourRows - 1)];
}

void PolyPhraseRandomize::buildTemplate(PhraseRecord& out, int32_t rhythm, int32_t contour) {
    // A template always spans 0..4 whatever the phrase loop is; the folds in regrowVoice repeat it
    // later.
    phrase::clear(out, 0.0f, 4.0f);
    const int32_t n = phrase::rhythmTemplateLength(rhythm);
    // source_ is set only inside randomizePhrase, so this method depends on being called from
    // there.
    const PhraseRecord& src = *source_;
    for (int32_t k = 0; k < n; ++k) {
        const phrase::RhythmPair& pair = phrase::kRhythmTemplates[rhythm][k];
        // Random index of a source event. The 0.01 and the clamp keep it in 0..count-1, and it is
        // 0 for an empty source.
        const int32_t pick = std::clamp(static_cast<int32_t>((static_cast<float>(src.count) - 0.01f) * u()), 0,
                                        std::max(0, src.count - 1));
        PhraseEvent e{pair.time, pair.length, 0, 1.0f, 0.5f, 1.0f, 1.0f, 0};
        e.level = src.count > 0 ? src.events[pick].level : 1.0f;
        // Sixteenth step inside the 4-unit span. For example, time 2.5 gives step 10, which picks
        // that value from the contour row.
        const int32_t step = std::clamp(static_cast<int32_t>(phrase::positiveFmod(pair.time, 4.0f) * 4.0f), 0, 15);
        e.note = phrase::kContourTemplates[contour][step];
        out.events[out.count++] = e;
    }
}

void PolyPhraseRandomize::combine(PhraseRecord& out, const PhraseRecord& base, const PhraseRecord& donor,
                                  float chance) {
    // The output takes the phrase's loop bounds, not the base record's.
    phrase::clear(out, loopStart_, loopEnd_);
    // The donor event nearest to t (shifted by 0, 4 or 8 units), or none.
    auto nearest = [&](float t, PhraseEvent* found) {
        int32_t best = -1;
        float bestDistance = 1.0e30f;
        float bestShift = 0.0f;
        // Shift 0 is tried first, and the loop stops at the first shift once a match within 4
        // exists; a later shift replaces the best match only if it is strictly closer. For
        // example, t 5.5 with one donor event at 1.0 gives 4.5 at shift 0 and 0.5 at shift 4, so
        // the copy returns with time 5.0.
        for (float shift : {0.0f, 4.0f, 8.0f}) {
            for (int32_t i = 0; i < donor.count; ++i) {
                const float d = std::fabs(shift + donor.events[i].time - t);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                    bestShift = shift;
                }
            }
            if (bestDistance <= 4.0f) break;
        }
        // Nothing within 8 units, or an empty donor, yields no event.
        if (best < 0 || bestDistance > 8.0f) return false;
        *found = donor.events[best];
        found->time += bestShift;
        return true;
    };
    for (int32_t i = 0; i < base.count; ++i) {
        PhraseEvent e = base.events[i];
        // A draw below the chance takes a donor event instead; when there is
        // none the draw is repeated (a bounded number of times).
        for (int32_t attempt = 0; attempt < 256; ++attempt) {
            // Each attempt is a new draw. With an empty donor and a chance near 1, one base event
            // can use up to 256 draws, which shifts every later draw.
            if (u() >= chance) break;
            PhraseEvent d;
            if (nearest(e.time, &d)) {
                e = d;
                break;
            }
        }
        // Inserted sorted by time because donor copies can land anywhere.
        polyInsertSorted(out, e);
    }
    // Adds donor events at random times, up to chance times the donor count. For example, chance
    // 0.5 with 10 donor events adds 0 to 5.
    const int32_t extra = static_cast<int32_t>(u() * chance * static_cast<float>(donor.count));
    for (int32_t k = 0; k < extra; ++k) {
        const float t = loopStart_ + u() * (loopEnd_ - loopStart_);
        PhraseEvent d;
        if (nearest(t, &d)) polyInsertSorted(out, d);
    }
}

void PolyPhraseRandomize::retune(PhraseRecord& g, const PhraseRecord& v) {
    int32_t tonicV = 0, lowV = 127;
    phrase::tonicAndLowest(v, &tonicV, &lowV);
    // The flag starts true for draws above 0.7; the last event of v at interval 3, 4, 8 or 9 from
    // the tonic then overrides it.
    bool major = u() > 0.7f;
    for (int32_t i = 0; i < v.count; ++i) {
        const int32_t interval = phrase::positiveMod(v.events[i].note - tonicV, 12);
        if (interval == 3 || interval == 8) major = false;
        else if (interval == 4 || interval == 9) major = true;
    }
    // When the flag is set, g's absolute pitch classes 3 and 8 move up one semitone.
    if (major)
        for (int32_t i = 0; i < g.count; ++i) {
            const int32_t pc = phrase::positiveMod(g.events[i].note, 12);
            if (pc == 3 || pc == 8) g.events[i].note += 1;
        }
    int32_t tonicG = 0, lowG = 127;
    phrase::tonicAndLowest(g, &tonicG, &lowG);
    // Moves g's tonic onto v's tonic, plus the whole octaves between the two lowest notes. Integer
    // division truncates toward zero, so a gap of -5 adds no octave.
    const int32_t shift = 12 * ((lowV - lowG) / 12) - tonicG + tonicV;
    for (int32_t i = 0; i < g.count; ++i) {
        int32_t n = g.events[i].note + shift;
        // Adds a single octave; the range step in reorderPhrase raises any notes still below 0.
        if (n < 0) n += 12;
        g.events[i].note = n;
    }
}

void PolyPhraseRandomize::fold(PhraseRecord& p, float at) {
    // Repeats the part before at onto at..2·at: events at or after at are removed, then each
    // remaining event is copied shifted by at. For example, at 2 with events at 0, 1 and 2.5
    // leaves events at 0, 1, 2 and 3.
    int32_t first = -1;
    bool before = false;
    for (int32_t i = 0; i < p.count; ++i) {
        if (p.events[i].time < at) before = true;
        else if (first < 0) first = i;
    }
    // With no event before the fold point, nothing is removed or copied.
    if (!before) return;
    if (first >= 0) {
        // Every event from the first one at or after the fold point goes.
        for (int32_t i = p.count - 1; i >= first; --i) phrase::removeEvent(p, i);
    }
    // n is fixed first so that the copies just inserted are not copied again.
    const int32_t n = p.count;
    for (int32_t i = 0; i < n; ++i) {
        PhraseEvent e = p.events[i];
        e.time += at;
        if (!polyInsertSorted(p, e)) break;
    }
}

void PolyPhraseRandomize::regrowVoice(Voice& voice) {
    // work_ slots 0 to 4 are scratch records shared by every call, so the voice is copied in here
    // and the result copied out before the next voice starts.
    PhraseRecord& v = *work_[0];
    polyToRecord(v, voice, loopStart_, loopEnd_);
    PhraseRecord& t1 = *work_[1];
    PhraseRecord& t2 = *work_[2];
    PhraseRecord& g = *work_[3];
    PhraseRecord& r = *work_[4];
    const float c = class_;
    // Each draw in its own statement: the order of the draws is part of the result.
    const float a1 = c * u();
    const int32_t rhythm1 = chooseRhythm(v, a1);
    // Keeps the first contour spread in 0.5..0.5+c/2, so its rank can range over half or more of
    // the rows. b2 can be near 0 and stay on the nearest contour.
    const float b1 = c * u() / 2.0f + 0.5f;
    const int32_t contour1 = chooseContour(v, b1);
    buildTemplate(t1, rhythm1, contour1);
    const float a2 = c * u();
    const int32_t rhythm2 = chooseRhythm(v, a2);
    const float b2 = c * u();
    const int32_t contour2 = chooseContour(v, b2);
    buildTemplate(t2, rhythm2, contour2);
    // The chance that a t1 event is replaced by the nearest t2 event.
    const float mix = c * u();
    combine(g, t1, t2, mix);
    retune(g, v);
    // w selects the folds. Above 0.8 the folds are at 1, 2, 4 and 8; above 0.6 they are at 2, 4
    // and 8; otherwise they are at 4 and 8. This way the 4-unit template repeats out to 16 units.
    const float w = u();
    if (w > 0.8f) fold(g, 1.0f);
    if (w > 0.6f) fold(g, 2.0f);
    fold(g, 4.0f);
    fold(g, 8.0f);
    // chance runs from c to 1; for example, c 0.5 gives 0.5..1. A higher class replaces more of
    // the voice's own events with generated ones.
    const float chance = (1.0f - c) * u() + c;
    combine(r, v, g, chance);
    r.loopStart = v.loopStart;
    r.loopEnd = v.loopEnd;
    // Drops generated events at or past the loop end; r is sorted, so every event after the first
    // such event goes too.
    for (int32_t i = 0; i < r.count; ++i) {
        if (r.events[i].time >= r.loopEnd) {
            while (r.count > i) phrase::removeEvent(r, r.count - 1);
            break;
        }
    }
    voice.assign(r.events, r.events + r.count);
}

void PolyPhraseRandomize::reorderPhrase(PhraseRecord& p) {
    if (p.count <= 0) return;
    // The key comes from the whole phrase before it is split and is used for the scale step at the
    // end.
    const Key key = findKey(p);

    // Chord layers: events that start together with an earlier one.
    std::vector<PhraseEvent> w(p.events, p.events + p.count);
    std::vector<Voice> layers;
    // Each pass pulls one extra event from every onset shared by two or more events (within 0.05),
    // and the loop ends when no onset is shared. For example, times 0, 0, 0, 1 give two layers
    // with one event at 0 each, and w keeps one event at 0 and the one at 1.
    for (;;) {
        Voice layer;
        float last = -1.0f;
        size_t i = 0;
        while (i < w.size()) {
            // Events within 0.05 after the last handled onset belong to the cluster this pass has
            // already handled.
            if (!(w[i].time > last + 0.05f)) {
                ++i;
                continue;
            }
            size_t k = w.size();
            for (size_t j = 0; j < w.size(); ++j)
                if (j != i && std::fabs(w[j].time - w[i].time) < 0.05f) {
                    k = j;
                    break;
                }
            if (k < w.size()) {
                const PhraseEvent moved = w[k];
                last = w[i].time;
                w.erase(w.begin() + static_cast<std::ptrdiff_t>(k));
                auto at = std::upper_bound(layer.begin(), layer.end(), moved.time,
                                           [](float t, const PhraseEvent& e) { return t < e.time; });
                layer.insert(at, moved);
                // The scan restarts from the front because the indices after k shifted with the
                // erase.
                i = 0;
            } else {
                last = w[i].time;
                ++i;
            }
        }
        if (layer.empty()) break;
        layers.push_back(std::move(layer));
    }

    // Lines: the lowest note that overlaps nothing in the line, again and again.
    std::vector<Voice> lines;
    while (!w.empty()) {
        Voice line;
        for (;;) {
            // Picks the lowest note that fits; ties keep the earliest event in w.
            size_t best = w.size();
            for (size_t j = 0; j < w.size(); ++j) {
                if (best != w.size() && w[j].note >= w[best].note) continue;
                // The line's events are disjoint and sorted: only the one
                // before and the one after the candidate's start can overlap it.
                auto after = std::upper_bound(line.begin(), line.end(), w[j].time,
                                              [](float t, const PhraseEvent& e) { return t < e.time; });
                bool free = after == line.end() || !polyOverlaps(w[j], *after);
                if (free && after != line.begin()) free = !polyOverlaps(w[j], *(after - 1));
                if (free) best = j;
            }
            // No remaining event fits beside the line, so the line is complete and a new one
            // starts with what is left.
            if (best == w.size()) break;
            const PhraseEvent moved = w[best];
            w.erase(w.begin() + static_cast<std::ptrdiff_t>(best));
            auto at = std::upper_bound(line.begin(), line.end(), moved.time,
                                       [](float t, const PhraseEvent& e) { return t < e.time; });
            line.insert(at, moved);
        }
        if (line.empty()) break;
        lines.push_back(std::move(line));
    }

    // Lines are regrown before layers, and every call draws from the same generator, so this order
    // fixes the result.
    for (Voice& line : lines) regrowVoice(line);
    for (Voice& layer : layers) regrowVoice(layer);

    // Slot 5 gathers the result so that p keeps its events until the final copy.
    PhraseRecord& u1 = *work_[5];
    phrase::clear(u1, p.loopStart, p.loopEnd);
    for (const Voice& line : lines)
        for (const PhraseEvent& e : line)
            if (u1.count < PhraseRecord::kMaxEvents) u1.events[u1.count++] = e;
    polyphrase::sortEvents(u1, -1);
    polyphrase::resolveOverlaps(u1, -1, false);
    // Only line events serve as snap targets for the layer events below.
    const int32_t lineEvents = u1.count;
    for (const Voice& layer : layers) {
        for (PhraseEvent e : layer) {
            if (u1.count >= PhraseRecord::kMaxEvents) break;
            int32_t nearest = -1;
            float best = 1.0e30f;
            for (int32_t i = 0; i < lineEvents; ++i) {
                const float d = std::fabs(u1.events[i].time - e.time);
                if (d < best) {
                    best = d;
                    nearest = i;
                }
            }
            // A layer event takes the onset and length of the nearest line event, so chord notes
            // sound with the lines; with no line events, it keeps its own timing.
            if (nearest >= 0) {
                e.time = u1.events[nearest].time;
                e.length = u1.events[nearest].length;
            }
            u1.events[u1.count++] = e;
        }
    }
    polyphrase::sortEvents(u1, -1);

    // Into a related scale.
    const int32_t column = std::clamp(static_cast<int32_t>(class_ * u() * 14.0f), 0, 13);
    const int32_t scale = kPolyScaleSubstitution[key.scale][column];
    for (int32_t i = 0; i < u1.count; ++i) {
        PhraseEvent& e = u1.events[i];
        const int32_t pc = phrase::positiveMod(e.note - key.root, 12);
        if (polyIsMember(scale, pc)) continue;
        // Searches one semitone further each step, trying up before down. Every scale contains the
        // root, so the upward test succeeds by d = 12 - pc at the latest. For example, root 0,
        // scale {0, 4, 7} and note 62 give 64.
        for (int32_t d = 1; d < 12; ++d) {
            if (polyIsMember(scale, pc + d)) {
                e.note += d;
                // An upward move that lands above 91 drops an octave instead.
                if (e.note > 91) e.note -= 12;
                break;
            }
            // A downward move is skipped when it would go below 0.
            if (polyIsMember(scale, pc - d) && e.note - d >= 0) {
                e.note -= d;
                break;
            }
        }
    }
    // Notes the sequencer can play: 0..79 (keys 48..127), by octaves.
    for (int32_t i = 0; i < u1.count; ++i) {
        int32_t& n = u1.events[i].note;
        while (n > 79) n -= 12;
        while (n < 0) n += 12;
    }
    polyphrase::sortEvents(u1, -1);
    polyphrase::resolveOverlaps(u1, -1, false);
    u1.loopStart = p.loopStart;
    u1.loopEnd = p.loopEnd;
    // Copies the whole record, loop bounds included, over p in one step.
    std::memcpy(static_cast<void*>(&p), &u1, sizeof(PhraseRecord));
}

void PolyPhraseRandomize::lanePass(PhraseRecord& p) {
    const float q = depth_;
    // Positive draws move v toward 1 by the fraction x·depth, and negative draws scale it toward
    // 0, so values in 0..1 stay in 0..1. For example, with depth 0.5 and v 0.4, x 0.5 gives 0.55
    // and x -0.5 gives 0.3.
    auto vary = [&](float v) {
        const float x = s();
        return x >= 0.0f ? v + x * q * (1.0f - v) : v * (1.0f + x * q);
    };
    for (int32_t i = 0; i < p.count; ++i) {
        PhraseEvent& e = p.events[i];
        // One draw per enabled lane per event, in this order.
        if (switches_[1]) e.level = vary(e.level);
        if (switches_[2]) e.cutoff = vary(e.cutoff);
        if (switches_[3]) e.decay = vary(e.decay);
        // Pan is mapped from -1..1 to 0..1 for vary and then back.
        if (switches_[4]) e.pan = 2.0f * vary((e.pan + 1.0f) * 0.5f) - 1.0f;
    }
}

void PolyPhraseRandomize::randomizePhrase(PhraseRecord& phrase) {
    // The working phrases are made on the first randomize.
    for (auto& w : work_)
        if (!w) w = std::make_unique<PhraseRecord>();
    phrase::sanitizeCount(phrase);
    // A loaded record's notes can be any number; the interval arithmetic
    // takes them as the keys they play.
    for (int32_t i = 0; i < phrase.count; ++i) phrase.events[i].note = std::clamp(phrase.events[i].note, 0, 127);
    // combine and regrowVoice read these loop bounds.
    loopStart_ = phrase.loopStart;
    loopEnd_ = phrase.loopEnd;
    source_ = &phrase;
    if (switches_[0]) {
        // The templates draw levels from the phrase as it was.
        PhraseRecord& original = *work_[6];
        // buildTemplate reads levels through source_, so source_ points at this copy while p is
        // rebuilt.
        std::memcpy(static_cast<void*>(&original), &phrase, sizeof(PhraseRecord));
        source_ = &original;
        reorderPhrase(phrase);
    }
    // The lane pass runs whether or not the phrase was rebuilt.
    lanePass(phrase);
    // Cleared so that source_ does not point at the caller's record after the call returns.
    source_ = nullptr;
}

} // namespace Rux::Vy
