#pragma once
// The talk box's circle of 42 vowel frames at 44.1 kHz: per frame the
// lattice gain and 20 reflection coefficients. Frame 0 and the gains are the
// module's voicing; frames 1-41 are written at build time by formantgen.

namespace Rux::Vy {

inline constexpr int kTalkBoxFrameCount = 42;
inline constexpr int kTalkBoxOrder = 20;

extern const float kTalkBoxVowelFrames[kTalkBoxFrameCount][kTalkBoxOrder + 1];

} // namespace Rux::Vy
