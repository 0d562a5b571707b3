/*
 * Turns held keys into timed arpeggio notes on the forwarded MIDI stream. setParameter only stores
 * and marks values; applyMarked applies them at the next midiEvent or process, and applyParameter
 * may raise resetFlag_, rearmFlag_ or resyncFlag_, which process handles before scheduling. A
 * note-on passes through when inactive, arms one ComplexArp per key in poly mode, or feeds voice 0
 * every held key in mono mode. process cuts each block at the earliest voice event, runs the base
 * process over each piece and ticks the due voice; armed voices start on such an event, so all
 * voices share one grid.
 */
#include "modules/midi/PolyArp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

namespace {

// Item i selects kStepLengths[i], the step length in beats.
constexpr char kRateList[] =
    "1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 note|1/32 dotted|"
    "1/16 triplet|1/32 note";
constexpr char kModeList[] = "Up|Down|Up/Down|Up Alt|Down Alt|Random";
// Even items are major and odd items minor, two per root; scaleNote derives the root pitch class
// from the index.
constexpr char kScaleList[] = "A|Am|A#|A#m|B|Bm|C|Cm|C#|C#m|D|Dm|D#|D#m|E|Em|F|Fm|F#|F#m|G|Gm|G#|G#m";
// Parsed item by item by patternPair; the static_assert in the constructor pins the item counts to
// the stepOf ranges used in applyParameter.
constexpr char kAccentList[] =
    "--|2|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|6/8|7/8";
constexpr char kBreakList[] = "--|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|6/8|7/8";
// The final item maps to kResetPeriods[12], a step count that is never reached in practice.
constexpr char kResetList[] = "2|3|4|5|6|7|8|12|16|24|32|64|Never";

const zpParameterTypeString rateType(kRateList);
const zpParameterTypeString polyArpModeType(kModeList);
const zpParameterTypeString scaleType(kScaleList);
const zpParameterTypeString accentType(kAccentList);
const zpParameterTypeString breakType(kBreakList);
const zpParameterTypeString resetType(kResetList);

// The fourth column holds normalised defaults, which the constructor feeds through applyParameter.
const ParameterInfo kPolyArpTable[PolyArp::kParameterCount] = {
    {0, "Active", 0, 1.0f, "On", &zpTypes::onOff, "", 0, nullptr},
    {1, "Rate", 0, 0.67f, "Rate", &rateType, "", 0, nullptr},
    {2, "Mode", 0, 0.0f, "Mode", &polyArpModeType, "", 0, nullptr},
    {3, "PolyMode", 0, 1.0f, "Mode", &zpTypes::onOff, "", 0, nullptr},
    {4, "Scale", 0, 0.0f, "Scale", &scaleType, "", 0, nullptr},
    {5, "Swing", 0, 0.0f, "Swing", &zpTypes::percent, "", 0, nullptr},
    {6, "Gate", 0, 0.5f, "Gate", &zpTypes::percent, "", 0, nullptr},
    {7, "Add2", 0, 0.0f, "Add 2nd", &zpTypes::onOff, "", 0, nullptr},
    {8, "Add3", 0, 1.0f, "Add 3rd", &zpTypes::onOff, "", 0, nullptr},
    {9, "Add4", 0, 0.0f, "Add 4th", &zpTypes::onOff, "", 0, nullptr},
    {10, "Add5", 0, 1.0f, "Add Fifth", &zpTypes::onOff, "", 0, nullptr},
    {11, "Add6", 0, 0.0f, "Add Sixth", &zpTypes::onOff, "", 0, nullptr},
    {12, "Add7", 0, 0.0f, "Add Seventh", &zpTypes::onOff, "", 0, nullptr},
    {13, "AddOctave1", 0, 1.0f, "Add Octave 1", &zpTypes::onOff, "", 0, nullptr},
    {14, "AddOctave2", 0, 0.0f, "Add Octave 2", &zpTypes::onOff, "", 0, nullptr},
    {15, "AddOctave3", 0, 0.0f, "Add Octave 3", &zpTypes::onOff, "", 0, nullptr},
    {16, "AccentEvery", 0, 0.0f, "Accent Every x Steps", &accentType, "", 0, nullptr},
    {17, "BreakEvery", 0, 0.0f, "Break Every x Steps", &breakType, "", 0, nullptr},
    {18, "CombineEvery", 0, 0.0f, "Combine Every x Steps", &breakType, "", 0, nullptr},
    {19, "ResetEvery", 0, 0.0f, "Reset Every x Steps", &resetType, "", 0, nullptr},
};

// Beats per step, indexed by the Rate item; tick multiplies them by samplesPerBeat.
constexpr double kStepLengths[10] = {1.0,   0.75,      0.6666667, 0.5,       0.375,
                                     0.3333333, 0.25, 0.1875,    0.1666667, 0.125};
// The step index (eventCounter / 2) is compared with these; 100000 would take 200000 events to
// reach.
constexpr int32_t kResetPeriods[13] = {2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 64, 100000};
// Semitones above the key for index j; j = 0 is the key itself, and j = 1..6 are gated by
// addInterval_[j - 1] (parameters Add2..Add7).
constexpr int32_t kIntervalSemitones[7] = {0, 2, 4, 5, 7, 9, 11};
// Added to a key according to its distance from the scale root, moving it onto the scale. Major
// keeps distances 0, 2, 4, 5, 7, 9 and 11 and lifts the others by one. Minor lands on 0, 2, 3, 5,
// 7, 8 and 10, for example distance 4 becomes 3 and distance 6 becomes 7.
constexpr int32_t kMajorShift[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
constexpr int32_t kMinorShift[12] = {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1};

// Number of items of a '|'-separated list.
constexpr int32_t itemCount(const char* list) {
    // constexpr so the static_assert can count at compile time; an empty string counts as one
    // item.
    int32_t n = 1;
    for (; *list; ++list)
        if (*list == '|') ++n;
    return n;
}

// The step-count pair of item index of a pattern list: "--" never, "n" (n, n), "a/b" (a, b).
void patternPair(const char* list, int32_t index, int32_t* first, int32_t* second) {
    // Advances p to the first character of item index; an index past the end leaves p on the
    // terminator.
    const char* p = list;
    for (int32_t i = 0; i < index && *p; ++p)
        if (*p == '|') ++i;
    // "--" and a missing item both disable the pattern by making every count kNever.
    if (*p == '-' || !*p) {
        *first = *second = PolyArp::kNever;
        return;
    }
    // "3/5" yields (3, 5); "4" yields (4, 4).
    int32_t a = 0;
    while (*p >= '0' && *p <= '9') a = a * 10 + (*p++ - '0');
    int32_t b = a;
    if (*p == '/') {
        ++p;
        b = 0;
        while (*p >= '0' && *p <= '9') b = b * 10 + (*p++ - '0');
    }
    *first = a;
    *second = b;
}

// C++ % keeps the sign of the dividend, so -1 % 5 is -1 and is lifted to 4. n must be positive.
int32_t positiveMod(int32_t a, int32_t n) {
    const int32_t r = a % n;
    return r < 0 ? r + n : r;
}

} // namespace

// ---------------------------------------------------------------------------
// ComplexArp

bool PolyArp::ComplexArp::Counter::fire() {
    // With first 3, second 5 and counter 0, successive calls fire on calls 1, 4, 9 and 12, giving
    // gaps that alternate between 3 and 5. toggle 0 reloads with first next.
    bool fired = false;
    if (counter == 0) {
        fired = true;
        if (toggle == 0) {
            counter = first;
            toggle = 1;
        } else {
            counter = second;
            toggle = 0;
        }
    }
    --counter;
    return fired;
}

// Octave 0 and interval 0 are always included, so the set holds the scaled key plus up to 27 added
// notes; each candidate passes through scaleNote.
void PolyArp::ComplexArp::buildNoteSet(int32_t key) {
    root = key;
    notes.clear();
    for (int32_t q = 0; q < 4; ++q) {
        if (q > 0 && !owner->addOctave_[q - 1]) continue;
        for (int32_t j = 0; j < 7; ++j) {
            if (j > 0 && !owner->addInterval_[j - 1]) continue;
            notes.addNote(owner->scaleNote(key + 12 * q + kIntervalSemitones[j]));
        }
    }
}

// An armed voice does not play until start is called, either at once by handleNoteOn or by process
// at another voice's next note-on or rest.
void PolyArp::ComplexArp::arm(int32_t key) {
    releasePending = false;
    buildNoteSet(key);
    stopAtNext = false;
    state = Armed;
    elapsedBeats = 0.0;
}

// breaks first fires on step number first (first 4: steps 0 to 2 pass, step 3 rests), then reloads
// with second. accent fires on the first step when enabled. combine first fires one step later
// than its count. An enabled combine also merges the first two steps at once through
// combineCountdown = 3.
void PolyArp::ComplexArp::resetCounters() {
    breaks.counter = breaks.first - 1;
    breaks.toggle = 1;
    accent.counter = accent.first < kNever ? 0 : kNever;
    accent.toggle = 0;
    combine.counter = combine.first;
    combine.toggle = 1;
    combineCountdown = combine.first < 100 ? 3 : 0;
    restShift = 0;
}

// phase and the amounts come from the voice whose event starts this one, keeping swing pairs
// aligned. samplesToNext is relative to the current block, so the first event falls at
// startOffset, in the same block.
void PolyArp::ComplexArp::start(int32_t phase, double startOffset, float swingAmount, float gateAmount) {
    gate = gateAmount;
    swing = swingAmount;
    swingPhase = phase;
    stopAtNext = false;
    resync = false;
    resetCounters();
    elapsedBeats = 0.0;
    state = Running;
    eventCounter = 0;
    computeNext();
    remainder = 0.0;
    samplesToNext = static_cast<int32_t>(startOffset);
}

// Called from computeNext at a step start when the step index reaches resetPeriod or a resync is
// pending. The pattern restarts at step 0 with fresh counters.
void PolyArp::ComplexArp::resetPattern() {
    resync = false;
    if (soundingKey >= 0) {
        owner->sendNoteOff(soundingKey);
        soundingKey = -1;
    }
    eventCounter = 0;
    resetCounters();
}

void PolyArp::ComplexArp::stop() {
    notes.clear();
    state = Idle;
    releasePending = false;
    if (soundingKey >= 0) {
        owner->sendNoteOff(soundingKey);
        soundingKey = -1;
    }
}

// Copies keys in the list's order array, so index 0 of the arpeggio is the list's first ordered
// entry.
void PolyArp::ComplexArp::setNotes(const ArpNoteList& list) {
    notes.clear();
    for (int32_t i = 0; i < list.count; ++i) notes.addNote(list.entries[list.order[i]].key());
}

// Everything needed to land on the same event at the same sample. notes, root, releasePending and
// owner stay this voice's own.
void PolyArp::ComplexArp::copyRunningState(const ComplexArp& other) {
    breaks = other.breaks;
    combine = other.combine;
    accent = other.accent;
    resetPeriod = other.resetPeriod;
    elapsedBeats = other.elapsedBeats;
    state = other.state;
    stopAtNext = other.stopAtNext;
    resync = other.resync;
    swingPhase = other.swingPhase;
    gate = other.gate;
    swing = other.swing;
    samplesToNext = other.samplesToNext;
    slotKind = other.slotKind;
    nextKey = other.nextKey;
    nextVelocity = other.nextVelocity;
    accentNow = other.accentNow;
    beatsPerSample = other.beatsPerSample;
    samplesPerBeat = other.samplesPerBeat;
    stepLength = other.stepLength;
    eventCounter = other.eventCounter;
    restShift = other.restShift;
    combineCountdown = other.combineCountdown;
    remainder = other.remainder;
    // The key the other voice sounds stays its own: the copy would end it a second time.
    soundingKey = -1;
}

// Each step has two events: slot 0 is the note-on or rest and slot 1 the note-off. The counters
// advance only on slot 0, and a break skips the combine counter for that step. k subtracts the
// rests so far, so a rest does not use up a note: with Up over three notes, a rest on step 2 makes
// step 3 play index 2.
void PolyArp::ComplexArp::computeNext() {
    int32_t slot = eventCounter % 2;
    int32_t step = eventCounter / 2;
    if (slot == 0) {
        while (step == resetPeriod || resync) {
            resetPattern();
            slot = eventCounter % 2;
            step = eventCounter / 2;
        }
        slotKind = NoteOn;
        if (breaks.fire())
            slotKind = Rest;
        else if (combine.fire())
            combineCountdown = 3;
        accentNow = accent.fire();
    } else {
        slotKind = NoteOff;
    }
    const int32_t n = notes.count;
    if (n <= 0) {
        // Nothing to play: the step rests.
        nextKey = -1;
        if (slot == 0) slotKind = Rest;
        return;
    }
    const int32_t k = step - restShift;
    int32_t index = 0;
    switch (owner->mode_) {
    case Up: index = positiveMod(k, n); break;
    case Down: index = n - 1 - positiveMod(k, n); break;
    // Bounces without repeating the ends: three notes give 0, 1, 2, 1, 0, 1, ... A single note
    // stays at 0.
    case UpDown:
        if (n > 1) {
            index = positiveMod(k, std::max(2 * n - 2, 1));
            if (index > n - 1) index = 2 * n - 2 - index;
        }
        break;
    case UpAlt:
    // Even counts take every second note and move one on per lap: four notes give 0, 2, 1, 3, 0.
    // Odd counts stride by two and so visit all: three notes give 0, 2, 1.
    case DownAlt: {
        const int32_t h = 2 * k;
        index = (n % 2 == 0) ? positiveMod(h + positiveMod(h / n, 2), n) : positiveMod(h, n);
        if (owner->mode_ == DownAlt) index = n - 1 - index;
        break;
    }
    default: index = owner->random.next() % n; break;
    }
    nextKey = notes.keys[index];
    nextVelocity = accentNow ? 127 : 90;
}

// The NoteOn branch retriggers a key any voice already sounds by ending it first. combineCountdown
// 3 keeps a note through its own note-off and suppresses the next note-on, so one note spans two
// steps, and the note-off after that ends it. Note-on to note-off lasts gate times the step, and
// note-off to the next step the rest. With rate 0.25 beats, gate 0.5, swing 0 and 22050 samples
// per beat, the note-off falls about 2756 samples after the note-on. remainder carries the
// rounding error forward, so the grid does not drift.
void PolyArp::ComplexArp::tick(int32_t offset) {
    if (state == Running && stopAtNext) {
        stop();
        return;
    }
    switch (slotKind) {
    case NoteOn:
        if (combineCountdown == 0 || combineCountdown == 3) {
            soundingKey = nextKey;
            if (soundingKey >= 0) {
                owner->stepFlag_.store(true, std::memory_order_relaxed);
                if (owner->soundingCounters_[soundingKey]) owner->sendNoteOff(soundingKey);
                owner->sendNoteOn(soundingKey, nextVelocity);
            }
        }
        if (combineCountdown) --combineCountdown;
        break;
    case NoteOff:
        if (soundingKey >= 0 && combineCountdown == 0) {
            owner->sendNoteOff(soundingKey);
            soundingKey = -1;
        } else if (combineCountdown) {
            --combineCountdown;
        }
        break;
    default:
        if (combineCountdown) --combineCountdown;
        ++restShift;
        break;
    }
    ++eventCounter;
    computeNext();
    double interval;
    if (slotKind == NoteOff) {
        // The length is fixed when the note-off is scheduled. Phase 0 is stretched and phase 1
        // shrunk by the same amount, so each pair of steps keeps twice the rate.
        stepLength = owner->rate_ * (swingPhase == 0 ? 1.0 + swing : 1.0 - swing);
        interval = gate * stepLength;
    } else {
        interval = stepLength - gate * stepLength;
    }
    const double x = interval * samplesPerBeat + offset + remainder;
    // The clamp keeps the cast to int32_t in range.
    const double rounded = std::clamp(x + 0.5, 0.0, 1.0e9);
    samplesToNext = static_cast<int32_t>(rounded);
    remainder = x - samplesToNext;
    // An event must lie after this one, or the block could never advance.
    if (samplesToNext <= offset) {
        samplesToNext = offset + 1;
        remainder = 0.0;
    }
    // The phase flips once per step, and fresh gate and swing are taken only after phase 1, so
    // they never change within a swing pair.
    if (slotKind != NoteOff) {
        const int32_t was = swingPhase;
        swingPhase ^= 1;
        if (was == 1) {
            gate = owner->gate_;
            swing = owner->swing_;
        }
    }
}

// ---------------------------------------------------------------------------
// PolyArp

PolyArp::PolyArp(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPart(parent, streamInfo) {
    // Applying the defaults can raise the flags, which are cleared so the first block neither
    // resets nor rearms.
    static_assert(itemCount(kAccentList) == 23 && itemCount(kBreakList) == 22 && itemCount(kResetList) == 13);
    for (ComplexArp& v : voices_) {
        v.owner = this;
        if (streamInfo) {
            v.beatsPerSample = streamInfo->getBeatsPerSample();
            v.samplesPerBeat = streamInfo->getSamplesPerBeat();
        }
    }
    setParameterTable(kPolyArpTable, kParameterCount, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kPolyArpTable[i].defaultValue);
    resetFlag_ = rearmFlag_ = resyncFlag_ = false;
}

// Stores the value and marks it; the value takes effect when applyMarked runs at the next
// midiEvent or process.
void PolyArp::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    requests_.mark(index);
}

// Switching Active or PolyMode makes the next process stop every voice and send CC 123. Swing ends
// up in 0 to 1/6 and gate in 0.05 to 0.99 of a step.
void PolyArp::applyParameter(int32_t index, float v) {
    auto on = [v] { return v > 0.5f; };
    switch (index) {
    case 0:
        if (active_ != on()) resetFlag_ = true;
        active_ = on();
        break;
    case 1: rate_ = kStepLengths[midi::stepOf(v, 9)]; break;
    case 2: mode_ = midi::stepOf(v, 5); break;
    case 3:
        if (polyMode_ != on()) resetFlag_ = true;
        polyMode_ = on();
        break;
    case 4: scale_ = midi::stepOf(v, 23); break;
    case 5: swing_ = std::clamp(v, 0.0f, 1.0f) / 6.0f; break;
    case 6: gate_ = 0.05f + 0.94f * std::clamp(v, 0.0f, 1.0f); break;
    case 16:
    case 17:
    case 18: {
        // Accent uses its own list; Break and Combine share kBreakList, which has no "2".
        const char* list = index == 16 ? kAccentList : kBreakList;
        int32_t first = kNever, second = kNever;
        patternPair(list, midi::stepOf(v, itemCount(list) - 1), &first, &second);
        for (ComplexArp& voice : voices_) {
            ComplexArp::Counter& c = index == 16 ? voice.accent : index == 17 ? voice.breaks : voice.combine;
            c.first = first;
            c.second = second;
        }
        // Running voices may still count down from a disabled pattern; process reloads those.
        rearmFlag_ = true;
        break;
    }
    case 19: {
        const int32_t period = kResetPeriods[midi::stepOf(v, 12)];
        // Only a changed period asks running voices to restart their pattern.
        if (voices_[0].resetPeriod != period) resyncFlag_ = true;
        for (ComplexArp& voice : voices_) voice.resetPeriod = period;
        break;
    }
    default:
        // Add2..Add7 gate kIntervalSemitones[1..6]; AddOctave1..3 gate octaves 1 to 3 in
        // buildNoteSet.
        if (index >= 7 && index <= 12) addInterval_[index - 7] = on();
        else if (index >= 13 && index <= 15) addOctave_[index - 13] = on();
        break;
    }
}

void PolyArp::applyMarked() {
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

// Every stored value is re-applied, so pending marks are dropped first. Voices go idle with no
// event due.
bool PolyArp::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    for (ComplexArp& v : voices_) {
        v.state = ComplexArp::Idle;
        v.samplesToNext = 99999999;
        if (streamInfo_) {
            v.beatsPerSample = streamInfo_->getBeatsPerSample();
            v.samplesPerBeat = streamInfo_->getSamplesPerBeat();
        }
    }
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        zpDSP::setParameter(i, getParameter(i));
        applyParameter(i, getParameter(i));
    }
    notes_.clear();
    pedalPoly_ = false;
    // Every voice is idle now: nothing is left to re-arm or re-synchronise.
    rearmFlag_ = resyncFlag_ = false;
    return true;
}

