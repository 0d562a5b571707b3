/*
 * Maps a changed row of the 25 stored normalised values to the stage designs of its section. The
 * value types at namespace scope turn each normalised value into a plain value: Hz, dB, Q or a
 * step index. designParametricEqSection picks the section by row range, converts its frequency to
 * a fraction of the Nyquist frequency and fills one or two EqStageDesign records. designCut lays
 * out the two stages of a cut section by slope. Shelf/bell sections also report which value types
 * their gain and Q rows follow, so the caller can switch those rows when the shape changes.
 */
#include "modules/effects/blocks/ParametricEqDesign.h"

#include "framework/zpParameterTypes.h"

namespace zpTypes::ParametricEQ {
const zpParameterTypeExp lowCutFreq(nullptr, "Hz", 20.0f, 8000.0f);
const zpParameterTypeString slope("6 dB|12 dB|18 dB|24 dB");
const zpParameterTypeString inOut("Out|In");
const zpParameterTypeExp lowFreq(nullptr, "Hz", 20.0f, 1000.0f);
const zpParameterTypeCutBoost shelfGain("%+.1f", "dB", -12.0f, 12.0f);
const zpParameterTypeExp shelfQ("%.2f", nullptr, 0.4f, 2.0f);
const zpParameterTypeString shape("Shelf|Bell");
const zpParameterTypeExp lowMidFreq(nullptr, "Hz", 40.0f, 8000.0f);
const zpParameterTypeCutBoost bellGain("%+.1f", "dB", -18.0f, 18.0f);
const zpParameterTypeExp bellQ("%.2f", nullptr, 0.4f, 10.0f);
const zpParameterTypeExp highMidFreq(nullptr, "Hz", 120.0f, 16000.0f);
const zpParameterTypeExp highFreq(nullptr, "Hz", 1200.0f, 20000.0f);
const zpParameterTypeExp highCutFreq(nullptr, "Hz", 120.0f, 20000.0f);
const zpParameterTypeCutBoost output("%+.1f", "dB", -20.0f, 20.0f);
} // namespace zpTypes::ParametricEQ

