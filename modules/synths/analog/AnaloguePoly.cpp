/*
 * Implements the polyphonic analogue synth: its 68-row parameter table, two value types, voice
 * handling, MIDI and block rendering. setParameter stores each value and marks its row in a dirty
 * bit set. applyPending runs before each MIDI event and each block, and turns the marked rows into
 * the shared Settings record through applyRow. In applyRow, eight easy macro rows reshape other
 * rows through macro and record their effective values. Pooled engine voices are tied to fixed
 * voice records through recordOwner_. process renders the sounding voices in groups of lanes,
 * finishes the voices no longer alive and advances the two shared LFOs.
 */
#include "modules/synths/analog/AnaloguePoly.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/analog/AnaloguePolyVoice.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// ln 2 is one octave in natural-log pitch. ln 1000 is a factor of 1000, used as the full scale of
// pitch and filter modulation.
constexpr float kAnaloguePolyLn2 = 0.69314718f;
constexpr float kAnaloguePolyLn1000 = 6.9077553f;
constexpr float kAnaloguePolyTwoPi = 6.2831853f;

const zpParameterTypeInt analoguePolyPolyphonyType("%d", "voices", 1, 8, 1);
const zpParameterTypeSquared analoguePolyDetuneType("%.2f", "Semi", 0.0f, 1.0f);
const zpParameterTypeExp analoguePolyGlideType(nullptr, "s", 0.01f, 2.0f);
const zpParameterTypeString analoguePolyOsc1RangeType("Wide|32'|16'|8'|4'|2'");
const zpParameterTypeString analoguePolyOsc2RangeType("Lo|32'|16'|8'|4'|2'");
const zpParameterTypeBiSquared analoguePolyFineType("%.3f", nullptr, -12.0f, 12.0f);
const zpParameterTypeFloat analoguePolyWideFineType("%.2f", "semi", -70.0f, 70.0f);
const zpParameterTypeSquared analoguePolyLoFineType("%.2f", "Hz", 0.01f, 20.0f);
const zpParameterTypeDravoWave analoguePolyOsc1ShapeType("Tri");
const zpParameterTypeDravoWave analoguePolyOsc2ShapeType("Noise");
const zpParameterTypeString analoguePolyQuadType("Single|Quad");
const zpParameterTypeInt analoguePolyPhaseType("%d", "deg", 0, 360, 1);
const zpParameterTypeFloat analoguePolySlopeType("%.0f", "dB/oct", 0.0f, 24.0f);
const zpParameterTypeWarpedExp analoguePolyTimeType("s", 0.001f, 100.0f);
const zpParameterTypeString analoguePolyEnv3DestType(
    "Off|Pitch|Osc 2 Pitch|LFO 1 Rate|LFO 2 Rate|Osc1 Quad Det.|Osc 1 Shape|Osc 2 Shape|Osc 1 Vol|Osc 2 Vol|Ring Vol");
const zpParameterTypeString analoguePolyLfo1DestType("Off|Pitch|Filter|Level|Pan");
const zpParameterTypeString analoguePolyModSourceType("Env 1|Env 2|Osc 1|Osc 2");
const zpParameterTypeString analoguePolyModDestType("Pitch|Osc 1 Shape|Osc 2 Shape|Osc 1 Pitch|Osc 2 Pitch|LPF|Quad Detune");
const zpParameterTypeString analoguePolyLfoModeType("Free|Sync|Drift");
const zpParameterTypeString analoguePolyLfoSyncType(
    "8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|1/16|1/32D|1/16T|1/32");
const zpParameterTypeSquared analoguePolyLfoFreeType("%.2f", "Hz", 0.01f, 20.0f);
const zpParameterTypedB analoguePolyLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");

