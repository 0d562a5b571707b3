/*
 * Tracks held keys and derives playing state from them: a fixed 128-byte list of held keys in
 * press order whose changeCounter rises on every real change; a subclass that, after each change,
 * reduces the held pitch classes to a chord shape and decides whether it replaces the last
 * accepted triad; a 16-entry stack of raw MIDI event bytes that picks the sounding note of a mono
 * line by priority; and a half-normal random draw. CurrentOrLastTriad compares changeCounter
 * before and after the base addNote to skip recognition when nothing changed. MonoNoteStack reads
 * each entry's key from byte 1 of the stored event.
 */
#include "engine/HeldNotes.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace Rux::Vy {

// On 64-bit builds the record is the vtable pointer (8) plus count and changeCounter (4 + 4) plus
// 128 key bytes, 144 in all.
static_assert(sizeof(void*) != 8 || sizeof(HeldNotes) == 144, "the held-note record others read is 144 bytes");
static_assert(sizeof(MonoNoteStack::Entry) == MonoNoteStack::kEntryBytes);

// ---------------------------------------------------------------------------
// HeldNotes

int HeldNotes::findKey(uint8_t key) const {
    for (int i = 0; i < count; ++i) {
        if (keys[i] == key) return i;
    }
    return -1;
}

void HeldNotes::addNote(int key) {
    const auto k = static_cast<uint8_t>(key);
    // A duplicate or a full list is dropped without touching changeCounter, which tells
    // CurrentOrLastTriad::addNote not to re-recognise.
    if (findKey(k) >= 0 || count >= kCapacity) return;
    keys[count++] = k;
    ++changeCounter;
}

int HeldNotes::removeNote(int key) {
    const int position = findKey(static_cast<uint8_t>(key));
    if (position < 0) return count;
    // Moves count - position - 1 bytes down one place to keep press order; with count 4 and
    // position 1, keys 2 and 3 move to 1 and 2.
    std::memmove(keys + position, keys + position + 1, static_cast<size_t>(count - position - 1));
    --count;
    ++changeCounter;
    return position;
}

void HeldNotes::clear() {
    // Counts as a change even when the list is already empty.
    ++changeCounter;
    count = 0;
}

// ---------------------------------------------------------------------------
// CurrentOrLastTriad

const char CurrentOrLastTriad::kTriadNames[kTriadCount][kNameLength] = {
    "A-Maj",  "A-min",  "A-sus4",  "Bb-Maj", "Bb-min", "Bb-sus4", "B-Maj",  "B-min",  "B-sus4",
    "C-Maj",  "C-min",  "C-sus4",  "Db-Maj", "Db-min", "Db-sus4", "D-Maj",  "D-min",  "D-sus4",
    "Eb-Maj", "Eb-min", "Eb-sus4", "E-Maj",  "E-min",  "E-sus4",  "F-Maj",  "F-min",  "F-sus4",
    "Gb-Maj", "Gb-min", "Gb-sus4", "G-Maj",  "G-min",  "G-sus4",  "Ab-Maj", "Ab-min", "Ab-sus4",
};

namespace {

// Quality group of each chord type: a changed type on the same root counts as
// a new chord only when its group is above 0 and differs.
constexpr int kGroup[11] = {0, 0, 0, 1, 2, 1, 2, 3, 4, 5, -1};

// Pitch-class sets (bit i = i semitones above the lowest class) and the chord
// they make: type and the root's offset above the lowest class.
struct ChordShape {
    uint16_t mask;
    int32_t type;
    int32_t rootOffset;
};

// Sets one bit per interval, so bits({0, 4, 7}) is 0x91.
constexpr uint16_t bits(std::initializer_list<int> intervals) {
    uint16_t mask = 0;
    for (int i : intervals) mask = static_cast<uint16_t>(mask | (1u << i));
    return mask;
}

// Matched exactly against the held set rotated to its lowest class, first match winning; each
// inversion has its own entry, so {0, 3, 8} is a major triad whose root lies 8 above the lowest
// class.
constexpr ChordShape kShapes[] = {
    {bits({0}), 1, 0},          {bits({0, 7}), 2, 0},        {bits({0, 5}), 2, 5},
    {bits({0, 4}), 3, 0},       {bits({0, 8}), 3, 8},        {bits({0, 3}), 4, 0},
    {bits({0, 9}), 4, 9},       {bits({0, 4, 7}), 5, 0},     {bits({0, 3, 8}), 5, 8},
    {bits({0, 5, 9}), 5, 5},    {bits({0, 3, 7}), 6, 0},     {bits({0, 5, 8}), 6, 5},
    {bits({0, 4, 9}), 6, 9},    {bits({0, 5, 7}), 7, 0},     {bits({0, 2, 7}), 7, 7},
    {bits({0, 5, 10}), 7, 5},   {bits({0, 3, 7, 10}), 8, 0}, {bits({0, 4, 7, 9}), 8, 9},
    {bits({0, 2, 5, 9}), 8, 2}, {bits({0, 3, 5, 8}), 8, 5},  {bits({0, 4, 7, 10}), 9, 0},
    {bits({0, 2, 6, 9}), 9, 2}, {bits({0, 3, 5, 9}), 9, 5},  {bits({0, 3, 6, 8}), 9, 8},
    {bits({0, 4, 7, 11}), 10, 0}, {bits({0, 4, 5, 9}), 10, 5}, {bits({0, 3, 7, 8}), 10, 8},
    {bits({0, 1, 5, 8}), 10, 1},
};

// Dissonance weight of an interval folded to 1..6 semitones.
float dissonanceWeight(int distance) {
    // Distances are folded to 1..6 before this call; the tritone weighs most and the fourth least.
    switch (distance) {
        case 1: return 5.0f;
        case 2: return 4.0f;
        case 3:
        case 4: return 1.5f;
        case 5: return 0.1f;
        case 6: return 8.0f;
        default: return 0.0f;
    }
}

// Returns the index offset within a root's three names: 0 major, 1 minor, 2 sus4. Types without a
// fixed quality, such as a bare fifth, count as minor when the minor third above the root has more
// decayed presence than the major third.
int qualityOf(int type, int root, const float* presence) {
    switch (type) {
        case 3: case 5: case 9: case 10: return 0;
        case 4: case 6: case 8: return 1;
        case 7: return 2;
        default: return presence[(root + 3) % 12] > presence[(root + 4) % 12] ? 1 : 0;
    }
}

} // namespace