namespace Rux::Vy {

namespace {

namespace T = zpTypes::ParametricEQ;

// A switch row counts as In from a normalised value of 0.5 upward.
bool isIn(float v) { return v >= 0.5f; }

// The two stages of a cut section; highPass selects types 1/3, else 0/2.
void designCut(float fn, int32_t slope, bool enable, bool highPass, ParametricEqSection* out) {
    // The low-cut section calls with highPass true and gets types 1 and 3; the high-cut section
    // calls with false and gets types 0 and 2.
    const int32_t firstOrder = highPass ? 1 : 0;
    const int32_t secondOrder = highPass ? 3 : 2;
    EqStageDesign& a = out->stages[0];
    EqStageDesign& b = out->stages[1];
    a.frequency = b.frequency = fn;
    a.gainDb = b.gainDb = 0.0f;
    a.enable = enable;
    // Stage b always takes the second-order type, but it is switched on only for 18 and 24 dB,
    // where its slope adds to stage a's.
    b.type = secondOrder;
    switch (slope) {
    case 0:  // 6 dB
        a.type = firstOrder;
        // For 6 and 12 dB stage a works alone; b is designed disabled, so changing to a gentler
        // slope turns off a b left from a steeper one.
        a.bandwidth = b.bandwidth = 1.414f;
        b.enable = false;
        break;
    case 1:  // 12 dB
        a.type = secondOrder;
        a.bandwidth = b.bandwidth = 1.414f;
        b.enable = false;
        break;
    case 2:  // 18 dB
        // 18 dB is a first-order stage plus a second-order stage of bandwidth 1.111, which is a Q
        // of 0.9.
        a.type = firstOrder;
        a.bandwidth = 1.414f;
        b.bandwidth = 1.111f;
        b.enable = enable;
        break;
    default:  // 24 dB: fourth-order Butterworth pair
        a.type = secondOrder;
        // 1.847759 and 0.765367 are 2 cos(pi/8) and 2 cos(3 pi/8), the 1/Q values of the two
        // second-order sections of a fourth-order Butterworth response.
        a.bandwidth = 1.847759f;
        b.bandwidth = 0.765367f;
        b.enable = enable;
        break;
    }
}

} // namespace

bool designParametricEqSection(int32_t index, const float* v, float sampleRate, ParametricEqSection* out) {
    // Null pointers and rows outside 0..24 are rejected before out is written. The reset then
    // clears every field a section does not set, so gainRow stays -1 except for the shelf/bell
    // rows.
    if (!v || !out || index < 0 || index >= kParametricEqRows) return false;
    *out = ParametricEqSection{};
    // Hz becomes a fraction of Nyquist. At 48000 Hz, 1000 Hz gives 1000 x 2 / 48000 = 0.0417. A
    // rate of 0 or less falls back to 44100.
    const float toNyquist = 2.0f / (sampleRate > 0.0f ? sampleRate : 44100.0f);
    // Each of rows 0..2 (frequency, slope, in/out) redesigns both low-cut stages, 0 and 1.
    if (index <= 2) {
        out->firstStage = 0;
        out->stageCount = 2;
        designCut(T::lowCutFreq.toPlain(v[0]) * toNyquist, T::slope.toStepIndex(v[1]), isIn(v[2]), true, out);
    } else if (index <= 7 || (index >= 16 && index <= 20)) {
        const bool low = index <= 7;
        const int32_t row = low ? 3 : 16;  // frequency row of the section
        // Rows 3..7 of the low section are frequency, gain, Q, shape and in/out. The high section
        // uses the same layout from row 16. Shape step 0 is Shelf; any other step is Bell.
        const bool bell = T::shape.toStepIndex(v[row + 3]) != 0;
        // The gain and Q types follow the shape: a shelf spans -12..12 dB with Q 0.4..2, and a
        // bell spans -18..18 dB with Q 0.4..10. The casts give both branches of each conditional
        // one reference type.
        const zpParameterType& gainType = bell ? static_cast<const zpParameterType&>(T::bellGain) : T::shelfGain;
        const zpParameterType& qType = bell ? static_cast<const zpParameterType&>(T::bellQ) : T::shelfQ;
        const zpParameterType& freqType = low ? static_cast<const zpParameterType&>(T::lowFreq) : T::highFreq;
        out->firstStage = low ? 2 : 5;
        out->stageCount = 1;
        EqStageDesign& s = out->stages[0];
        s.frequency = freqType.toPlain(v[row]) * toNyquist;
        s.gainDb = gainType.toPlain(v[row + 1]);
        // Stored as 1 / Q, so a Q of 0.5 gives a bandwidth of 2.
        s.bandwidth = 1.0f / qType.toPlain(v[row + 2]);
        // A bell is type 4; a shelf takes type 5 in the low section and type 6 in the high one.
        s.type = bell ? 4 : (low ? 5 : 6);
        s.enable = isIn(v[row + 4]);
        out->gainRow = row + 1;
        out->qRow = row + 2;
        out->gainType = &gainType;
        out->qType = &qType;
    } else if (index <= 15) {
        // Rows 8..11 (low mid) and 12..15 (high mid) are frequency, gain, Q and in/out. Both
        // sections are always bells with the bell gain and Q types.
        const bool lowMid = index <= 11;
        const int32_t row = lowMid ? 8 : 12;
        const zpParameterType& freqType =
            lowMid ? static_cast<const zpParameterType&>(T::lowMidFreq) : T::highMidFreq;
        out->firstStage = lowMid ? 3 : 4;
        out->stageCount = 1;
        EqStageDesign& s = out->stages[0];
        s.frequency = freqType.toPlain(v[row]) * toNyquist;
        s.gainDb = T::bellGain.toPlain(v[row + 1]);
        s.bandwidth = 1.0f / T::bellQ.toPlain(v[row + 2]);
        s.type = 4;
        s.enable = isIn(v[row + 3]);
    } else if (index <= 23) {
        out->firstStage = 6;
        out->stageCount = 2;
        designCut(T::highCutFreq.toPlain(v[21]) * toNyquist, T::slope.toStepIndex(v[22]), isIn(v[23]), false, out);
    } else {
        // Row 24 touches no stage. stageCount stays 0, so the caller only sets the output gain.
        out->output = true;
        out->outputDb = T::output.toPlain(v[24]);
    }
    return true;
}

} // namespace Rux::Vy