const ParameterInfo kAnaloguePolyRows[kAnaloguePolyParameterCount] = {
    {0, "EASY_COMPLEXITY", 0, 0.5f, "Complexity", &zpTypes::biPercent, nullptr, 0, nullptr},
    {1, "EASY_TONE", 0, 0.5f, "Tone", &zpTypes::biPercent, nullptr, 0, nullptr},
    {2, "EASY_PUNCH", 0, 0.5f, "Punch", &zpTypes::biPercent, nullptr, 0, nullptr},
    {3, "EASY_LENGTH", 0, 0.5f, "Length", &zpTypes::biPercent, nullptr, 0, nullptr},
    {4, "EASY_FAT", 0, 0.5f, "Fatness", &zpTypes::biPercent, nullptr, 0, nullptr},
    {5, "EASY_CONTOUR", 0, 0.5f, "Contour", &zpTypes::biPercent, nullptr, 0, nullptr},
    {6, "EASY_MOD", 0, 0.5f, "Modulation", &zpTypes::biPercent, nullptr, 0, nullptr},
    {7, "EASY_EMPH", 0, 0.5f, "Emphasis", &zpTypes::biPercent, nullptr, 0, nullptr},
    {8, "Polyphony", 0, 1.0f, "Polyphony", &analoguePolyPolyphonyType, nullptr, 3, nullptr},
    {9, "Doubling", 0, 1.0f, "Doubling", &zpTypes::onOff, nullptr, 3, nullptr},
    {10, "DoublingDetune", 0, 0.4f, "Doubling Detune", &analoguePolyDetuneType, nullptr, 0, nullptr},
    {11, "GlideTime", 0, 0.1f, "Glide Time", &analoguePolyGlideType, nullptr, 0, nullptr},
    {12, "Osc1Range", 0, 0.6f, "Osc 1 Range", &analoguePolyOsc1RangeType, nullptr, 2, nullptr},
    {13, "Osc1Fine", 0, 0.5f, "Osc 1 Fine", &analoguePolyFineType, nullptr, 0, nullptr},
    {14, "Osc1Shape", 0, 0.334f, "Osc 1 Shape", &analoguePolyOsc1ShapeType, nullptr, 0, nullptr},
    {15, "Osc1EnvShape", 0, 0.5f, "Osc 1 Env Shape", &zpTypes::biPercent, nullptr, 0, nullptr},
    {16, "Osc1Quad", 0, 0.0f, "Osc 1 Quad", &analoguePolyQuadType, nullptr, 3, nullptr},
    {17, "Osc1QuadDetune", 0, 0.25f, "Osc 1 Quad Detune", &zpTypes::percent, nullptr, 0, nullptr},
    {18, "Osc2Range", 0, 0.6f, "Osc 2 Range", &analoguePolyOsc2RangeType, nullptr, 2, nullptr},
    {19, "Osc2Fine", 0, 0.5f, "Osc 2 Fine", &analoguePolyFineType, nullptr, 0, nullptr},
    {20, "Osc2Shape", 0, 0.334f, "Osc 2 Shape", &analoguePolyOsc2ShapeType, nullptr, 0, nullptr},
    {21, "Osc2EnvShape", 0, 0.5f, "Osc 2 Env Shape", &zpTypes::biPercent, nullptr, 0, nullptr},
    {22, "Osc2Quad", 0, 0.0f, "Osc 2 Quad", &analoguePolyQuadType, nullptr, 3, nullptr},
    {23, "Osc2QuadDetune", 0, 0.125f, "Osc 2 Quad Detune", &zpTypes::percent, nullptr, 0, nullptr},
    {24, "Osc2Sync", 0, 0.0f, "Osc 2 Sync", &zpTypes::onOff, nullptr, 3, nullptr},
    {25, "Osc2Phase", 0, 0.0f, "Osc 2 Phase", &analoguePolyPhaseType, nullptr, 0, nullptr},
    {26, "MixOsc1", 0, 1.0f, "Osc 1 Mix", &zpTypes::percent, nullptr, 0, nullptr},
    {27, "MixOsc2", 0, 1.0f, "Osc 2 Mix", &zpTypes::percent, nullptr, 0, nullptr},
    {28, "MixRing", 0, 0.0f, "Ring Mod Mix", &zpTypes::percent, nullptr, 0, nullptr},
    {29, "MixDrive", 0, 0.0f, "Mixer Drive", &zpTypes::percent, nullptr, 0, nullptr},
    {30, "LpfCutoff", 0, 1.0f, "LPF Cutoff", &zpTypes::percent, nullptr, 0, nullptr},
    {31, "LpfReso", 0, 0.0f, "LPF Reso", &zpTypes::percent, nullptr, 0, nullptr},
    {32, "LpfSlope", 0, 1.0f, "LPF Slope", &analoguePolySlopeType, nullptr, 0, nullptr},
    {33, "LpfDrive", 0, 0.0f, "LPF Saturation", &zpTypes::percent, nullptr, 0, nullptr},
    {34, "LpfEnv", 0, 0.5f, "LPF Env", &zpTypes::biPercent, nullptr, 0, nullptr},
    {35, "LpfKey", 0, 1.0f, "LPF Keytrack", &zpTypes::percent, nullptr, 0, nullptr},
    {36, "Env1Att", 0, 0.0f, "Env 1 Attack", &analoguePolyTimeType, nullptr, 0, nullptr},
    {37, "Env1Dec", 0, 0.5f, "Env 1 Decay", &analoguePolyTimeType, nullptr, 0, nullptr},
    {38, "Env1Sus", 0, 0.0f, "Env 1 Sustain", &zpTypes::percent, nullptr, 0, nullptr},
    {39, "Env1Rel", 0, 0.25f, "Env 1 Release", &analoguePolyTimeType, nullptr, 0, nullptr},
    {40, "Env2Att", 0, 0.0f, "Env 2 Attack", &analoguePolyTimeType, nullptr, 0, nullptr},
    {41, "Env2Dec", 0, 0.5f, "Env 2 Decay", &analoguePolyTimeType, nullptr, 0, nullptr},
    {42, "Env2Sus", 0, 1.0f, "Env 2 Sustain", &zpTypes::percent, nullptr, 0, nullptr},
    {43, "Env2Rel", 0, 0.0f, "Env 2 Release", &analoguePolyTimeType, nullptr, 0, nullptr},
    {44, "Env3StartLevel", 0, 0.5f, "Env 3 Start Level", &zpTypes::biPercent, nullptr, 0, nullptr},
    {45, "Env3AttackTime", 0, 0.0f, "Env 3 Start Time", &zpTypes::percent, nullptr, 0, nullptr},
    {46, "Env3Slope1", 0, 0.5f, "Env 3 Slope 1", &zpTypes::biPercent, nullptr, 0, nullptr},
    {47, "Env3Slope2", 0, 0.5f, "Env 3 Slope 2", &zpTypes::biPercent, nullptr, 0, nullptr},
    {48, "Env3Dest", 0, 0.0f, "Env 3 Destination", &analoguePolyEnv3DestType, nullptr, 2, nullptr},
    {49, "LFO1Dest", 0, 0.333f, "LFO 1 Dest", &analoguePolyLfo1DestType, nullptr, 2, nullptr},
    {50, "LFO1Depth", 0, 0.0f, "LFO 1 Depth", &zpTypes::percent, nullptr, 0, nullptr},
    {51, "Mod1Source", 0, 0.0f, "Mod 1 Source", &analoguePolyModSourceType, nullptr, 2, nullptr},
    {52, "Mod1Depth", 0, 0.5f, "Mod 1 Depth", &zpTypes::biPercent, nullptr, 0, nullptr},
    {53, "Mod1Dest", 0, 0.0f, "Mod 1 Dest", &analoguePolyModDestType, nullptr, 2, nullptr},
    {54, "Mod2Depth", 0, 0.0f, "LFO 2 Depth", &zpTypes::percent, nullptr, 0, nullptr},
    {55, "Mod2Dest", 0, 1.0f, "LFO 2 Dest", &analoguePolyModDestType, nullptr, 2, nullptr},
    {56, "LFO1DepthFade", 0, 0.5f, "LFO 1 Depth Fade", &zpTypes::biPercent, nullptr, 0, nullptr},
    {57, "LFO2DepthFade", 0, 0.5f, "LFO 2 Depth Fade", &zpTypes::biPercent, nullptr, 0, nullptr},
    {58, "ModLfoMode", 0, 0.0f, "LFO 1 Mode", &analoguePolyLfoModeType, nullptr, 0, nullptr},
    {59, "ModLfo2Mode", 0, 0.0f, "LFO 2 Mode", &analoguePolyLfoModeType, nullptr, 0, nullptr},
    {60, "ModLfoRate", 0, 0.524f, "LFO 1 Rate", &analoguePolyLfoFreeType, nullptr, 0, nullptr},
    {61, "ModLfo2Rate", 0, 0.524f, "LFO  2 Rate", &analoguePolyLfoFreeType, nullptr, 0, nullptr},
    {62, "AmpShape", 0, 0.0f, "Amp Shape", &zpTypes::percent, nullptr, 0, nullptr},
    {63, "AmpLevel", 0, 0.5f, "Amp Level", &analoguePolyLevelType, nullptr, 0, nullptr},
    {64, "Width", 0, 0.7f, "Stereo Width", &zpTypes::percent, nullptr, 0, nullptr},
    {65, "Velo2Amp", 0, 0.0f, "Velo 2 Amp", &zpTypes::percent, nullptr, 0, nullptr},
    {66, "Velo2Hpf", 0, 0.0f, "Velo 2 HPF", &zpTypes::percent, nullptr, 0, nullptr},
    {67, "Velo2Lpf", 0, 0.0f, "Velo 2 LPF", &zpTypes::percent, nullptr, 3, nullptr},
};

// Beats per LFO cycle of the synced rates, in list order.
constexpr float kAnaloguePolyBeats[20] = {8.0f, 6.0f, 5.0f, 4.0f, 3.5f, 3.0f, 2.5f, 2.0f, 1.5f, 1.333333f,
                                          1.0f, 0.75f, 0.666667f, 0.5f, 0.375f, 0.333333f, 0.25f, 0.1875f,
                                          0.166667f, 0.125f};

// Module route numbers and scales of the modulation depths.
float analoguePolyRouteScale(int32_t route) {
    // At full depth, the pitch routes move log-pitch by ln 1000, the LPF by twice that and osc 1
    // shape by 3. Every other route moves by 1.
    switch (route) {
    case kApRoutePitch:
    case kApRouteOsc1Pitch:
    case kApRouteOsc2Pitch: return kAnaloguePolyLn1000;
    case kApRouteOsc1Shape: return 3.0f;
    case kApRouteLpf: return 2.0f * kAnaloguePolyLn1000;
    default: return 1.0f;
    }
}

// Squares while keeping the sign: -0.5 gives -0.25.
inline float analoguePolySignedSquare(float u) { return u * std::fabs(u); }

// c(y): the envelope rates, per millisecond tick, always from 44,100.
float analoguePolyRate(float y) {
    // Turns y in 0..1 into a one-pole coefficient, always computed at 44,100 Hz. y=0 gives about
    // 0.90, y=0.5 about 0.0071 and y=1 about 0.000023, so larger values move more slowly.
    const float s = analoguePolySignedSquare(2.0f * y - 1.0f);
    return static_cast<float>(1.0 - std::exp(-std::exp(5.756463 * (1.0 - s)) / 44100.0));
}

// The shared exponential table, filled once for the process.
constexpr int32_t kAnaloguePolyExpEntries = 40000;
const float* analoguePolyExpTable() {
    // The function-local static is initialised once, even with concurrent first callers. Entry i
    // holds exp(0.001·i − 20). The extra last entry repeats its neighbour, so interpolation from
    // the top index still has a partner.
    static const float* table = [] {
        static float values[kAnaloguePolyExpEntries + 1];
        for (int32_t i = 0; i < kAnaloguePolyExpEntries; ++i) values[i] = static_cast<float>(std::exp(0.001 * i - 20.0));
        values[kAnaloguePolyExpEntries] = values[kAnaloguePolyExpEntries - 1];
        return values;
    }();
    return table;
}