// Keeps each voice's conversions current, since tick and process use them for every interval.
void PolyArp::transportChanged(uint32_t, double) {
    if (!streamInfo_) return;
    for (ComplexArp& v : voices_) {
        v.beatsPerSample = streamInfo_->getBeatsPerSample();
        v.samplesPerBeat = streamInfo_->getSamplesPerBeat();
    }
}

// Only 'stld' is served, as one float. The level jumps to 1 while a key sounds or after a note-on
// since the last read; otherwise it drops by 0.3 per call, 1.0, 0.7, 0.4, about 0.1, then 0.
const void* PolyArp::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id != rux::fourCC("stld")) return nullptr;
    const bool stepped = stepFlag_.exchange(false, std::memory_order_relaxed);
    if (anySounding_.load(std::memory_order_relaxed) || stepped)
        ledLevel_ = 1.0f;
    else
        ledLevel_ = std::max(0.0f, ledLevel_ - 0.3f);
    n = 4;
    return &ledLevel_;
}

// For index 7: the root class is (3 + 9) % 12 = 0 and the scale is minor, so key 64, at distance
// 4, becomes 63. Results outside the MIDI range are pulled to 1 or 126.
int32_t PolyArp::scaleNote(int32_t key) const {
    const int32_t rootClass = (scale_ / 2 + 9) % 12;
    const int32_t rel = (positiveMod(key, 12) - rootClass + 12) % 12;
    const int32_t result = key + ((scale_ & 1) ? kMinorShift[rel] : kMajorShift[rel]);
    if (result < 0) return 1;
    if (result > 127) return 126;
    return result;
}

