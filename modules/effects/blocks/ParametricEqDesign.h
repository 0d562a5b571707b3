#pragma once
// The section designs shared by the eight-stage parametric equalisers (the
// stereo and the five-channel one): the value types of their 25 rows and
// the stage designs of each section, computed from the stored values.
//
// Stages: 0 low cut A, 1 low cut B, 2 low, 3 low mid, 4 high mid, 5 high,
// 6 high cut A, 7 high cut B. Rows: 0-2 low cut, 3-7 low, 8-11 low mid,
// 12-15 high mid, 16-20 high, 21-23 high cut, 24 output gain.

#include <cstdint>

#include "framework/zpParameterType.h"

namespace zpTypes::ParametricEQ {
extern const zpParameterTypeExp lowCutFreq;    // 20..8000 Hz
extern const zpParameterTypeString slope;      // "6 dB|12 dB|18 dB|24 dB"
extern const zpParameterTypeString inOut;      // "Out|In"
extern const zpParameterTypeExp lowFreq;       // 20..1000 Hz
extern const zpParameterTypeCutBoost shelfGain;  // -12..12 dB
extern const zpParameterTypeExp shelfQ;        // 0.4..2
extern const zpParameterTypeString shape;      // "Shelf|Bell"
extern const zpParameterTypeExp lowMidFreq;    // 40..8000 Hz
extern const zpParameterTypeCutBoost bellGain;   // -18..18 dB
extern const zpParameterTypeExp bellQ;         // 0.4..10
extern const zpParameterTypeExp highMidFreq;   // 120..16000 Hz
extern const zpParameterTypeExp highFreq;      // 1200..20000 Hz
extern const zpParameterTypeExp highCutFreq;   // 120..20000 Hz
extern const zpParameterTypeCutBoost output;   // -20..20 dB
} // namespace zpTypes::ParametricEQ

namespace Rux::Vy {

struct EqStageDesign {
    float frequency = 0.5f;  // fraction of the Nyquist frequency
    float bandwidth = 1.0f;  // 1 / Q
    float gainDb = 0.0f;
    int32_t type = 7;
    bool enable = false;
};

// What a change of one row asks for: the stages of its section redesigned
// (first, count), or the output gain; the shelf/bell sections also name the
// value types their gain and Q rows now follow.
struct ParametricEqSection {
    int32_t firstStage = 0;
    int32_t stageCount = 0;
    EqStageDesign stages[2];
    bool output = false;
    float outputDb = 0.0f;
    int32_t gainRow = -1;  // -1: no row follows a shape
    int32_t qRow = -1;
    const zpParameterType* gainType = nullptr;
    const zpParameterType* qType = nullptr;
};

inline constexpr int32_t kParametricEqRows = 25;
inline constexpr int32_t kParametricEqStages = 8;

// The section of row `index` (0..24) designed from the stored normalised
// values (25 of them) at sampleRate. False for other indexes.
bool designParametricEqSection(int32_t index, const float* values, float sampleRate, ParametricEqSection* out);

// Redesigns what a change of row `index` asks for, from the module's stored
// values at sampleRate: the output gain, the value types of the shelf/bell rows (through
// setRowType, the module's own) and the stages. True when stages changed.
template <class Module, class Gain, class Stage, class SetRowType>
bool applyParametricEqSection(Module& module, int32_t index, float sampleRate, Gain& gain, Stage* stages,
                              SetRowType setRowType) {
    float v[kParametricEqRows];
    for (int32_t i = 0; i < kParametricEqRows; ++i) v[i] = module.getParameter(i);
    ParametricEqSection s;
    if (!designParametricEqSection(index, v, sampleRate, &s)) return false;
    if (s.output) gain.setGainDb(s.outputDb);
    if (s.gainRow >= 0) {
        setRowType(s.gainRow, s.gainType);
        setRowType(s.qRow, s.qType);
    }
    for (int32_t k = 0; k < s.stageCount; ++k) {
        const EqStageDesign& d = s.stages[k];
        stages[s.firstStage + k].design(d.frequency, d.bandwidth, d.gainDb, d.type, d.enable);
    }
    return s.stageCount > 0;
}

} // namespace Rux::Vy