float analoguePolySanitise(float v) {
    // !(v >= 0) is also true for NaN, so NaN and negative values become 0. Values above 1 become
    // 1.
    if (!(v >= 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// The row's drift-sequence target from the counter c.
float analoguePolyDriftTarget(float c) {
    // r climbs 0..400 and then falls back, a period of 800. The fractional part of 1000·√r gives y
    // in -1..1, and the final shaping keeps the target within 0..1.
    float r = std::fmod(c, 400.0f);
    if (std::fmod(c, 800.0f) > 400.0f) r = 400.0f - r;
    const float y = std::fmod(1000.0f * std::sqrt(r), 2.0f) - 1.0f;
    return 2.0f * (1.0f - std::fabs(y)) * y + 0.5f;
}

} // namespace

// ---------------------------------------------------------------------------
// Value types

zpParameterTypeDravoWave::zpParameterTypeDravoWave(const char* firstShape)
    : zpParameterTypeFloat("%.0f", nullptr, 0.0f, 300.0f), firstShape_(firstShape) {}

void zpParameterTypeDravoWave::getValueText(char* buffer, size_t size, float x) const {
    if (!buffer || size == 0) return;
    // Maps x to a shape number n from 0 to 300: 0 is the first shape, 100 Saw, 200 Square and 300
    // a 1% pulse. x=0.5 gives n=150, shown as 50% Sqr. n=250 shows 50 − 25 = 25% Pulse.
    const int32_t n = static_cast<int32_t>(300.0f * std::clamp(x, 0.0f, 1.0f) + 0.5f);
    if (n == 0) std::snprintf(buffer, size, "%s", firstShape_);
    else if (n == 100) std::snprintf(buffer, size, "Saw");
    else if (n == 200) std::snprintf(buffer, size, "Square");
    else if (n == 300) std::snprintf(buffer, size, "1%% Pulse");
    else if (n < 100) std::snprintf(buffer, size, "%d%% Saw", n);
    else if (n < 200) std::snprintf(buffer, size, "%d%% Sqr", n - 100);
    else std::snprintf(buffer, size, "%d%% Pulse", 50 - (n - 200) / 2);
}

zpParameterTypeWarpedExp::zpParameterTypeWarpedExp(const char* unit, float minimum, float maximum)
    : zpParameterTypeExp(nullptr, unit, minimum, maximum) {}

float zpParameterTypeWarpedExp::unwarp(float x) {
    // A signed-square warp around the centre. x=0.75 gives u=0.5 and u·|u|=0.25, so the result is
    // 0.625. The values 0, 0.5 and 1 map to themselves.
    const float u = 2.0f * x - 1.0f;
    return (u * std::fabs(u) + 1.0f) * 0.5f;
}

float zpParameterTypeWarpedExp::toPlain(float x) const { return zpParameterTypeExp::toPlain(unwarp(x)); }

double zpParameterTypeWarpedExp::fromText(const char* text, double x) const {
    // Passing -1 as the fallback exposes a failed parse, which returns the caller's x unchanged.
    // Otherwise the signed square root undoes the warp: e=0.625 gives t=0.25, and the result is
    // 0.75.
    const double e = zpParameterTypeExp::fromText(text, -1.0);
    if (e == -1.0) return x;
    const double t = 2.0 * e - 1.0;
    return 0.5 + 0.5 * (t < 0.0 ? -1.0 : 1.0) * std::sqrt(std::fabs(t));
}

// ---------------------------------------------------------------------------
// Construction

float AnaloguePoly::tableExp(float x) {
    const float* table = analoguePolyExpTable();
    // 1000·x + 20000 undoes the table's 0.001·i − 20, so x=0 reads entry 20000, which is 1. Inputs
    // outside -20..19.999 are clamped to the ends, and the fractional part interpolates linearly.
    const float position = std::clamp(1000.0f * x + 20000.0f, 0.0f, static_cast<float>(kAnaloguePolyExpEntries - 1));
    const auto i = static_cast<int32_t>(position);
    const float f = position - static_cast<float>(i);
    return table[i] + (table[i + 1] - table[i]) * f;
}

AnaloguePoly::AnaloguePoly(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : zpDSP(parent, streamInfo), settings_(std::make_unique<Settings>()), random_(rux::platform::nextInstanceSeed()) {
    // Builds the shared table here, so a later tableExp call finds it already filled.
    analoguePolyExpTable();
    for (int32_t i = 0; i < kRowCount; ++i) rows_[i] = kAnaloguePolyRows[i];
    // The fine and LFO rate rows each keep two variants. Index 1 carries the other value type,
    // which getParameterInfo picks for the Wide or Lo range and for synced LFO modes.
    osc1FineRows_[0] = osc1FineRows_[1] = rows_[Osc1Fine];
    osc1FineRows_[1].type = &analoguePolyWideFineType;
    osc2FineRows_[0] = osc2FineRows_[1] = rows_[Osc2Fine];
    osc2FineRows_[1].type = &analoguePolyLoFineType;
    for (int32_t l = 0; l < 2; ++l) {
        lfoRateRows_[l][0] = lfoRateRows_[l][1] = rows_[ModLfoRate + l];
        lfoRateRows_[l][1].type = &analoguePolyLfoSyncType;
    }
    setParameterTable(rows_, kRowCount, kRowCount);
    notes_.priority = MonoNoteStack::kLast;
    notes_.count = 0;
    records_ = std::make_unique<Voice[]>(kVoiceRecords);
    lanes_ = std::make_unique<Lanes>();
    // Voice accounting is attached only when the parent belongs to a patch.
    if (VyPatch* patch = owningPatchOf(parent)) attach(&patch->voiceAccounting);
    setMaxVoices(1);
    randomizer_ = std::make_unique<AnalogueRandomizer>(this);
    // prepare also applies every row, so Settings are filled before the first block.
    prepare(streamInfo);
}

AnaloguePoly::~AnaloguePoly() {
    releaseVoices();
}

// ---------------------------------------------------------------------------
// Parameters

void AnaloguePoly::markRow(int32_t index) {
    // index >> 5 picks the 32-bit word and index & 31 the bit. Row 37 sets bit 5 of word 1.
    dirty_[index >> 5].fetch_or(1u << (index & 31), std::memory_order_release);
}

void AnaloguePoly::setParameter(int32_t index, float normalised) {
    // Rows outside the table change nothing (only the randomizer hears of it).
    if (index >= 0 && index < kRowCount) {
        // The value is clamped to 0..1 and stored. Its row then waits as a dirty bit until
        // applyPending.
        zpDSP::setParameter(index, analoguePolySanitise(normalised));
        markRow(index);
    }
    // Every call ends the randomizer's current series, even for an index outside the table.
    if (randomizer_) randomizer_->endSeries();
}

const ParameterInfo* AnaloguePoly::getParameterInfo(int32_t index) {
    auto step = [this](int32_t row, int32_t steps) {
        // Rounds a row's value to a step from 0 to steps. With 5 steps, an Osc1Range of 0.6 gives
        // 3.
        return std::min(static_cast<int32_t>(static_cast<float>(steps) * valueOf(row) + 0.5f), steps);
    };
    // Range step 0 (Wide or Lo) swaps in the variant with the semitone or Hz value type.
    if (index == Osc1Fine) return &osc1FineRows_[step(Osc1Range, 5) == 0 ? 1 : 0];
    if (index == Osc2Fine) return &osc2FineRows_[step(Osc2Range, 5) == 0 ? 1 : 0];
    if (index == ModLfoRate || index == ModLfo2Rate) {
        const float mode = valueOf(index == ModLfoRate ? ModLfoMode : ModLfo2Mode);
        // Mode values between 0.2 and 0.8 (Sync, the middle of Free|Sync|Drift) show the list of
        // synced rates.
        return &lfoRateRows_[index - ModLfoRate][mode > 0.2f && mode < 0.8f ? 1 : 0];
    }
    return zpDSP::getParameterInfo(index);
}

float AnaloguePoly::effectiveValue(int32_t index) const {
    return index >= 0 && index < kRowCount ? effective_[index].load(std::memory_order_relaxed) : 0.0f;
}

void AnaloguePoly::applyPending() {
    uint32_t rows[3];
    bool any = false;
    for (int32_t w = 0; w < 3; ++w) {
        // The plain load skips the exchange for a word with no bits set. The exchange clears
        // exactly the bits it took, so a row marked just after it waits for the next call.
        rows[w] = dirty_[w].load(std::memory_order_relaxed) ? dirty_[w].exchange(0, std::memory_order_acquire) : 0;
        any = any || rows[w];
    }
    if (!any) return;
    for (int32_t w = 0; w < 3; ++w)
        for (uint32_t bits = rows[w]; bits; bits &= bits - 1) applyRow(w * 32 + __builtin_ctz(bits));
}

// applyEasyMacro: the value after macro m (mode, scale s, kind) of row index;
// the result is the row's effective value.
float AnaloguePoly::macro(int32_t index, float m, int32_t mode, float s, int32_t kind) {
    // x is the stored value and y the value after the macro. For kinds 0–2, m above 0.5 pushes
    // toward 1 and m below pushes toward 0, scaled by s. x=0.4, m=0.75, s=1 gives 0.4 + 2·0.25·0.6
    // = 0.7.
    const float x = valueOf(index);
    float y = x;
    switch (kind) {
    case 0:
    case 1:
    case 2:
        // With a nonzero mode, values below 0.001 stay as they are. Mode 2 then puts a floor of
        // 0.015 under the result.
        if (mode != 0 && x < 0.001f) y = x;
        else y = m >= 0.5f ? x + 2.0f * s * (m - 0.5f) * (1.0f - x) : x - 2.0f * s * (0.5f - m) * x;
        if (mode == 2) y = std::max(y, 0.015f);
        break;
    // Kind 3 can only lower a value: m at or above 0.5 leaves x unchanged.
    case 3: y = m >= 0.5f ? x : x - 2.0f * s * (0.5f - m) * x; break;
    case 4:
    case 5: {
        // Mode 5 leaves a centred value (0.49..0.51) alone. Below m=0.5, d is negative, so the
        // value is drawn toward 0.5, with s applied only outside mode 5. Above 0.5, the value
        // moves toward whichever end x is on.
        if (mode == 5 && x > 0.49f && x < 0.51f) break;
        const float d = m - 0.5f;
        if (m < 0.5f) {
            y = mode == 5 ? x + d * (2.0f * x - 1.0f) : x + s * d * (2.0f * x - 1.0f);
        } else {
            const float t = 2.0f * s * d;
            y = x >= 0.5f ? x + (1.0f - x) * t : x - t * x;
        }
        break;
    }
    case 6:
        // Kind 6 touches only values in 0.4..0.6 and scales their distance from 0.5.
        if (x < 0.4f || x > 0.6f) break;
        y = x + 2.0f * s * (m - 0.5f) * (x - 0.5f);
        break;
    default: break;
    }
    // Every kind records its result, even an unchanged one, as the row's effective value.
    effective_[index].store(y, std::memory_order_relaxed);
    return y;
}

void AnaloguePoly::applyMacroGroup(int32_t m) {
    // The rows each macro drives, indexed by the easy row number 0..7. A -1 only pads a row of the
    // table.
    static constexpr int32_t kGroups[8][6] = {
        {Osc1QuadDetune, Osc2QuadDetune, Osc1Fine, Osc2Fine, MixOsc2, MixRing},
        {LpfCutoff, -1, -1, -1, -1, -1},
        {Env1Att, Env2Att, -1, -1, -1, -1},
        {Env1Dec, Env2Dec, Env1Rel, Env2Rel, Env2Sus, -1},
        {MixDrive, LpfDrive, AmpShape, -1, -1, -1},
        {LpfEnv, LpfCutoff, -1, -1, -1, -1},
        {Mod1Depth, Mod2Depth, Env3Slope1, Env3Slope2, Env3StartLevel, LFO1Depth},
        {LpfReso, MixOsc1, MixOsc2, -1, -1, -1},
    };
    // Reapplies each driven row, and each of those reads the current macro value again through
    // macro.
    for (int32_t row : kGroups[m])
        if (row >= 0) applyRow(row);
}

void AnaloguePoly::applyLfoRate(int32_t l) {
    const int32_t modeRow = l == 0 ? ModLfoMode : ModLfo2Mode;
    const int32_t rateRow = l == 0 ? ModLfoRate : ModLfo2Rate;
    const float mode = valueOf(modeRow);
    const float x = valueOf(rateRow);
    Settings& s = *settings_;
    SharedLfo& lfo = lfo_[l];
    // Mode above 0.8 is Drift and above 0.1 is Sync, so Drift also sets sync.
    lfo.drift = mode > 0.8f;
    lfo.sync = mode > 0.1f;
    s.lfoDrift[l] = lfo.drift;
    s.lfoSync[l] = lfo.sync;
    s.lfoRate[l] = x;
    effective_[rateRow].store(x, std::memory_order_relaxed);
    if (lfo.sync) {
        // Rounds the rate to one of 20 synced lengths. x=0.5 gives index 10, which is one beat per
        // cycle.
        const int32_t i = std::min(static_cast<int32_t>(19.0f * x + 0.5f), 19);
        lfo.beats = kAnaloguePolyBeats[i];
        lfo.increment = tempoFactor_ / lfo.beats * 0.001f;
    } else {
        lfo.beats = 1.0f;
        // The free rate grows with x squared, from 0.02 per second at x=0 to 40 per second at x=1.
        // inverseRate_ turns it into a per-sample step.
        lfo.increment = (2.0f * 19.99f * x * x + 0.02f) * inverseRate_;
    }
    // The drift interval, in milliseconds, shrinks as the rate rises. xp bends x so that 0.6 maps
    // to 0.69, and q is cubed. At 44,100 Hz, x=0 gives 20 + 500 = 520.
    const float xp = x < 0.6f ? 1.15f * x : 0.775f * (x - 0.6f) + 0.69f;
    const float q = 1.0f - xp;
    lfo.interval = std::max(1, static_cast<int32_t>(20.0f + sampleRate_ / 88.2f * q * q * q));
    // Zeroing these makes the next drift tick pick a new target.
    lfo.msToTarget = 0;
    lfo.elapsed = 0;
}

void AnaloguePoly::applyRow(int32_t index) {
    Settings& s = *settings_;
    const float x = valueOf(index);
    // The plain value is stored first, and the macro cases overwrite it with their own result.
    effective_[index].store(x, std::memory_order_relaxed);
    auto step = [&](int32_t steps) { return std::min(static_cast<int32_t>(static_cast<float>(steps) * x + 0.5f), steps); };
    const float complexity = valueOf(EasyComplexity), tone = valueOf(EasyTone), punch = valueOf(EasyPunch);
    const float length = valueOf(EasyLength), fat = valueOf(EasyFat), contour = valueOf(EasyContour);
    const float modulation = valueOf(EasyMod), emphasis = valueOf(EasyEmph);
    // This macro for the oscillator mixes only ever lowers them. Emphasis 0.8 gives 0.2. Emphasis
    // at or below 0.5 gives 0.5, which leaves a kind-0 macro's value unchanged.
    const float emphasisMacro = 1.0f - std::max(emphasis, 0.5f);
    switch (index) {
    case EasyComplexity: case EasyTone: case EasyPunch: case EasyLength:
    case EasyFat: case EasyContour: case EasyMod: case EasyEmph:
        applyMacroGroup(index);
        break;
    case Polyphony: {
        // A polyphony change only raises polyphonyChanged_. process releases every voice at the
        // start of the next block.
        const int32_t n = std::clamp(analoguePolyPolyphonyType.toStepIndex(x), 1, 8);
        setMaxVoices(n);
        if (n != polyphony_) polyphonyChanged_ = true;
        polyphony_ = n;
        break;
    }
    case Doubling: s.doubling = x > 0.5f; break;
    case DoublingDetune: s.doublingDetune = x; break;
    case GlideTime: s.glide = analoguePolyRate(x); break;
    case Osc1Range: {
        const int32_t n = step(5);
        s.osc1Wide = n == 0;
        // Range steps 1..5 sit from two octaves below middle C (step 1) to two octaves above it
        // (step 5), in log-frequency per sample.
        s.osc1Base = n == 0 ? 0.0f : static_cast<float>(n - 3) * kAnaloguePolyLn2 + s.logMiddleC;
        // Fine depends on the Wide flag and base that Range just set, so Fine is reapplied.
        applyRow(Osc1Fine);
        break;
    }
    case Osc1Fine: {
        const float u = 2.0f * macro(index, complexity, 6, 1.0f, 6) - 1.0f;
        // The Wide range spans ±70 semitones around middle C. The other ranges bend fine by up to
        // an octave either way through the signed square.
        s.osc1Pitch = s.osc1Wide ? s.logMiddleC + 70.0f * u * kAnaloguePolyLn2 / 12.0f
                                 : s.osc1Base + analoguePolySignedSquare(u) * kAnaloguePolyLn2;
        break;
    }
    case Osc1Shape: s.osc1Shape = 2.99f * x - 0.9986f; break;
    case Osc1EnvShape: s.osc1EnvShape = 3.0f * analoguePolySignedSquare(2.0f * x - 1.0f); break;
    case Osc1Quad: s.osc1Quad = x > 0.8f; break;
    case Osc1QuadDetune: s.osc1QuadDetune = macro(index, complexity, 4, 1.0f, 4); break;
    case Osc2Range: {
        const int32_t n = step(5);
        s.osc2Lo = n == 0;
        s.osc2Base = n == 0 ? 0.0f : (static_cast<float>(n) - 3.00123f) * kAnaloguePolyLn2 + s.logMiddleC;
        applyRow(Osc2Fine);
        break;
    }
    case Osc2Fine: {
        const float y = macro(index, complexity, 6, 1.0f, 6);
        const float u = 2.0f * y - 1.0f;
        // The Lo range makes osc 2 a low-frequency source: y=1 gives 20 Hz and y=0 gives 0.01 Hz,
        // as log of frequency per sample.
        s.osc2Pitch = s.osc2Lo ? std::log(20.0f * inverseRate_ * (0.9995f * y * y + 0.0005f))
                               : s.osc2Base + analoguePolySignedSquare(u) * kAnaloguePolyLn2;
        break;
    }
    case Osc2Shape: s.osc2Shape = 2.99f * x - 0.9986f; break;
    case Osc2EnvShape: s.osc2EnvShape = 3.0f * analoguePolySignedSquare(2.0f * x - 1.0f); break;
    case Osc2Quad: s.osc2Quad = x > 0.8f; break;
    case Osc2QuadDetune: {
        const float y = macro(index, complexity, 4, 1.0f, 4);
        s.osc2QuadSpread = 32.0f * y * y + 0.5f;
        break;
    }
    case Osc2Sync: s.osc2Sync = x > 0.8f; break;
    case Osc2Phase: s.osc2Phase = x; break;
    case MixOsc1: {
        const float y = macro(index, emphasisMacro, 0, 0.3f, 0);
        s.mix1 = y * y + 1e-8f;
        // MixOsc2 and MixRing in the complexity group read MixOsc1, so a new stored value reruns
        // that group. Recording x first stops the rerun from starting another.
        if (x != lastMixOsc1_) {
            lastMixOsc1_ = x;
            applyMacroGroup(EasyComplexity);
        }
        break;
    }
    case MixOsc2: {
        float y0 = x;
        // Complexity works on osc 2 only while the osc 1 mix is above 0.1.
        if (valueOf(MixOsc1) > 0.1f) y0 = macro(index, complexity, 1, 1.0f, 1);
        // The emphasis macro works on the complexity's result.
        float y = y0;
        {
            const float m = emphasisMacro;
            // emphasisMacro is at most 0.5, so only the lowering branch can change y0. It lowers
            // y0 by at most 30%.
            y = m >= 0.5f ? y0 + 0.6f * (m - 0.5f) * (1.0f - y0) : y0 - 0.6f * (0.5f - m) * y0;
        }
        effective_[index].store(y, std::memory_order_relaxed);
        s.mix2 = y * y + 1e-8f;
        if (x != lastMixOsc2_) {
            lastMixOsc2_ = x;
            applyMacroGroup(EasyComplexity);
        }
        break;
    }
    case MixRing: {
        // Complexity drives the ring mix only while the two oscillator mixes add up to more than
        // 0.2.
        const float y = valueOf(MixOsc1) + valueOf(MixOsc2) > 0.2f ? macro(index, complexity, 1, 1.0f, 1) : x;
        s.ring = 2.0f * y * y;
        break;
    }
    case MixDrive: {
        const float y = macro(index, fat, 0, 1.0f, 0);
        s.mixDrive = 4.0f * y * y;
        s.mixAsymmetry = y > 0.5f ? 0.8f * (y - 0.5f) : 0.0f;
        break;
    }
    case LpfCutoff: {
        const float y = macro(index, tone, 0, 1.0f, 0);
        // The cutoff is lowered by sustain times how far contour moved LpfEnv: sustain 0.5 with
        // contourAddition 0.2 gives 0.1 less. yp=0 gives 10 Hz and yp=1 about 20 kHz, as angular
        // frequency per sample.
        const float yp = std::clamp(y - valueOf(Env1Sus) * s.contourAddition, 0.0f, 1.0f);
        s.logCutoff = 7.600903f * yp + std::log(10.0f * inverseRate_) + std::log(kAnaloguePolyTwoPi);
        break;
    }
    case LpfReso: {
        const float y = macro(index, emphasis, 0, 1.0f, 0);
        s.damping = (1.0f - y) * (1.0f - y);
        break;
    }
    case LpfSlope: s.slope = 3.999999f * x; break;
    case LpfDrive: {
        const float y = macro(index, fat, 0, 1.0f, 0);
        s.filterGain = 5.0f * y + 1.021f;
        s.saturation = y / 3.14159265f + 2.0f / 3.14159265f;
        break;
    }
    case LpfEnv: {
        const float y = macro(index, contour, 5, 1.0f, 5);
        // contourAddition is how far the contour macro moved LpfEnv. LpfCutoff reads it, so a new
        // stored value reapplies the cutoff.
        s.contourAddition = y - x;
        s.lpfEnvDepth = kAnaloguePolyLn1000 * analoguePolySignedSquare(2.0f * y - 1.0f);
        if (x != lastLpfEnv_) {
            lastLpfEnv_ = x;
            applyRow(LpfCutoff);
        }
        break;
    }
    case LpfKey: s.keyTrack = x; break;
    case Env1Att:
    // Punch scales both attacks, and the 0.5 halves the resulting coefficient.
    case Env2Att: s.attack[index == Env1Att ? 0 : 1] = 0.5f * analoguePolyRate(macro(index, punch, 0, 0.75f, 0)); break;
    case Env1Dec:
    case Env2Dec: s.decay[index == Env1Dec ? 0 : 1] = analoguePolyRate(macro(index, length, 0, 0.5f, 0)); break;
    case Env1Sus:
        // Env 1 sustain also enters the cutoff offset, so a new value reapplies LpfCutoff.
        s.sustain[0] = x * x + 1e-8f;
        if (x != lastEnv1Sus_) {
            lastEnv1Sus_ = x;
            applyRow(LpfCutoff);
        }
        break;
    case Env2Sus: {
        // Length acts on sustain 2 only below its centre. Otherwise the stored value is used, and
        // it is recorded as the effective value.
        const float y = length < 0.5f ? macro(index, length, 0, 1.0f, 0) : x;
        effective_[index].store(y, std::memory_order_relaxed);
        s.sustain[1] = y * y + 1e-8f;
        break;
    }
    case Env1Rel:
    case Env2Rel: s.release[index == Env1Rel ? 0 : 1] = analoguePolyRate(macro(index, length, 0, 0.75f, 0)); break;
    case Env3StartLevel: s.env3Start = 2.0f * macro(index, modulation, 5, 1.0f, 5) - 1.0f; break;
    // The start time grows with x squared, up to 5000 ticks: x=0.5 gives 1250.
    case Env3AttackTime: s.env3StartTicks = 5000.0f * x * x; break;
    case Env3Slope1:
    case Env3Slope2: {
        const float y = macro(index, modulation, 5, 0.2f, 5);
        // c is 1 at y=0.5 and 0 at either end, so a slope is longest at the centre. The side of
        // 0.5 that y falls on sets the direction.
        const float c = 1.0f - std::fabs(2.0f * y - 1.0f);
        if (index == Env3Slope1) {
            s.env3Slope1Ticks = 100.0f + 30000.0f * c * c;
            s.env3Slope1Falling = y < 0.5f;
        } else {
            s.env3Slope2Ticks = 20.0f + 10000.0f * c * c;
            s.env3Slope2Falling = y < 0.5f;
        }
        break;
    }
    case Env3Dest: s.env3Dest = std::clamp(analoguePolyEnv3DestType.toStepIndex(x), 0, 10); break;
    case LFO1Dest: {
        // Rounds x to one of five destinations. The default 0.333 gives step 1, Pitch, scaled by
        // ln 2, so full depth is an octave.
        const int32_t n = step(4);
        static constexpr int32_t kRoutes[5] = {kApRouteNone, kApRoutePitch, kApRouteLpf, kApRouteLevel, kApRoutePan};
        static constexpr float kScales[5] = {0.0f, kAnaloguePolyLn2, kAnaloguePolyLn1000, 1.0f, 1.0f};
        s.lfo1Route = kRoutes[n];
        s.lfo1Scale = kScales[n];
        break;
    }
    case LFO1Depth: {
        const float y = macro(index, modulation, 0, 1.0f, 0);
        s.lfo1Depth = y * y + 1e-8f;
        break;
    }
    // Sources are stored one-based as 1..4, and the mod routes as 1..7.
    case Mod1Source: s.mod1Source = std::clamp(analoguePolyModSourceType.toStepIndex(x), 0, 3) + 1; break;
    case Mod1Depth: {
        const float y = macro(index, modulation, 5, 0.5f, 5);
        s.mod1Raw = y;
        // Depth is bipolar around 0.5 and scaled for the current route, which is why Mod1Dest
        // reapplies this row.
        s.mod1Depth = analoguePolySignedSquare(2.0f * y - 1.0f) * analoguePolyRouteScale(s.mod1Route);
        break;
    }
    case Mod1Dest:
        s.mod1Route = std::clamp(analoguePolyModDestType.toStepIndex(x), 0, 6) + 1;
        applyRow(Mod1Depth);
        break;
    case Mod2Depth: {
        const float y = macro(index, modulation, 0, 1.0f, 0);
        // Mod 2 depth is unipolar: the value is squared and then scaled for its route.
        s.mod2Depth = y * y * analoguePolyRouteScale(s.mod2Route);
        break;
    }
    case Mod2Dest:
        s.mod2Route = std::clamp(analoguePolyModDestType.toStepIndex(x), 0, 6) + 1;
        applyRow(Mod2Depth);
        break;
    case LFO1DepthFade: s.fade[0] = x; break;
    case LFO2DepthFade: s.fade[1] = x; break;
    case ModLfoMode:
    case ModLfoRate: applyLfoRate(0); break;
    case ModLfo2Mode:
    case ModLfo2Rate: applyLfoRate(1); break;
    case AmpShape: {
        // Fatness passes through as the macro value up to 0.5 and holds at 0.5 from 0.5 to 0.8.
        // Above 0.8 it climbs to 1 at fat=1: fat 0.9 gives 0.75.
        const float mp = fat > 0.8f ? (fat - 0.8f) * 2.5f + 0.5f : std::min(fat, 0.5f);
        s.ampShape = macro(index, mp, 0, 0.5f, 0);
        s.ampShapeRaw = x;
        break;
    }
    // Controller 121 resets volume_ to 1 and reapplies this row.
    case AmpLevel: s.ampLevel = x * x * volume_; break;
    case Width: s.width = x; break;
    case Velo2Amp: s.velo2Amp = x; break;
    case Velo2Lpf: s.velo2Lpf = x; break;
    default: break;
    }
}

bool AnaloguePoly::prepare(zpStreamInfo* streamInfo) {
    // Every voice ends before the rate, the delay lines and the rows change.
    releaseVoices();
    zpDSP::prepare(streamInfo);
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        // A rate outside 1 kHz..768 kHz keeps the previous one. Tempo is clamped to 1..1000 BPM
        // and stored divided by 960.
        if (rate >= 1000.0f && rate <= 768000.0f) sampleRate_ = rate;
        if (info->getTempo() > 0.0 && std::isfinite(info->getTempo()))
            tempoFactor_ = static_cast<float>(std::clamp(info->getTempo(), 1.0, 1000.0) / 960.0);
    }
    inverseRate_ = 1.0f / sampleRate_;
    Settings& s = *settings_;
    s.sampleRate = sampleRate_;
    s.inverseRate = inverseRate_;
    // Pitches are kept as the log of frequency per sample. Middle C at 44,100 Hz is log(0.005932).
    s.logMiddleC = std::log(261.62558f * inverseRate_);
    s.fastStop = std::exp(-400.0f * inverseRate_);

    // The doubler's line holds its longest delay (0.0907 s) at this rate.
    const int32_t capacity = std::max(10000, static_cast<int32_t>(std::ceil(sampleRate_ * 0.0908f)) + 8);
    if (capacity != doublerCapacity_ || !doublerLines_) {
        // A single block holds the line of every record, capacity + 2 floats each. It is
        // reallocated only when the capacity changes.
        doublerLines_.reset(new float[static_cast<size_t>(capacity + 2) * kVoiceRecords]);
        doublerCapacity_ = capacity;
    }
    for (int32_t i = 0; i < kVoiceRecords; ++i) {
        records_[i].line = doublerLines_.get() + static_cast<size_t>(capacity + 2) * static_cast<size_t>(i);
        records_[i].capacity = capacity;
    }

    for (SharedLfo& lfo : lfo_) lfo = SharedLfo{};
    meter_ = 0.0f;
    meterIndex_.store(0, std::memory_order_relaxed);
    for (auto& word : dirty_) word.store(0, std::memory_order_relaxed);
    // -1 makes each change check in applyRow see a change on the first pass.
    lastMixOsc1_ = lastMixOsc2_ = lastLpfEnv_ = lastEnv1Sus_ = -1.0f;
    for (int32_t i = 0; i < kRowCount; ++i) applyRow(i);
    // Voices were already released, so a polyphony change flagged during the pass needs no further
    // release.
    polyphonyChanged_ = false;
    return true;
}

// ---------------------------------------------------------------------------
// Voices

AnaloguePoly::Voice* AnaloguePoly::voiceOf(const VyVoice* pooled) const {
    if (!pooled) return nullptr;
    // A linear search of recordOwner_. A pooled voice without a record gives null.
    for (int32_t i = 0; i < kVoiceRecords; ++i)
        if (recordOwner_[i] == pooled) return &records_[static_cast<size_t>(i)];
    return nullptr;
}

VyVoice* AnaloguePoly::unlinkVoice(VyVoice* voice) {
    // Drops the record link of a voice taken from this user, so its record can be handed out
    // again.
    VyVoice* taken = VyVoiceUser::unlinkVoice(voice);
    if (taken)
        for (VyVoice*& owner : recordOwner_)
            if (owner == taken) owner = nullptr;
    return taken;
}

void AnaloguePoly::finishVoice(VyVoice* pooled) {
    for (VyVoice*& owner : recordOwner_)
        if (owner == pooled) owner = nullptr;
    freeVoice(pooled);
}

void AnaloguePoly::releaseVoices() {
    // Each voice is unlinked from the head before finishVoice, so the list never holds a voice
    // that has been finished.
    while (VyVoice* v = voiceHead) {
        voiceHead = v->nextInUser;
        v->nextInUser = nullptr;
        finishVoice(v);
    }
    for (VyVoice*& owner : recordOwner_) owner = nullptr;
}

void AnaloguePoly::stopVoice(VyVoice* voice, int* report) {
    // When report is given, it receives the voice's note and state before the kill.
    if (report && voice) {
        report[0] = voice->note;
        report[1] = voice->state;
    }
    if (Voice* v = voiceOf(voice)) v->kill(*this);
}

AnaloguePoly::Voice* AnaloguePoly::startVoice(const uint8_t* message, int32_t size, float accent, float decay, float pan,
                                              int32_t glideKey) {
    VyVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled) return nullptr;
    int32_t slot = -1;
    // Prefers a free record, or the record already tied to this pooled voice.
    for (int32_t i = 0; i < kVoiceRecords && slot < 0; ++i)
        if (!recordOwner_[i] || recordOwner_[i] == pooled) slot = i;
    if (slot < 0) {
        // Every record serves a voice still fading: the quietest ends now.
        for (int32_t i = 0; i < kVoiceRecords; ++i)
            if (recordOwner_[i] != pooled && (slot < 0 || recordOwner_[i]->priority < recordOwner_[slot]->priority)) slot = i;
        VyVoice* old = recordOwner_[slot];
        // The old voice is finished only if it was still in this user's list. Its record is
        // cleared either way.
        if (removeFromUserList(old)) finishVoice(old);
        recordOwner_[slot] = nullptr;
    }
    recordOwner_[slot] = pooled;
    Voice& voice = records_[static_cast<size_t>(slot)];
    voice.pooled = pooled;
    voice.start(*this, message, size, accent, decay, pan, glideKey);
    return &voice;
}

// ---------------------------------------------------------------------------
// MIDI

namespace {

// Byte offsets of fields inside sequencer note events (kind 0x60).
constexpr int32_t kAnaloguePolyFlagAt = 16;
constexpr int32_t kAnaloguePolyPanAt = 32;
constexpr int32_t kAnaloguePolyAccentAt = 36;
constexpr int32_t kAnaloguePolyDecayAt = 40;
constexpr int32_t kAnaloguePolyTimingAt = 44;

// memcpy reads a float at any alignment. A non-finite value gives the fallback.
float analoguePolyFloatAt(const uint8_t* event, int32_t at, float fallback) {
    float v;
    std::memcpy(&v, event + at, sizeof v);
    return std::isfinite(v) ? v : fallback;
}

int32_t analoguePolyIntAt(const uint8_t* event, int32_t at) {
    int32_t v;
    std::memcpy(&v, event + at, sizeof v);
    return v;
}

} // namespace

bool AnaloguePoly::midiEvent(const uint8_t* message, int32_t bus, bool external) {
    // Only kinds 0x10..0xD0 are handled. Pending rows are applied first, so each event sees the
    // current Settings.
    if (!message || message[0] < 0x10 || message[0] > 0xDF) return false;
    applyPending();
    const uint8_t kind = message[0] & 0xF0;
    switch (kind) {
    case 0x10:
    case 0x60:
        // A sequencer note with negative timing is refused, and it clears any glide source.
        if (kind == 0x60 && analoguePolyFloatAt(message, kAnaloguePolyTimingAt, 0.0f) < 0.0f) {
            glideSourceSet_ = false;
            return false;
        }
        noteOn(message, kind == 0x60);
        return true;
    case 0x80:
    // 0x90 also turns a note off. Only 0x80 with the byte 0x80 kills the voice instead of
    // releasing it.
    case 0x90: noteOff(message[1] & 0x7F, kind == 0x80 && message[2] == 0x80); return true;
    case 0x20: {
        // Per-key tuning: the float at byte 4, in semitones clamped to ±96, becomes the pitch
        // factor of voices on that key. Voice keys are stored 24 below the MIDI key.
        const float t = std::clamp(analoguePolyFloatAt(message, 4, 0.0f), -96.0f, 96.0f);
        const int32_t key = (message[1] & 0x7F) - 24;
        for (VyVoice* v = voiceHead; v; v = v->nextInUser)
            if (Voice* d = voiceOf(v); d && d->key == key) d->pitchFactor = std::exp2(t / 12.0f);
        return true;
    }
    case 0x30: {
        VyPatch::TuningEvent event;
        std::memcpy(&event, message, sizeof(event));
        const float position = std::isfinite(event.pitchBend) ? std::clamp(event.pitchBend, -1.0f, 1.0f) : 0.0f;
        bendOffset_ = std::isfinite(event.tuningOffset) ? std::clamp(event.tuningOffset, -96.0f, 96.0f) : 0.0f;
        // Up and down bends have their own ranges. Position 0.5 with range 2 and no offset bends
        // by one semitone, ln2/12.
        const float range = static_cast<float>(position > 0.0f ? event.bendRangeUp : event.bendRangeDown);
        bend_ = (position * range + bendOffset_) * kAnaloguePolyLn2 / 12.0f;
        return true;
    }
    case 0xB0: {
        const int32_t number = message[1] & 0x7F;
        const int32_t value = message[2] & 0x7F;
        // Controller 84 sets the glide source for the next note only. Controllers 120 and 123 kill
        // every voice. Controller 121 resets volume and bend, then releases the pedal.
        if (number == 84) {
            glideSource_ = value - 24;
            glideSourceSet_ = true;
        } else if (number == 120 || number == 123) {
            for (VyVoice* v = voiceHead; v; v = v->nextInUser)
                if (Voice* d = voiceOf(v)) d->kill(*this);
        } else if (number == 121) {
            volume_ = 1.0f;
            applyRow(AmpLevel);
            bend_ = bendOffset_ * kAnaloguePolyLn2 / 12.0f;
            const uint8_t pedal[3] = {static_cast<uint8_t>(0xB0 | (message[0] & 0x0F)), 64, 0};
            // Sends itself controller 64 with value 0 on the same channel.
            midiEvent(pedal, bus, external);
        }
        return true;
    }
    // Channel pressure is accepted and does nothing.
    case 0xD0: return true;
    default: return false;
    }
}

void AnaloguePoly::noteOn(const uint8_t* message, bool sequencer) {
    const float pan = sequencer ? std::clamp(analoguePolyFloatAt(message, kAnaloguePolyPanAt, 0.5f), 0.0f, 1.0f) : 0.5f;
    const float accent = sequencer ? analoguePolyFloatAt(message, kAnaloguePolyAccentAt, 1.0f) : 1.0f;
    const float decay = sequencer ? analoguePolyFloatAt(message, kAnaloguePolyDecayAt, 1.0f) : 1.0f;
    // Sequencer events carry 52 bytes, plain notes 32.
    const int32_t size = sequencer ? 52 : 32;
    const int32_t key = message[1] & 0x7F;
    uint8_t entry[MonoNoteStack::kEntryBytes] = {};
    std::memcpy(entry, message, MonoNoteStack::kEntryBytes);
    entry[1] = static_cast<uint8_t>(key);
    // In mono mode, once the held voice is past state 1, it retriggers to the new key and no new
    // voice starts.
    if (polyphony_ == 1 && voiceHead && voiceHead->state > 1) {
        if (Voice* d = voiceOf(voiceHead)) {
            notes_.noteOn(entry, sizeof entry);
            d->retrigger(*this, key - 24, message[2] & 0x7F, analoguePolyIntAt(message, 4),
                         analoguePolyFloatAt(message, 8, 0.0f));
            glideSourceSet_ = false;
            return;
        }
    }
    notes_.noteOn(entry, sizeof entry);
    lastKey_ = key;
    // A failed allocation counts as a dropped note. INT32_MIN means there is no glide source.
    if (!startVoice(message, size, accent, decay, pan, glideSourceSet_ ? glideSource_ : INT32_MIN)) ++droppedNotes_;
    glideSourceSet_ = false;
}

void AnaloguePoly::noteOff(int32_t key, bool kill) {
    // back is the entry the stack falls back to after this key is removed. It is used at most
    // once, in mono mode.
    const MonoNoteStack::Entry* back = notes_.noteOff(key);
    const int32_t voiceKey = key - 24;
    for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
        Voice* d = voiceOf(v);
        // Skips voices on other keys and voices at state 0 or below.
        if (!d || d->key != voiceKey || d->state <= 0) continue;
        if (kill) {
            d->kill(*this);
        } else if (polyphony_ == 1 && back) {
            uint8_t entry[MonoNoteStack::kEntryBytes];
            std::memcpy(entry, back->bytes, sizeof entry);
            notes_.noteOn(entry, sizeof entry);
            d->retrigger(*this, entry[1] - 24, entry[2] & 0x7F, analoguePolyIntAt(entry, 4),
                         analoguePolyFloatAt(entry, 8, 0.0f));
            back = nullptr;
        } else {
            d->release(*this);
        }
    }
}

