/*
 * Defines the pitch modules' shared choice lists and their scale table. Each list is a
 * function-local static, built on the first call and returned by reference afterwards, so a static
 * parameter table in another file can take its address safely during static initialisation. The
 * scale table is indexed by scale step and by semitone degree above the key.
 */
#include "modules/effects/pitch/PitchValueTypes.h"

namespace Rux::Vy {

// Five voice ranges; a harmonizer passes the chosen step to each voice's `setRange`.
const zpParameterTypeString& pitchVoiceRangeType() {
    static const zpParameterTypeString type("Very Low|Low|Mid|High|Very High");
    return type;
}

// Twelve keys, starting from A; the step index is the key's offset used in the degree arithmetic.
const zpParameterTypeString& pitchKeyType() {
    static const zpParameterTypeString type("A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
    return type;
}

// Fourteen scales; the step index selects a row of `kPitchScaleTable`, in the same order.
const zpParameterTypeString& pitchScaleType() {
    static const zpParameterTypeString type(
        "Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Chromatic|Penta|Maj Triad|Min Triad|Root");
    return type;
}

// Rows follow the `pitchScaleType` order. The harmonizer tests only whether an entry is nonzero,
// so a zero marks a degree inside the scale.
const int8_t kPitchScaleTable[kPitchScaleCount][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},          // Major
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},       // Minor
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 1, 0},        // Harm Min
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 1, 0},         // Melo Min
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 0, -1},        // Dorian
    {0, 0, -1, 0, -1, 0, 1, 0, 0, -1, 0, -1},      // Phrygian
    {0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0},          // Lydian
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},         // Mixo
    {0, 0, -1, 0, -1, 0, 0, -1, 0, -1, 0, -1},     // Locrian
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // Chromatic
    {0, -1, 1, 0, -1, 0, 1, 0, -1, -2, 0, -1},     // Penta
    {0, -1, -2, 1, 0, -1, 1, 0, -1, -2, 2, 1},     // Maj Triad
    {0, -1, 1, 0, -1, 2, 1, 0, -1, -2, 2, 1},      // Min Triad
    {0, -1, -2, -3, -4, -5, -6, 5, 4, 3, 2, 1},    // Root
};

} // namespace Rux::Vy
