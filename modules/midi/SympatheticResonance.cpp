/*
 * Turns each new strike into extra note-ons for the keys already held that share a partial with
 * it, and does not pass the strike itself on. A held-key list, kept up to date by every note
 * event, is searched on each strike. kRows gives the resonating distances for the held key's
 * range, and gains_ scales each sent note by the level of its interval row. Parameter changes are
 * marked from any thread and take effect at the next MIDI event.
 */
#include "modules/midi/SympatheticResonance.h"

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"

namespace Rux::Vy {

namespace {

const zpParameterTypedB levelType("%.1f", "dB", -60.0f, 0.0f, "-Inf");

// Each row's normalised value is squared into gains_, so the default 0.7 gives 0.49; row 5 is
// never applied.
const ParameterInfo kSympatheticResonanceTable[SympatheticResonance::kParameterCount] = {
    {0, "Minus24", 0, 0.7f, "-24", &levelType, "", 0, nullptr},
    {1, "Minus19", 0, 0.82f, "-19", &levelType, "", 0, nullptr},
    {2, "Minus12", 0, 1.0f, "-12", &levelType, "", 0, nullptr},
    {3, "Minus7", 0, 0.57f, "-7", &levelType, "", 0, nullptr},
    {4, "Minus5", 0, 0.41f, "-5", &levelType, "", 0, nullptr},
    {5, "Dummy", 0, 0.0f, "Dummy", &levelType, "", 0, nullptr},
    {6, "Plus5", 0, 0.41f, "+5", &levelType, "", 0, nullptr},
    {7, "Plus7", 0, 0.57f, "+7", &levelType, "", 0, nullptr},
    {8, "Plus12", 0, 1.0f, "+12", &levelType, "", 0, nullptr},
    {9, "Plus19", 0, 0.82f, "+19", &levelType, "", 0, nullptr},
};

// Interval (new key - held key) of each row; row 5 has none.
constexpr int32_t kIntervals[SympatheticResonance::kParameterCount] = {-24, -19, -12, -7, -5, 0, 5, 7, 12, 19};

struct Pair {
    int32_t distance;  // held key - new key
    int32_t offset;    // semitones of the shared partial above the held key
};
// Rows are searched in order, and the first whose lastKey is at or above the held key is used;
// only the first count pairs are read.
struct Row {
    int32_t lastKey;
    int32_t count;
    Pair pairs[9];
};

// By the held key's range: the distances at which it resonates.
constexpr Row kRows[] = {
    {20, 5, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}}},
    {69, 9, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-5, 24}, {-7, 19}, {-12, 12}, {-19, 19}}},
    {74, 6, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-12, 12}}},
    {81, 4, {{12, 0}, {7, 12}, {5, 19}, {-12, 12}}},
    {90, 2, {{12, 0}, {-12, 12}}},
};

} // namespace

SympatheticResonance::SympatheticResonance(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : VyMidiPart(parent, streamInfo) {
    setParameterTable(kSympatheticResonanceTable, kParameterCount, kParameterCount);
    // Defaults are applied directly so that gains_ is filled before any request is drained.
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kSympatheticResonanceTable[i].defaultValue);
}

void SympatheticResonance::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    requests_.mark(index);
}

void SympatheticResonance::applyParameter(int32_t index, float v) {
    if (index == 5) return;
    // The index is the interval plus 24, so -24 lands at 0 and +19 at 43, the slots that gainFor
    // reads.
    gains_[kIntervals[index] + 24] = v * v;
}

bool SympatheticResonance::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    held_.clear();
    return true;
}

bool SympatheticResonance::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Requests marked by setParameter are applied here, before the event is handled.
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
    const uint8_t kind = message[0] & 0xF0;
    const bool noteOn = kind == 0x10 || kind == 0x60 || kind == 0x90;
    // A note-on with velocity 0 skips this branch and is treated as a release below.
    if (noteOn && message[2] > 0) {
        const int32_t n = message[1];
        for (int32_t i = 0; i < held_.count; ++i) {
            const int32_t h = held_.keys[i];
            const Row* row = nullptr;
            for (const Row& r : kRows)
                if (h <= r.lastKey) {
                    row = &r;
                    break;
                }
            // Held keys above 90 match no row and never resonate.
            if (!row) continue;
            for (int32_t p = 0; p < row->count; ++p) {
                // Example: held 60 and new 53 give distance 7, so the row for keys up to 69 sends
                // key 60 with offset 12, at the strike's velocity, with gain gainFor(-7), which is
                // 0.57 squared by default.
                if (row->pairs[p].distance != h - n) continue;
                uint8_t event[midi::kNoteEventSize];
                midi::makeNoteOn(event, h, message[2]);
                midi::writeInt(event, midi::kSemitoneAt, row->pairs[p].offset);
                midi::writeFloat(event, midi::kGainAt, gainFor(n - h));
                forwardMidiEvent(event);
                // At most one note goes out per held key for each strike.
                break;
            }
        }
        // The new key joins the list only after the search, and the strike returns without being
        // forwarded.
        held_.addNote(n);
        return true;
    }
    // Note-offs and zero-velocity note-ons release the key, and controllers 120 and 123 empty the
    // list; these events are then forwarded unchanged.
    if (noteOn || kind == 0x80) {
        held_.removeNote(message[1]);
    } else if (kind == 0xB0 && (message[1] == 120 || message[1] == 123)) {
        held_.clear();
    }
    forwardMidiEvent(message);
    return true;
}

zpDSP* createSympatheticResonance(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SympatheticResonance>(parent, streamInfo);
}

} // namespace Rux::Vy