// ---------------------------------------------------------------------------
// Transport and audio

void AnaloguePoly::transportChanged(uint32_t transportFlags, double value) {
    zpDSP::transportChanged(transportFlags, value);
    zpStreamInfo* info = getStreamInfo();
    if (!info) return;
    const double tempo = info->getTempo();
    if (tempo > 0.0 && std::isfinite(tempo)) tempoFactor_ = static_cast<float>(std::clamp(tempo, 1.0, 1000.0) / 960.0);
    applyLfoRate(0);
    applyLfoRate(1);
    // Flag 4, or flag 8 with a value beyond ±1.5, re-phases the LFOs to the song position.
    if ((transportFlags & 4u) || ((transportFlags & 8u) && std::fabs(value) > 1.5)) {
        const double beats = info->getSongPosition();
        const double p = info->getSamplesPerBeat() * beats;
        if (!std::isfinite(p)) return;
        for (SharedLfo& lfo : lfo_) {
            // The shared phases follow the song position in samples. Each voice LFO that syncs
            // takes its phase from the beats past the bar grid, mapped to -1..1.
            lfo.phase = static_cast<float>(std::fmod(static_cast<double>(lfo.increment) * p, 2.0));
            lfo.counter = static_cast<float>(std::fmod(p, 2.0));
        }
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            Voice* d = voiceOf(v);
            if (!d) continue;
            for (int32_t l = 0; l < 2; ++l) {
                if (!d->lfo[l].sync) continue;
                const double b = lfo_[l].beats;
                d->lfo[l].phase = static_cast<float>(2.0 * std::fmod(std::fabs(beats - info->getBarGridOffset()), b) / b - 1.0);
            }
        }
    }
}

