#pragma once
// The stored records of the two phrase sequencers (the polyphonic phrase
// sequencer and the monophonic piano roll): their events and phrases as they
// travel through data rows, the patch state and the binary phrase input, the
// 44-byte event-list record both sequencers exchange with MIDI files, and the
// piano roll's edit view. The layouts are fixed (little-endian, no padding).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Rux::Vy {

// One phrase unit is a quarter note at the speed "1/4 Note"; no phrase
// content reaches past 16 units (four bars of four units).
inline constexpr float kPhraseSpan = 16.0f;
inline constexpr int32_t kPhraseCount = 12;
inline constexpr int32_t kPhraseNameBytes = 128;
inline constexpr int32_t kPhraseNameMaxLength = 125;

// A note event of the polyphonic phrase sequencer (32 bytes). Events made
// by default are all zero; new events come from the sequencer's template.
struct PhraseEvent {
    float time = 0.0f;    // start, phrase units
    float length = 0.0f;  // phrase units
    int32_t note = 0;     // key - 48; 128 and above are controller events
    float level = 0.0f;   // velocity 0..1 (a controller event's value)
    float pan = 0.0f;     // normalised (a pitch-bend event's second data byte)
    float cutoff = 0.0f;
    float decay = 0.0f;
    uint32_t flags = 0;   // PhraseFlag bits
};

enum PhraseFlag : uint32_t {
    kPhraseMuted = 1u << 0,
    kPhraseGlide = 1u << 1,
    kPhraseRecording = 1u << 2,
    kPhraseOrderPending = 1u << 7,
};

// Note values of the controller events of a polyphonic phrase.
inline constexpr int32_t kModWheelNote = 128;
inline constexpr int32_t kSustainNote = 129;
inline constexpr int32_t kPitchBendNote = 130;

struct PhraseRecord {
    static constexpr int32_t kMaxEvents = 1024;
    static constexpr int32_t kHeaderBytes = 12;
    using Event = PhraseEvent;

    int32_t count = 0;
    float loopEnd = 8.0f;
    float loopStart = 0.0f;
    PhraseEvent events[kMaxEvents];
};

// One exported note of the event-list exchange (44 bytes).
struct EventListRecord {
    float zero0 = 0.0f;
    float decay = 0.0f;
    float cutoff = 0.0f;
    float one = 1.0f;
    float pan = 0.0f;
    float zero20 = 0.0f;
    float zero24 = 0.0f;
    uint8_t unused28[4] = {};
    float grid = 0.0f;   // the edit grid of the sending module
    float glide = 0.0f;  // 1.0 when the event glides
    float zero40 = 0.0f;
};

// A note event of the monophonic piano roll (36 bytes).
struct MonoPhraseEvent {
    float time = 0.0f;
    float length = 0.0f;
    int32_t note = 0;         // key - 48
    float velocity = 0.0f;    // 0..1
    float reserved = 0.0f;
    float pan = 0.0f;         // -1 .. 1
    float filter = 0.0f;
    float decay = 0.0f;
    uint32_t flags = 0;       // bit 0 mute, bit 1 glide, bit 2 being recorded
};

struct MonoPhraseRecord {
    static constexpr int32_t kMaxEvents = 64;
    static constexpr int32_t kHeaderBytes = 12;
    using Event = MonoPhraseEvent;

    int32_t count = 0;
    float loopEnd = 8.0f;
    float loopStart = 0.0f;
    MonoPhraseEvent events[kMaxEvents];
};

// The piano roll's flat view of the edited phrase (98,332 bytes).
struct PianoRollView {
    static constexpr int32_t kEntries = 4096;
    int32_t zero = 0;
    int32_t count = 0;
    float loopEnd = 0.0f;
    float loopStart = 0.0f;
    float shownHalfStart = 0.0f;
    int32_t editedPhrase = 0;
    int32_t selectedEvent = -1;
    float times[kEntries];
    float lengths[kEntries];
    int32_t notes[kEntries];
    int32_t playedNotes[kEntries];
    int32_t pageValues[kEntries];
    uint32_t flags[kEntries];
};

