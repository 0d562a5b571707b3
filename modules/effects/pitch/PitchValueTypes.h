#pragma once
// Value types and tables of the pitch modules: the voice range, key and
// scale lists, and the scale table of the correction rules (per scale and
// semitone degree above the key: the offset to the scale note a degree is
// corrected to, 0 inside the scale).

#include <cstdint>

#include "framework/zpParameterType.h"

namespace Rux::Vy {

const zpParameterTypeString& pitchVoiceRangeType();  // "Very Low|Low|Mid|High|Very High"
const zpParameterTypeString& pitchKeyType();         // "A|A#|B|...|G#"
const zpParameterTypeString& pitchScaleType();       // 14 scales

inline constexpr int32_t kPitchScaleCount = 14;
extern const int8_t kPitchScaleTable[kPitchScaleCount][12];

// Semitones per natural-log unit (12 / ln 2) as the correction rules use it.
inline constexpr float kSemitonesPerLog = 17.3123264f;
inline constexpr float kSemitoneRatio = 1.05946314f;

} // namespace Rux::Vy