void AnaloguePoly::advanceSharedLfo(SharedLfo& lfo, int32_t frames) {
    if (lfo.drift) {
        // Drift advances in ticks of about one millisecond. A block that ends mid-tick breaks out
        // and leaves samplesToTick to the next block.
        const int32_t tick = std::max(1, static_cast<int32_t>(sampleRate_ / 1000.0f));
        for (int32_t remaining = frames; remaining > 0;) {
            const int32_t n = std::min(remaining, lfo.samplesToTick);
            remaining -= n;
            lfo.samplesToTick -= n;
            if (lfo.samplesToTick > 0) break;
            lfo.samplesToTick = tick;
            if (lfo.msToTarget < 1) {
                lfo.previousTarget = lfo.target;
                lfo.target = analoguePolyDriftTarget(lfo.counter);
                lfo.counter += 1.0f;
                // Keeps the counter small enough that adding 1 stays exact in float. 8e5 is a
                // multiple of 800, so the fold keeps its phase.
                if (lfo.counter > 1e6f) lfo.counter -= 8e5f;
                lfo.msToTarget = lfo.interval;
            }
            --lfo.msToTarget;
        }
        return;
    }
    zpStreamInfo* info = getStreamInfo();
    if (lfo.sync && info && info->getBeatsPerSample() > 0.0) {
        // The synced phase is read from the song position at the block's end rather than
        // accumulated, so it follows the host position.
        const double position = info->getSongPosition() - info->getBarGridOffset() + frames * info->getBeatsPerSample();
        const double b = lfo.beats;
        const double phase = std::fmod(2.0 * std::fmod(std::fabs(position), b) / b, 2.0);
        lfo.phase = std::isfinite(phase) ? static_cast<float>(phase) : 0.0f;
        return;
    }
    // The free phase runs from 0 to 2 and wraps.
    lfo.phase = std::fmod(lfo.phase + static_cast<float>(frames) * lfo.increment, 2.0f);
}