void PolyArp::send(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t message[3] = {status, data1, data2};
    forwardMidiEvent(message);
}

// Sends the module's note-on event form and flags the key, which tick checks before retriggering.
void PolyArp::sendNoteOn(int32_t key, int32_t velocity) {
    uint8_t event[midi::kNoteEventSize];
    midi::makeNoteOn(event, key, velocity);
    forwardMidiEvent(event);
    soundingCounters_[key & 127] = 1;
}

void PolyArp::sendNoteOff(int32_t key) {
    send(0x80, static_cast<uint8_t>(key & 127), 0);
    soundingCounters_[key & 127] = 0;
}

bool PolyArp::anyVoiceIn(int32_t state) const {
    for (const ComplexArp& v : voices_)
        if (v.state == state) return true;
    return false;
}

// Idle voices score 0 and win, the lowest index first. Otherwise the voice running longest is
// taken: elapsed 2 and 8 beats score 0.5 and 0.125, so the 8-beat voice is stolen. A voice with no
// elapsed time scores 100000.
int32_t PolyArp::chooseVoice() const {
    int32_t best = 0;
    double bestScore = 0.0;
    for (int32_t i = 0; i < kVoices; ++i) {
        const ComplexArp& v = voices_[i];
        double score = 0.0;
        if (v.state != ComplexArp::Idle) score = 1.0 / (v.elapsedBeats <= 0.0 ? 0.00001 : v.elapsedBeats);
        if (i == 0 || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

// Returns 999999999 when nothing runs, so process plays the block through in one piece.
int32_t PolyArp::nextEventTime() const {
    int32_t next = 999999999;
    for (const ComplexArp& v : voices_)
        if (v.state == ComplexArp::Running && v.samplesToNext < next) next = v.samplesToNext;
    return std::max(0, next);
}

void PolyArp::handleNoteOn(int32_t key, int32_t velocity, const uint8_t* event) {
    (void)velocity;
    if (!active_) {
        uint8_t stored[midi::kNoteEventSize];
        midi::makeNoteOn(stored, key, velocity);
        notes_.add(stored, false);
        forwardMidiEvent(event);
        return;
    }
    // A voice joins a running voice that has played exactly one event, copying its timing. It
    // takes over from that voice's note-off slot, so its own first note falls on the following
    // step.
    if (polyMode_) {
        ComplexArp& v = voices_[chooseVoice()];
        if (v.state == ComplexArp::Running) v.stop();
        const ComplexArp* sync = nullptr;
        for (const ComplexArp& other : voices_)
            if (&other != &v && other.state == ComplexArp::Running && other.eventCounter == 1) {
                sync = &other;
                break;
            }
        if (sync) {
            v.copyRunningState(*sync);
            v.releasePending = false;
            v.buildNoteSet(key);
            return;
        }
        v.arm(key);
        // With another voice running, the armed voice waits for that voice's next note-on or rest.
        if (!anyVoiceIn(ComplexArp::Running)) v.start(0, 0.0, swing_, gate_);
        return;
    }
    uint8_t stored[midi::kNoteEventSize];
    midi::makeNoteOn(stored, key, velocity);
    notes_.add(stored, true);
    ComplexArp& v = voices_[0];
    if (v.state == ComplexArp::Running) {
        v.setNotes(notes_);
        return;
    }
    // Mono mode restarts voice 0 from the first ordered held key once it has stopped.
    if (notes_.count > 0) {
        v.root = notes_.entries[notes_.order[0]].key();
        v.releasePending = false;
        v.setNotes(notes_);
        v.state = ComplexArp::Armed;
        v.start(0, 0.0, swing_, gate_);
    }
}

// Only voices whose root is the released key react. While the pedal is down they are marked and
// stopped when it lifts.
void PolyArp::handleNoteOff(int32_t key) {
    if (polyMode_) {
        for (ComplexArp& v : voices_) {
            if (v.state == ComplexArp::Idle || v.root != key) continue;
            if (pedalPoly_) {
                v.releasePending = true;
            } else if (v.state == ComplexArp::Armed) {
                // Released before it could join the grid: it must not start later.
                v.stop();
            } else {
                bool otherRunning = false, otherArmed = false;
                for (const ComplexArp& o : voices_) {
                    if (&o == &v) continue;
                    otherRunning = otherRunning || o.state == ComplexArp::Running;
                    otherArmed = otherArmed || o.state == ComplexArp::Armed;
                }
                // When only armed voices remain, this voice keeps running to its next event,
                // because armed voices can start only on a running voice's event.
                if (otherRunning)
                    v.stop();
                else if (otherArmed)
                    v.stopAtNext = true;
                else
                    v.stop();
            }
        }
        return;
    }
    ComplexArp& v = voices_[0];
    // The release result ends the mono arpeggio when empty, or refreshes voice 0's notes.
    const bool empty = notes_.release(key, pedalMono_);
    if (empty) {
        if (v.state == ComplexArp::Running) v.stop();
    } else if (notes_.count > 0) {
        v.setNotes(notes_);
    }
}

// Marked parameters are applied first, so a new setting counts for this event.
bool PolyArp::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    applyMarked();
    const uint8_t kind = message[0] & 0xF0;
    if (kind == 0x10 || kind == 0x60) {
        handleNoteOn(message[1] & 127, message[2], message);
        return true;
    }
    if (kind == 0x90 && message[2] > 0) {
        // A raw note-on holds its key like an engine note-on.
        handleNoteOn(message[1] & 127, message[2], message);
        return true;
    }
    // Covers note-offs and the zero-velocity note-ons that reach here.
    if (kind == 0x80 || kind == 0x90) {
        if (!active_) {
            notes_.release(message[1], pedalPoly_);
            return forwardMidiEvent(message);
        }
        handleNoteOff(message[1]);
        return true;
    }
    if (kind == 0xB0) {
        // The sustain pedal affects both modes. Lifting it stops voices whose key was released
        // meanwhile, and the pedal event is consumed while active.
        if (message[1] == 64) {
            const bool down = message[2] > 63;
            pedalPoly_ = pedalMono_ = down;
            if (!down)
                for (ComplexArp& v : voices_)
                    if (v.releasePending) v.stop();
            if (active_) return true;
            return forwardMidiEvent(message);
        }
        // All-notes-off and all-sound-off clear the sounding flags and held keys, and make the
        // next process stop every voice; the event still goes on.
        if (message[1] == 120 || message[1] == 123) {
            resetFlag_ = true;
            std::memset(soundingCounters_, 0, sizeof(soundingCounters_));
            notes_.clear();
        }
        return forwardMidiEvent(message);
    }
    return forwardMidiEvent(message);
}

int32_t PolyArp::process(const ProcessBlockArgs& args) {
    applyMarked();
    if (resetFlag_) {
        for (ComplexArp& v : voices_) v.stop();
        send(0xB0, 123, 0);
        resetFlag_ = false;
    }
    // Counters above 10000 are still counting down from kNever; they are reloaded as in
    // resetCounters so a newly enabled pattern starts at once rather than after about a million
    // steps.
    if (rearmFlag_) {
        for (ComplexArp& v : voices_) {
            if (v.state != ComplexArp::Running) continue;
            if (v.breaks.counter > 10000) v.breaks.counter = v.breaks.first - 1;
            if (v.accent.counter > 10000) v.accent.counter = v.accent.first < kNever ? 0 : kNever;
            if (v.combine.counter > 10000) v.combine.counter = v.combine.first;
        }
        rearmFlag_ = false;
    }
    // Running voices restart their pattern at their next step start.
    if (resyncFlag_) {
        for (ComplexArp& v : voices_)
            if (v.state == ComplexArp::Running) v.resync = true;
        resyncFlag_ = false;
    }
    const double startPosition = streamInfo_ ? streamInfo_->getSongPosition() : 0.0;
    const double beatsPerSample = streamInfo_ ? streamInfo_->getBeatsPerSample() : 0.0;
    const int32_t frames = args.numFrames;
    int32_t next = nextEventTime();
    int32_t pos = 0;
    // Each pass runs the base process up to the next event, with the song position moved to the
    // start of that piece, then ticks one due voice. Voices due at the same sample are handled on
    // later passes with empty pieces.
    for (;;) {
        const int32_t e = std::min(next, frames);
        if (pos < e) {
            if (streamInfo_) {
                const double position = startPosition + pos * beatsPerSample;
                streamInfo_->setSongPosition(&position);
            }
            VyMidiPart::process(ProcessBlockArgs{args.inputs, args.outputs, e - pos, args.flags, args.offset + pos});
            pos = e;
        }
        if (next >= frames) break;
        ComplexArp* due = nullptr;
        for (ComplexArp& v : voices_)
            if (v.state == ComplexArp::Running && std::max(0, v.samplesToNext) == next) {
                due = &v;
                break;
            }
        if (!due) break;
        // Note-ons and rests start waiting voices, with the due voice's phase, swing and gate.
        if (due->slotKind != ComplexArp::NoteOff)
            for (ComplexArp& v : voices_)
                if (v.state == ComplexArp::Armed) v.start(due->swingPhase, pos, due->swing, due->gate);
        due->tick(pos);
        next = nextEventTime();
    }
    bool sounding = false;
    // Event times are kept relative to the block, so they are shifted back by its length; a voice
    // whose time has already reached 0 is left at 0.
    for (ComplexArp& v : voices_) {
        if (v.state == ComplexArp::Idle) continue;
        v.elapsedBeats += frames * beatsPerSample;
        if (v.samplesToNext > 0) v.samplesToNext -= frames;
        sounding = sounding || v.soundingKey >= 0;
    }
    anySounding_.store(sounding, std::memory_order_relaxed);
    // Restores the position changed by the pieces.
    if (streamInfo_) streamInfo_->setSongPosition(&startPosition);
    return 0;
}

zpDSP* createPolyArp(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<PolyArp>(parent, streamInfo);
}

} // namespace Rux::Vy