// Recognises only when the base call changed the set.
void CurrentOrLastTriad::addNote(int key) {
    const int before = changeCounter;
    HeldNotes::addNote(key);
    if (changeCounter != before) recognise();
}

// Recognises even when the key was not held, which also decays presence.
int CurrentOrLastTriad::removeNote(int key) {
    const int position = HeldNotes::removeNote(key);
    recognise();
    return position;
}

void CurrentOrLastTriad::clear() {
    HeldNotes::clear();
    recognise();
}

int CurrentOrLastTriad::getTriad(char* name) const {
    // Clamps only for the name lookup; the raw triadIndex is returned.
    const int index = (triadIndex >= 0 && triadIndex < kTriadCount) ? triadIndex : 0;
    if (name) std::memcpy(name, kTriadNames[index], kNameLength);
    return triadIndex;
}

void CurrentOrLastTriad::recognise() {
    bool present[12] = {};
    int classCount[12] = {};
    int n = 0;
    for (int i = 0; i < count; ++i) {
        // Key 60 gives (60 + 3) % 12 = 3; classCount keeps how many held keys share each class.
        const int pitchClass = (keys[i] + 3) % 12;
        if (!present[pitchClass]) {
            present[pitchClass] = true;
            ++n;
        }
        ++classCount[pitchClass];
    }

    // More than six classes clear the chord type and root but leave triadIndex, presence and
    // lastSet untouched.
    if (n > 6) {
        chordType = kNone;
        root = 0;
        return;
    }

    // Each class scores the weighted dissonance of its distance to every other present class,
    // times how many keys hold that class; scores are not recomputed between removals.
    if (n == 5 || n == 6) {
        // Thin out to three classes: the most dissonant ones go first.
        float score[12] = {};
        for (int j = 0; j < 12; ++j) {
            if (!present[j]) continue;
            for (int k = 0; k < 12; ++k) {
                if (k == j || !present[k]) continue;
                int d = j > k ? j - k : k - j;
                if (d > 6) d = 12 - d;
                score[j] += static_cast<float>(classCount[k]) * dissonanceWeight(d);
            }
        }
        // Removes n - 3 classes; the strict comparison sends ties to the lowest class.
        for (int removals = n - 3; removals > 0; --removals) {
            int worst = -1;
            for (int j = 0; j < 12; ++j) {
                if (present[j] && (worst < 0 || score[j] > score[worst])) worst = j;
            }
            present[worst] = false;
        }
        n = 3;
    }

    int type = kNone;
    int newRoot = 0;
    int lowest = -1;
    for (int j = 0; j < 12; ++j) {
        if (present[j]) {
            lowest = j;
            break;
        }
    }
    if (lowest >= 0) {
        // Since lowest is the smallest present class, this shifts every class down by lowest,
        // putting it at bit 0.
        uint16_t mask = 0;
        for (int j = 0; j < 12; ++j) {
            if (present[j]) mask = static_cast<uint16_t>(mask | (1u << ((j - lowest + 12) % 12)));
        }
        // Sets with no matching shape, including the empty set, keep type kNone.
        for (const ChordShape& shape : kShapes) {
            if (shape.mask == mask) {
                type = shape.type;
                newRoot = (lowest + shape.rootOffset) % 12;
                break;
            }
        }
    }

    // A released class fades by 1% per recognition, so after 70 calls it is near 0.5; held classes
    // return to 1.
    for (int j = 0; j < 12; ++j) {
        presence[j] *= 0.99f;
        if (present[j]) presence[j] = 1.0f;
    }

    // A set counts when it keeps the root with at least three classes or brings a class absent
    // from the last accepted chord.
    bool counts = newRoot == root && n > 2;
    if (!counts) {
        for (int j = 0; j < 12; ++j) {
            if (present[j] && !lastSet[j]) {
                counts = true;
                break;
            }
        }
    }
    bool accepted = false;
    // Single notes and unmatched sets are never accepted, so releasing every key keeps the last
    // chord.
    if (counts && type > kSingle) {
        if (newRoot != root) {
            accepted = true;
        } else if (type != chordType) {
            const int group = kGroup[type];
            // A chordType outside 0..10 is treated as group 0.
            const int currentGroup = (chordType >= 0 && chordType <= 10) ? kGroup[chordType] : 0;
            accepted = group > 0 && group != currentGroup;
        }
    }

    if (accepted) {
        chordType = type;
        root = newRoot;
        // Root 3 with quality 1 gives index 10, "C-min".
        triadIndex = newRoot * 3 + qualityOf(type, newRoot, presence);
        for (int j = 0; j < 12; ++j) lastSet[j] = present[j] ? 1 : 0;
    } else if (type == chordType && newRoot == root && n > 2) {
        for (int j = 0; j < 12; ++j) lastSet[j] = present[j] ? 1 : 0;
    }
}

