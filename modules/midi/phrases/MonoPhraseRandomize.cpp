/*
 * Rebuilds a monophonic phrase from built-in rhythm and contour templates, and varies its per-note
 * lanes. The constructor measures every template once into stats_: density, average length, pitch
 * movement and range. pickRhythmPattern and pickPitchPattern measure the source the same way,
 * order the templates by distance from it, and let a scaled draw decide how far down that order
 * they reach. recombinePhrase chains the steps on four heap work records: two pattern phrases are
 * built, mixed, moved to the source's key, repeated from their head, mixed back into the source
 * and copied over it. configure sets depth class, switches and grid. Every step draws from the
 * shared random, so the order of calls fixes the result.
 */
#include "modules/midi/phrases/MonoPhraseRandomize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/HeldNotes.h"
#include "modules/midi/phrases/MonoPhraseData.h"
#include "modules/midi/phrases/PhraseTemplates.h"

namespace Rux::Vy {

MonoPhraseRandomize::MonoPhraseRandomize() : random(rux::platform::nextInstanceSeed()) {
    for (auto& w : work_) w = std::make_unique<MonoPhraseRecord>();
    for (int32_t i = 0; i < phrase::kRhythmTemplateCount; ++i) {
        const int32_t n = phrase::rhythmTemplateLength(i);
        float sum = 0.0f;
        for (int32_t k = 0; k < n; ++k) sum += phrase::kRhythmTemplates[i][k].length;
        // Each template is measured as the pick methods measure the source: event count over 16 is
        // the density, and half the mean length is the length figure. A template of 8 events of
        // length 0.5 gets 0.5 and 0.25.
        stats_[i][0] = static_cast<float>(n) / 16.0f;
        stats_[i][1] = n > 0 ? sum / static_cast<float>(n) * 0.5f : 0.0f;
        const int8_t* v = phrase::kContourTemplates[i];
        int32_t movement = 0;
        int32_t high = v[0], low = v[0];
        // Movement sums the 15 steps between the contour's 16 entries and is scaled by 1/180.
        // Range is the span between the highest and lowest entry over 15, the same formula
        // pickPitchPattern applies to the source's notes.
        for (int32_t k = 0; k < 15; ++k) movement += std::abs(v[k + 1] - v[k]);
        for (int32_t k = 0; k < 16; ++k) {
            high = std::max<int32_t>(high, v[k]);
            low = std::min<int32_t>(low, v[k]);
        }
        stats_[i][2] = static_cast<float>(movement) / 180.0f;
        stats_[i][3] = static_cast<float>(std::max(0, high) - std::min(127, low)) / 15.0f;
    }
}

MonoPhraseRandomize::~MonoPhraseRandomize() = default;

void MonoPhraseRandomize::configure(float depth, const bool switches[6], float grid) {
    // A non-finite depth falls back to 0.5. The class steps at 0.33 and 0.66, so depth 0.4 gives
    // class 0.5 and depth 0.7 gives 1.0.
    depth_ = std::isfinite(depth) ? std::clamp(depth, 0.0f, 1.0f) : 0.5f;
    class_ = depth_ < 0.33f ? 0.1f : (depth_ < 0.66f ? 0.5f : 1.0f);
    for (int32_t i = 0; i < 6; ++i) switches_[i] = switches[i];
    // A grid of zero or less falls back to 0.25; this is the grid later handed to addEventCopy and
    // resolveOverlaps.
    grid_ = grid > 0.0f ? grid : 0.25f;
}

int32_t MonoPhraseRandomize::pickRhythmPattern(const MonoPhraseRecord& o, float x) {
    // Density counts only the events before the first one at or past loopEnd. With 8 such events
    // and loopEnd 4, density is 8 / 4 * 0.25 = 0.5. A loopEnd of 0 gives density 0.
    int32_t n = o.count;
    for (int32_t i = 0; i < o.count; ++i)
        if (o.events[i].time >= o.loopEnd) {
            n = i;
            break;
        }
    const float density = o.loopEnd != 0.0f ? static_cast<float>(n) / o.loopEnd * 0.25f : 0.0f;
    float length = 1.0f;
    // The average length runs over all events, not only those in the loop. An empty phrase counts
    // as 1.0.
    if (o.count > 0) {
        float sum = 0.0f;
        for (int32_t i = 0; i < o.count; ++i) sum += o.events[i].length;
        length = sum / static_cast<float>(o.count) * 0.5f;
    }
    float distance[phrase::kRhythmTemplateCount];
    for (int32_t i = 0; i < phrase::kRhythmTemplateCount; ++i) {
        const float a = density - stats_[i][0];
        const float b = length - stats_[i][1];
        distance[i] = a * a + b * b;
    }
    int32_t order[phrase::kRhythmTemplateCount];
    phrase::orderByDistance(order, distance);
    // The scaled draw picks a position in order, clamped to 0..21, so a small x stays near the
    // front. A half-normal draw of 1.0 with x 0.1 gives 2.2, which is position 2.
    const float at = randomHalfNormal(random) * x * 22.0f;
    return order[std::clamp(static_cast<int32_t>(at), 0, 21)];
}

int32_t MonoPhraseRandomize::pickPitchPattern(const MonoPhraseRecord& o, float x) {
    // high starts at 0 and low at 127, so an empty phrase yields range (0 - 127) / 15.
    int32_t high = 0, low = 127;
    for (int32_t i = 0; i < o.count; ++i) {
        high = std::max(high, o.events[i].note);
        low = std::min(low, o.events[i].note);
    }
    const float range = static_cast<float>(std::max(0, high) - std::min(127, low)) / 15.0f;
    float movement = 1.0f;
    if (o.count >= 2) {
        float sum = 0.0f;
        for (int32_t i = 0; i + 1 < o.count; ++i) sum += static_cast<float>(std::abs(o.events[i + 1].note - o.events[i].note));
        // Movement is the mean absolute step between neighbouring notes, in semitones, over 12.
        // Fewer than two notes count as 1.0.
        movement = sum / static_cast<float>(o.count - 1) / 12.0f;
    }
    float distance[phrase::kContourTemplateCount];
    for (int32_t i = 0; i < phrase::kContourTemplateCount; ++i) {
        const float a = range - stats_[i][3];
        const float b = movement - stats_[i][2];
        distance[i] = a * a + b * b;
    }
    int32_t order[phrase::kContourTemplateCount];
    phrase::orderByDistance(order, distance);
    // The position is draw() * x * 32 / 32767, clamped to 0..31. A draw of 16383 with x 0.5 gives
    // 7.99, which is position 7.
    const float at = draw() * x * 32.0f / 32767.0f;
    return order[std::clamp(static_cast<int32_t>(at), 0, 31)];
}

void MonoPhraseRandomize::buildPatternPhrase(MonoPhraseRecord& out, const MonoPhraseRecord& o, int32_t rhythm,
                                             int32_t pitch) const {
    phrase::clear(out, 0.0f, 4.0f);
    int32_t feel = 0;
    // feel counts each source event off the eighth grid as +1 and each on it as -1. When off-grid
    // events are the majority, template times and lengths are rounded to thirds: 0.25 becomes
    // floor(1.25...) / 3 = 0.333.
    for (int32_t i = 0; i < o.count; ++i) feel += std::fmod(o.events[i].time, 0.125f) > 0.0f ? 1 : -1;
    const int32_t n = phrase::rhythmTemplateLength(rhythm);
    auto third = [](float v) { return std::floor(v * 3.0f + 0.50000995f) / 3.0f; };
    for (int32_t k = 0; k < n && out.count < MonoPhraseRecord::kMaxEvents; ++k) {
        MonoPhraseEvent e = monophrase::kTemplateEvent;
        e.time = phrase::kRhythmTemplates[rhythm][k].time;
        e.length = phrase::kRhythmTemplates[rhythm][k].length;
        if (feel > 0) {
            e.time = third(e.time);
            e.length = third(e.length);
        }
        // The contour note comes from the sixteenth step within 4 units. Time 5.25 gives fmod
        // 1.25, which is step 5.
        const int32_t step = std::clamp(static_cast<int32_t>(std::fmod(e.time, 4.0f) * 4.0f), 0, 15);
        e.note = phrase::kContourTemplates[pitch][step];
        out.events[out.count++] = e;
    }
}

void MonoPhraseRandomize::mixPhrases(MonoPhraseRecord& out, const MonoPhraseRecord& base,
                                     const MonoPhraseRecord& other, float p) {
    phrase::clear(out, 0.0f, 4.0f);
    for (int32_t j = 0; j < base.count; ++j) {
        const float d = draw() / 32767.0f;
        MonoPhraseEvent e = base.events[j];
        // A base event is replaced when p exceeds its draw ratio d, taking the other phrase's
        // event at j modulo its count. Picks that wrap around move 4 later, so a short other
        // phrase repeats after itself.
        if (p > d && other.count > 0) {
            e = other.events[j % other.count];
            if (j >= other.count) e.time += 4.0f;
        }
        // What resolving the overlaps leaves is what the result holds.
        monophrase::addEventCopy(out, e, grid_);
    }
    // A second pass resolves overlaps around each event. Assigning i the returned index keeps the
    // walk in step when earlier events are deleted.
    for (int32_t i = 0; i < out.count; ++i) i = monophrase::resolveOverlaps(out, i, grid_);
}

void MonoPhraseRandomize::matchPhraseKey(const MonoPhraseRecord& o, MonoPhraseRecord& m) {
    int32_t rootO = 0, lowestO = 127;
    phrase::tonicAndLowest(o, &rootO, &lowestO);
    // The mode starts as a draw (major above 0.7) and is then set by the source's notes. Each
    // minor third or minor sixth over the tonic sets minor, each major third or major sixth sets
    // major, and the last such note decides.
    bool major = draw() / 32767.0f > 0.7f;
    for (int32_t i = 0; i < o.count; ++i) {
        const int32_t interval = phrase::positiveMod(o.events[i].note - rootO, 12);
        if (interval == 3 || interval == 8) major = false;
        else if (interval == 4 || interval == 9) major = true;
    }
    if (major)
        for (int32_t i = 0; i < m.count; ++i) {
            // In major, pitch classes 3 and 8 of the generated phrase are raised a semitone.
            const int32_t pc = phrase::positiveMod(m.events[i].note, 12);
            if (pc == 3 || pc == 8) m.events[i].note += 1;
        }
    int32_t rootM = 0, lowestM = 127;
    phrase::tonicAndLowest(m, &rootM, &lowestM);
    // move carries the generated tonic onto the source tonic, plus whole octaves of the
    // lowest-note difference truncated toward zero. rootO 0, lowestO 36, rootM 2, lowestM 50 gives
    // 0 - 12 - 2 = -14. A note pushed below 0 is raised one octave.
    const int32_t move = rootO + ((lowestO - lowestM) / 12) * 12 - rootM;
    for (int32_t i = 0; i < m.count; ++i) {
        int32_t n = m.events[i].note + move;
        if (n < 0) n += 12;
        m.events[i].note = n;
    }
}

void MonoPhraseRandomize::repeatPhraseHead(MonoPhraseRecord& e, float x) const {
    // Everything from the first event at or after x is dropped from the end backwards, so only the
    // head before x remains.
    for (int32_t i = 0; i < e.count; ++i)
        if (e.events[i].time >= x) {
            while (e.count > i) phrase::removeEvent(e, e.count - 1);
            break;
        }
    const int32_t n = e.count;
    // The copies: each remaining event again at time + x, while room is left.
    MonoPhraseEvent copies[MonoPhraseRecord::kMaxEvents];
    // The head is copied before appending because addEventCopy sorts and resolves inside e itself.
    // Events at 0, 0.5 and 1.5 with x 1 keep 0 and 0.5 and add 1 and 1.5. The loop stops at the
    // first append that finds e full.
    for (int32_t i = 0; i < n; ++i) copies[i] = e.events[i];
    for (int32_t i = 0; i < n; ++i) {
        MonoPhraseEvent c = copies[i];
        c.time += x;
        if (monophrase::addEventCopy(e, c, grid_) < 0) break;
    }
}

void MonoPhraseRandomize::recombinePhrase(MonoPhraseRecord& o) {
    MonoPhraseRecord& a = *work_[0];
    MonoPhraseRecord& b = *work_[1];
    MonoPhraseRecord& m = *work_[2];
    MonoPhraseRecord& f = *work_[3];
    const float c = class_;
    // One draw per statement: their order is part of the result.
    const float xr1 = draw() * c / 32767.0f;
    const int32_t r1 = pickRhythmPattern(o, xr1);
    const float xp1 = draw() * c / 65534.0f + 0.5f;
    const int32_t p1 = pickPitchPattern(o, xp1);
    buildPatternPhrase(a, o, r1, p1);
    const float xr2 = draw() * c / 32767.0f;
    const int32_t r2 = pickRhythmPattern(o, xr2);
    const float xp2 = draw() * c / 32767.0f;
    const int32_t p2 = pickPitchPattern(o, xp2);
    buildPatternPhrase(b, o, r2, p2);
    const float mix = draw() * c / 32767.0f;
    mixPhrases(m, a, b, mix);
    matchPhraseKey(o, m);
    // l decides the short repeats. Above 0.8 the head of 1 repeats, then the head of 2. Above 0.6
    // only the head of 2 repeats. The repeats of 4 and 8 always run.
    const float l = draw() / 32767.0f;
    if (l > 0.8f) repeatPhraseHead(m, 1.0f);
    if (l > 0.6f) repeatPhraseHead(m, 2.0f);
    repeatPhraseHead(m, 4.0f);
    repeatPhraseHead(m, 8.0f);
    // chance is c plus (1 - c) times the draw ratio. With c 0.1 and draw 16383 it is 0.1 + 0.9 *
    // 0.5 = 0.55: the chance that each source event gives way to the generated one.
    const float chance = (1.0f - c) * draw() / 32767.0f + c;
    mixPhrases(f, o, m, chance);
    // The source's loop is kept; events at or after its end are removed below.
    f.loopStart = o.loopStart;
    f.loopEnd = o.loopEnd;
    // Notes the piano roll can play: keys 0..127, by octaves.
    for (int32_t i = 0; i < f.count; ++i) {
        int32_t& n = f.events[i].note;
        while (n > 79) n -= 12;
        while (n < -48) n += 12;
    }
    for (int32_t i = 0; i < f.count; ++i)
        if (f.events[i].time >= f.loopEnd) {
            while (f.count > i) phrase::removeEvent(f, f.count - 1);
            break;
        }
    // The result is copied bytewise over the source. f stays as a work record for the next call.
    std::memcpy(static_cast<void*>(&o), &f, sizeof(MonoPhraseRecord));
}

void MonoPhraseRandomize::randomizePhrase(MonoPhraseRecord& e) {
    phrase::sanitizeCount(e);
    // A loaded record's notes can be any number; the randomizer's interval
    // arithmetic takes them as the keys they play.
    for (int32_t i = 0; i < e.count; ++i) e.events[i].note = std::clamp(e.events[i].note, 0, 127);
    if (switches_[0]) recombinePhrase(e);
    const float depth = depth_;
    // A positive r moves v toward 1 by r * depth of the remaining distance; a negative r scales v
    // down. With v 0.6 and depth 1, r 0.5 gives 0.8 and r -0.5 gives 0.3.
    auto vary = [depth](float v, float r) { return r >= 0.0f ? v + r * depth * (1.0f - v) : v * (1.0f + r * depth); };
    for (int32_t i = 0; i < e.count; ++i) {
        MonoPhraseEvent& ev = e.events[i];
        // Each enabled lane takes its own draw per event, in switch order, scaled by 2 / 32767 and
        // offset by -1.
        if (switches_[1]) ev.velocity = vary(ev.velocity, draw() * 2.0f / 32767.0f - 1.0f);
        if (switches_[2]) ev.filter = vary(ev.filter, draw() * 2.0f / 32767.0f - 1.0f);
        if (switches_[3]) ev.decay = vary(ev.decay, draw() * 2.0f / 32767.0f - 1.0f);
        // Pan is mapped from -1..1 to 0..1 for vary and back afterwards, so it moves toward a hard
        // right or scales toward a hard left.
        if (switches_[4]) ev.pan = 2.0f * vary((ev.pan + 1.0f) * 0.5f, draw() * 2.0f / 32767.0f - 1.0f) - 1.0f;
        if (switches_[5]) {
            const float r = draw() * 2.0f / 32767.0f - 1.0f;
            // Flag 2 is set when r exceeds 1 - depth and cleared otherwise. Depth 0.25 sets it for
            // r above 0.75.
            ev.flags = r > 1.0f - depth ? (ev.flags | 2u) : (ev.flags & ~2u);
        }
    }
}

} // namespace Rux::Vy