static_assert(sizeof(PhraseEvent) == 32);
static_assert(sizeof(PhraseRecord) == 32780);
static_assert(sizeof(EventListRecord) == 44);
static_assert(sizeof(MonoPhraseEvent) == 36);
static_assert(sizeof(MonoPhraseRecord) == 2316);
static_assert(sizeof(PianoRollView) == 98332);
static_assert(offsetof(PhraseRecord, events) == 12 && offsetof(MonoPhraseRecord, events) == 12);
static_assert(offsetof(EventListRecord, grid) == 32 && offsetof(EventListRecord, glide) == 36);
static_assert(offsetof(PianoRollView, times) == 28 && offsetof(PianoRollView, lengths) == 16412 &&
              offsetof(PianoRollView, notes) == 32796 && offsetof(PianoRollView, playedNotes) == 49180 &&
              offsetof(PianoRollView, pageValues) == 65564 && offsetof(PianoRollView, flags) == 81948);

namespace phrase {

// Bytes of a record cut after its count events.
template <class Record>
int32_t storedSize(const Record& r) {
    return Record::kHeaderBytes + r.count * static_cast<int32_t>(sizeof(typename Record::Event));
}

// An empty record with the given loop.
template <class Record>
void clear(Record& r, float loopStart, float loopEnd) {
    std::memset(static_cast<void*>(&r), 0, sizeof(Record));
    r.loopStart = loopStart;
    r.loopEnd = loopEnd;
}

// x moved to the nearest multiple of step, halves going up.
inline float roundToGrid(float x, float step) {
    if (!(step > 0.0f)) return x;
    return std::floor((x + step * 0.5f) / step) * step;
}

// a mod n in 0..n-1.
inline int32_t positiveMod(int32_t a, int32_t n) {
    const int32_t r = a % n;
    return r < 0 ? r + n : r;
}

// A finite float, or fallback.
inline float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// A float as an integer within lo..hi, truncated (NaN: lo): stored values
// from outside may lie anywhere, and a plain cast of one beyond the int range
// is undefined.
inline int32_t clampToInt(float v, int32_t lo, int32_t hi) {
    if (!(v >= static_cast<float>(lo))) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int32_t>(v);
}

// Loop start and end made usable for playback: finite, start in 0..16, the
// end after the start (at most 16 units further). Anything the editor sets
// already holds; this guards data loaded from outside.
inline constexpr float kMinimumLoop = 0.015625f;

template <class Record>
void sanitizeLoop(Record& r) {
    float s = finiteOr(r.loopStart, 0.0f);
    float e = finiteOr(r.loopEnd, s + 4.0f);
    s = s < 0.0f ? 0.0f : (s > kPhraseSpan ? kPhraseSpan : s);
    if (!(e > s)) e = s + 1.0f;
    else if (e - s < kMinimumLoop) e = s + kMinimumLoop;
    if (e > s + kPhraseSpan) e = s + kPhraseSpan;
    r.loopStart = s;
    r.loopEnd = e;
}

// The count made usable: within 0..kMaxEvents.
template <class Record>
void sanitizeCount(Record& r) {
    if (r.count < 0) r.count = 0;
    if (r.count > Record::kMaxEvents) r.count = Record::kMaxEvents;
}

// pos brought at or above low by whole spans (while pos < low: pos += span).
inline double liftIntoLoop(double pos, double low, double span) {
    if (!std::isfinite(pos) || !(span > 0.0)) return low;
    if (pos >= low) return pos;
    pos += std::ceil((low - pos) / span) * span;
    while (pos < low) pos += span;
    return pos;
}

// pos brought at or below high by whole spans (while pos > high: pos -= span).
inline double dropIntoLoop(double pos, double high, double span) {
    if (!std::isfinite(pos) || !(span > 0.0)) return high;
    if (pos <= high) return pos;
    pos -= std::ceil((pos - high) / span) * span;
    while (pos > high) pos -= span;
    return pos;
}

// x mod m in 0..m (m > 0).
inline float positiveFmod(float x, float m) {
    if (!(m > 0.0f) || !std::isfinite(x)) return 0.0f;
    float r = std::fmod(x, m);
    if (r < 0.0f) r += m;
    return r >= m ? 0.0f : r;
}

// A sample delay of units phrase units, truncated, kept within int range.
// A value a hair below a whole sample (rounding of the position) counts as
// that sample, so that the block size never moves a note.
inline int32_t sampleDelay(double units, double samplesPerUnit) {
    const double d = units * samplesPerUnit + 1.0e-4;
    if (!(d > 0.0)) return d < 0.0 ? static_cast<int32_t>(std::max(d, -1.0e8)) : 0;
    return static_cast<int32_t>(std::min(d, 1.0e8));
}

// The events' times and lengths made finite (non-finite values become 0).
template <class Record>
void sanitizeTimes(Record& r) {
    for (int32_t i = 0; i < r.count; ++i) {
        r.events[i].time = finiteOr(r.events[i].time, 0.0f);
        r.events[i].length = finiteOr(r.events[i].length, 0.0f);
    }
}

// The exchange sort of both sequencers: for i, for j > i, when time(j) <
// time(i) the two events swap. Returns the new index of the event that was
// at tracked (-1: none).
template <class Record>
int32_t sortEvents(Record& r, int32_t tracked) {
    for (int32_t i = 0; i + 1 < r.count; ++i) {
        for (int32_t j = i + 1; j < r.count; ++j) {
            if (r.events[j].time < r.events[i].time) {
                const typename Record::Event t = r.events[i];
                r.events[i] = r.events[j];
                r.events[j] = t;
                if (tracked == i) tracked = j;
                else if (tracked == j) tracked = i;
            }
        }
    }
    return tracked;
}

// Removes event index (later events move down).
template <class Record>
void removeEvent(Record& r, int32_t index) {
    if (index < 0 || index >= r.count) return;
    for (int32_t i = index; i + 1 < r.count; ++i) r.events[i] = r.events[i + 1];
    --r.count;
    std::memset(static_cast<void*>(&r.events[r.count]), 0, sizeof(typename Record::Event));
}

// The index of the first event (in array order) at or after loopStart when
// it starts more than 0.05 units before loopEnd, else -1.
template <class Record>
int32_t loopStartIndex(const Record& r) {
    for (int32_t i = 0; i < r.count; ++i) {
        if (r.events[i].time >= r.loopStart) return r.events[i].time < r.loopEnd - 0.05f ? i : -1;
    }
    return -1;
}

// Letter of a pitch class (C, C# and D share a letter, and so on): the scale
// fitting of both players reads it.
inline constexpr int32_t kPitchLetter[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};

// Scale fitting of both players: m = c + transposition, moved by a semitone
// when its pitch class above the root is outside the scale (type 1 major,
// 2 minor, 0 none). letterNote is the note whose letter decides the
// direction (the key c itself).
inline int32_t fitToScale(int32_t c, int32_t transposition, int32_t type, int32_t root) {
    const int32_t m = c + transposition;
    if (type != 1 && type != 2) return m;
    const int32_t p = positiveMod(m - root, 12);
    const int32_t a = positiveMod(c, 12);
    auto ruleA = [&] { return kPitchLetter[positiveMod(a + 1, 12)] == kPitchLetter[a] ? m + 1 : m - 1; };
    auto ruleB = [&] { return kPitchLetter[positiveMod(a - 1, 12)] == kPitchLetter[a] ? m - 1 : m + 1; };
    if (type == 1) {
        if (p == 1 || p == 3 || p == 6 || p == 8 || p == 10) return ruleA();
        return m;
    }
    if (p == 1 || p == 6) return ruleA();
    if (p == 4 || p == 9 || p == 11) return ruleB();
    return m;
}

// The display name of a pitch class.
inline const char* noteName(int32_t pitchClass) {
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return kNames[positiveMod(pitchClass, 12)];
}

// Grid lengths of the poly sequencer's "Edit Grid" list ("Off" .. "1/4").
inline constexpr float kPolyGridLengths[13] = {0.015625f,  0.0208333f, 0.03125f,  0.0416667f, 0.0625f,
                                               0.0833333f, 0.125f,     0.1666667f, 0.25f,      0.3333333f,
                                               0.5f,       0.6666667f, 1.0f};
// Grid lengths of the piano roll's "Edit Grid" list ("1/32" .. "1/8T").
inline constexpr float kMonoGridLengths[4] = {0.125f, 0.1666667f, 0.25f, 0.3333333f};

} // namespace phrase

} // namespace Rux::Vy