// ---------------------------------------------------------------------------
// MonoNoteStack

void MonoNoteStack::removeAt(int index) {
    // Shifts later entries down so the oldest-first order holds.
    for (int i = index; i + 1 < count; ++i) entries[i] = entries[i + 1];
    --count;
}

bool MonoNoteStack::noteOn(const void* event, int32_t size) {
    if (!event || size < 2) return false;
    // count is public, so an out-of-range value is treated as an empty stack.
    if (count < 0 || count > kCapacity) count = 0;
    const uint8_t key = static_cast<const uint8_t*>(event)[1];
    // A repeated key moves to the newest place instead of being held twice.
    for (int i = 0; i < count; ++i) {
        if (entries[i].bytes[1] == key) {
            removeAt(i);
            break;
        }
    }
    if (count == kCapacity) removeAt(0);

    bool sounds = true;
    // Under kLast the new note sounds; under kFirst only when nothing else is held; under kLowest
    // or kHighest only when no held key is lower or higher.
    for (int i = 0; i < count; ++i) {
        const uint8_t other = entries[i].bytes[1];
        if (priority == kFirst) sounds = false;
        else if (priority == kLowest && other < key) sounds = false;
        else if (priority == kHighest && other > key) sounds = false;
    }

    // Events shorter than 32 bytes are zero-padded; longer ones are cut to 32.
    Entry& entry = entries[count++];
    std::memset(entry.bytes, 0, sizeof(entry.bytes));
    std::memcpy(entry.bytes, event, static_cast<size_t>(size < kEntryBytes ? size : kEntryBytes));
    return sounds;
}

const MonoNoteStack::Entry* MonoNoteStack::noteOff(int key) {
    if (count < 0 || count > kCapacity) count = 0;
    const auto k = static_cast<uint8_t>(key);
    for (int i = 0; i < count; ++i) {
        if (entries[i].bytes[1] == k) {
            removeAt(i);
            break;
        }
    }
    if (count == 0) return nullptr;
    // kLast and any unknown priority pick the newest entry.
    int chosen = count - 1;  // "Last": the newest
    if (priority == kFirst) {
        chosen = 0;
    } else if (priority == kLowest || priority == kHighest) {
        chosen = 0;
        for (int i = 1; i < count; ++i) {
            const uint8_t candidate = entries[i].bytes[1];
            const uint8_t best = entries[chosen].bytes[1];
            if (priority == kLowest ? candidate < best : candidate > best) chosen = i;  // older wins ties
        }
    }
    return &entries[chosen];
}

// ---------------------------------------------------------------------------

float randomHalfNormal(rux::platform::Random& random) {
    constexpr double kScale = 32769.0 / 1073741824.0;  // 32767 x 32769 = 2^30 - 1: [0, 1)
    double u;
    double s;
    // Polar method: draws a point in the unit disc, rejecting s of 0 so the log stays finite.
    do {
        u = random.next() * kScale * 2.0 - 1.0;
        const double v = random.next() * kScale * 2.0 - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    // u times sqrt(-2 ln s / s) is a standard normal deviate; scaling by 0.6 and taking its
    // absolute value gives the half-normal.
    const double value = std::fabs(std::sqrt(-2.0 * std::log(s) / s) * u * 0.6);
    // The uniform replacement lies in [0, 1).
    if (value > 1.0) return static_cast<float>(random.next() * kScale);
    return static_cast<float>(value);
}

} // namespace Rux::Vy