int32_t AnaloguePoly::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);
    applyPending();
    // Voices made under the old polyphony all end at the start of this block.
    if (polyphonyChanged_) {
        releaseVoices();
        polyphonyChanged_ = false;
    }
    const int32_t frames = args.numFrames;
    // Nothing renders without frames or without both outputs, and the block returns before the
    // meter changes.
    if (frames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    // The meter falls by 3 per second of audio and stops at 0.
    meter_ = std::max(0.0f, meter_ - 3.0f * static_cast<float>(frames) * inverseRate_);
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;
    if (voiceHead && args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    // The sounding voices render side by side in lanes; each takes its
    // generator draws where a one-at-a-time render in list order would. Fast
    // stopping voices only fade their last output.
    Voice* sounding[kVoiceRecords];
    bool alive[kVoiceRecords] = {};
    int32_t count = 0;
    for (VyVoice* pooled = voiceHead; pooled; pooled = pooled->nextInUser) {
        Voice* voice = voiceOf(pooled);
        if (!voice) continue;
        // Voices at state 0 only fade out, and their alive flag comes from renderFastStop.
        if (voice->state == 0) {
            alive[voice - records_.get()] = voice->renderFastStop(left, right, frames);
            continue;
        }
        // The voice takes the generator's current state, and the shared generator then skips past
        // the draws this voice will make in the block.
        voice->random = random_;
        random_.skip(voice->drawsPerBlock(frames));
        voice->beginBlock(*this);
        sounding[count++] = voice;
    }
    Lanes& lanes = *lanes_;
    for (int32_t first = 0; first < count; first += sideBySide_) {
        const int32_t used = std::min(sideBySide_, count - first);
        // A partly filled group clears the lanes, so the unused lanes hold zeros.
        if (used < Lanes::kLanes) std::memset(&lanes, 0, sizeof lanes);
        // Works through the block in spans of Lanes::kSpan frames. Each span passes through every
        // stage for all lanes before the next span starts.
        for (int32_t done = 0; done < frames; done += Lanes::kSpan) {
            const int32_t n = std::min(frames - done, Lanes::kSpan);
            for (int32_t lane = 0; lane < used; ++lane) sounding[first + lane]->renderLaneInput(*this, lanes, lane, n);
            Voice::settleLanes(lanes, n);
            Voice::renderFilterLanes(lanes, n);
            Voice::renderAmplifierLanes(*this, lanes, n);
            Voice::panLanes(lanes, n);
            for (int32_t lane = 0; lane < used; ++lane) sounding[first + lane]->renderLaneOutput(lanes, lane, n);
            Voice::mixLanes(lanes, used, left + done, right + done, n);
        }
        for (int32_t lane = 0; lane < used; ++lane) {
            Voice* voice = sounding[first + lane];
            alive[voice - records_.get()] = voice->endBlock(*this);
        }
    }
    // link points at the pointer that may need patching. Voices not marked alive are cut out and
    // finished.
    VyVoice** link = &voiceHead;
    while (*link) {
        VyVoice* pooled = *link;
        Voice* voice = voiceOf(pooled);
        if (voice && alive[voice - records_.get()]) {
            link = &pooled->nextInUser;
            continue;
        }
        *link = pooled->nextInUser;
        pooled->nextInUser = nullptr;
        finishVoice(pooled);
    }
    advanceSharedLfo(lfo_[0], frames);
    advanceSharedLfo(lfo_[1], frames);
    // The meter times 9, truncated, is the value that data id CADs reports.
    meterIndex_.store(static_cast<int32_t>(9.0f * meter_), std::memory_order_relaxed);
    return 0;
}

// ---------------------------------------------------------------------------
// Data

const void* AnaloguePoly::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // size may be null, and the count then goes to a local.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == kDataEffectiveValues) {
        // Copies the atomic effective values into a plain array that the caller can read.
        for (int32_t i = 0; i < kRowCount; ++i) effectiveAnswer_[i] = effective_[i].load(std::memory_order_relaxed);
        n = static_cast<int32_t>(sizeof effectiveAnswer_);
        return effectiveAnswer_;
    }
    if (id == rux::fourCC("CADi")) {
        n = static_cast<int32_t>(sizeof displayRecord_);
        return displayRecord_;
    }
    if (id == rux::fourCC("CADs")) {
        meterAnswer_ = meterIndex_.load(std::memory_order_relaxed);
        n = 4;
        return &meterAnswer_;
    }
    if (id == rux::fourCC("esbf")) {
        n = 24;
        return &editState_;
    }
    if (id == rux::fourCC("rand")) {
        n = AbstractRandomizerModel::kDataSize;
        return randomizer_.get();
    }
    return nullptr;
}

zpDSP* createAnaloguePoly(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<AnaloguePoly>(parent, streamInfo);
}

} // namespace Rux::Vy
