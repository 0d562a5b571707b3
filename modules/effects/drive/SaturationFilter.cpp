/*
 * Runs a four-pole multimode filter with a saturation shaper after it, one filter core of each of
 * two designs per channel. setParameter stores each value in an atomic and bumps generation_. At
 * each block start, process brings the cores up to date: updateCores sets response, cut-off target
 * and resonance, beginGlides sets output gain and drive ramps, and applySaturation runs on the
 * selected cores. A change of selector, saturation type or response first fades out (switchState_
 * 1). At zero (switchState_ 2) the next block swaps the settings, rests and settles every core,
 * and fades in. Each core's step filters, mixes the stages by response weights, and hands the mix
 * to the shared shape path.
 */
#include "modules/effects/drive/SaturationFilter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Index 1 of the core choice selects the coreB_ set (appliedSelector_ == 1) and index 0 the coreA_
// set.
const zpParameterTypeString saturationCoreType("DCF|VCF");
// choiceIndex(v, 23) turns a value into an index here, and setResponse takes that index as the row
// of kSaturationResponses.
const zpParameterTypeString saturationResponseType(
    "LP4|LP3|LP2|LP1|BP2|BP4|HP2_LP1|HP3_LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2_LP1|BR2_LP2|HP1_BR2|BP2_BR2|HP1_LP2|"
    "HP1_LP3|AP3|AP3_LP1|HP1_AP3");
// The list order sets the type numbers: 0 and 1 match the constants below, and 2 to 5 are the
// numbered cases in computeSettings.
const zpParameterTypeString saturationTypeType("Resample|Bit Crush|Rectify|Hard Clip|Distort|Overdrive");
const zpParameterTypeFloat saturationDriveType("%.1f", "dB", 0.0f, 12.0f);
const zpParameterTypeExp saturationCutoffType(nullptr, "Hz", 55.0f, 20000.0f);
const zpParameterTypeExp saturationResonanceType("%.1f", nullptr, 0.707f, 20.0f);

// The first field is the index that setParameter switches on, and the row count of 7 is passed to
// bindParameterTable, so both must change together.
const ParameterInfo kSaturationFilterTable[] = {
    {0, "FilterType", 0, 0.0f, "Filter Mode", &saturationCoreType, "", 2, nullptr},
    {1, "FilterAlgorithm", 0, 0.0f, "Filter Type", &saturationResponseType, "", 2, nullptr},
    {2, "DistortionMode", 0, 1.0f, "Saturation Type", &saturationTypeType, "", 2, nullptr},
    {3, "DistortionGain", 0, 0.0f, "Saturation Drive", &saturationDriveType, "", 0, nullptr},
    {4, "CutoffFrequency", 0, 1.0f, "Cutoff Frequency", &saturationCutoffType, "", 0, nullptr},
    {5, "ResonanceFactor", 0, 0.1f, "Resonance Factor", &saturationResonanceType, "", 0, nullptr},
    {6, "OutputGain", 0, 1.0f, "Output Gain", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
};

// Weights of x, y1, y2, y3, y4 for the 23 responses.
const float kSaturationResponses[23][5] = {
    {0, 0, 0, 0, 1},    {0, 0, 0, 1, 0},     {0, 0, 1, 0, 0},      {0, 1, 0, 0, 0},    {0, 1, -1, 0, 0},
    {0, 0, 2, -4, 2},   {0, 1, -2, 1, 0},    {0, 1, -3, 3, -1},    {1, -4, 6, -4, 1},  {1, -3, 3, -1, 0},
    {1, -2, 1, 0, 0},   {1, -1, 0, 0, 0},    {1, -2, 2, 0, 0},     {1, -3, 5, -4, 2},  {0, 1, -2, 2, 0},
    {0, 0, 1, -2, 2},   {1, -3, 4, -2, 0},   {0, 2, -6, 8, -4},    {0, 0, 1.5f, -1.5f, 0}, {0, 0, 0, 2, -2},
    {1, -3, 6, -4, 0},  {0, 1, -3, 6, -4},   {1, -4, 9, -10, 4},
};

// Types 2 to 5 have no names and are matched by number in computeSettings.
constexpr int32_t kSaturationResample = 0;
constexpr int32_t kSaturationBitCrush = 1;
constexpr int32_t kSaturationTypes = 6;

// The smoothed cut-off follows its target with this time constant at every
// rate: a resonant core whose cut-off jumps within a few samples rings its
// kept stages up (at full resonance the VCF core to five times its level).
constexpr float kSaturationCutoffGlideSeconds = 0.005f;

// Takes the cube of cut-off over sample rate and maps it to the cores' cut-off. For example, 1 kHz
// at 44.1 kHz gives 0.0227, cubed and raised to 0.33 about 0.0236, times 1.95 about 0.046. High
// cut-offs at low rates clip at 0.99.
float saturationCutoffTarget(float cutoffValue) {
    return std::clamp(1.95f * std::pow(cutoffValue, 0.33f), 0.000004f, 0.99f);
}

} // namespace

// At 44.1 kHz, 700 Hz gives x 0.0317 and t 0.0499, so k is about (0.9988 - 0.0499) / (0.9988 +
// 0.0499) = 0.905. k near 1 is a low corner and k near -1 is near Nyquist.
float saturationFilterPole(float frequency, float sampleRate) {
    // The clamp keeps t inside (0, pi/2), so cos + sin stays positive and k stays strictly between
    // -1 and 1.
    const double x = std::clamp(2.0 * frequency / sampleRate, 0.0002, 0.999);
    const double t = std::numbers::pi / 2.0 * x;
    return static_cast<float>((std::cos(t) - std::sin(t)) / (std::cos(t) + std::sin(t)));
}

// ANDs the raw IEEE-754 bit pattern: an all-ones mask returns x unchanged, and a zero mask gives
// +0.0f for any x.
float saturationFilterCrush(float x, uint32_t mask) {
    return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & mask);
}

// cutoffGlide is a one-pole coefficient for a 5 ms time constant. At 44.1 kHz, 1/(0.005 x 44100) =
// 0.004535, so about 0.00452 of the remaining distance is covered per sample.
void SaturationFilterCore::setSampleRate(float rate) {
    sampleRate = rate;
    period = 1.0f / rate;
    cutoffGlide = 1.0f - std::exp(-1.0f / (kSaturationCutoffGlideSeconds * rate));
}

// An out-of-range type picks row 0 or 22. The row is copied into weights, which mix reads every
// sample.
void SaturationFilterCore::setResponse(int32_t type) {
    responseType = std::clamp(type, 0, 22);
    for (int i = 0; i < 5; ++i) weights[i] = kSaturationResponses[responseType][i];
}

// prepare sets appliedSaturation to -1, so the first call after it always recomputes the poles at
// the new sample rate.
void SaturationFilterCore::applySaturation() {
    saturationType = std::clamp(saturationType, 0, kSaturationTypes - 1);
    if (saturationType != appliedSaturation) {
        appliedSaturation = saturationType;
        // Per type: the corner of the low-pass that feeds the shaper, and the corner of the
        // high-pass on its output, both in Hz.
        static const float lowPass[kSaturationTypes] = {700, 16000, 16000, 16000, 8000, 700};
        static const float highPass[kSaturationTypes] = {300, 80, 40, 80, 120, 300};
        static const float firstOffset[kSaturationTypes] = {-0.2f, 0, 0, 0, -0.05f, -0.2f};
        kLow = saturationFilterPole(lowPass[saturationType], sampleRate);
        kHigh = saturationFilterPole(highPass[saturationType], sampleRate);
        offset1Target = firstOffset[saturationType];
        offset2Target = 0.0f;
        // With a zero mask the crush returns 0, so for Resample the clipper sees only offset1 and
        // the shaper output just follows that offset.
        crushMask = saturationType == kSaturationResample ? 0u : 0xFFFFFFFFu;
        // Only the resampler holds; the other types leave no held value
        // behind, and a resampler switched to starts from none, as when
        // prepared (at full drive its first hold comes seconds later).
        heldWeight = saturationType == kSaturationResample ? 1.0f : 0.0f;
        holdPhase = held = 0.0f;
    }
    // Runs even with no type change, since drive and resonance feed the gains.
    computeSettings();
}

// Takes the drive b, clamped to 0..1, and sets from it the input gain into the filter, the weight
// G of the clean mix, the shaper's preGain and rectifier, the output weights and holdRate. Each
// reset at the top is a default that only some cases override.
void SaturationFilterCore::computeSettings() {
    const float b = std::clamp(drive, 0.0f, 1.0f);
    // Core A has gainFollowsResonance set. With resonance 0.96 (row at full), its 0.0625 becomes
    // 0.1225.
    const float base = baseGain * (gainFollowsResonance ? 1.0f + resonance : 1.0f);
    holdRate = 0.0f;
    rectifier = 0.0f;
    continuousWeight = 1.0f;
    switch (saturationType) {
        case kSaturationResample:
            inputGain = base;
            G = 4.0f;
            preGain = 0.0f;
            continuousWeight = 0.0f;
            // holdRate is the phase added per sample, with one hold each 1/holdRate samples. At b
            // = 0.5 and 44.1 kHz it is 0.0454, about every 22 samples. At b = 0 it is 0.998,
            // nearly every sample. At b = 1 the floor of 0.000004 gives one hold per 250000
            // samples.
            holdRate = b > 0.1f ? std::max((1.0f - b) * 4000.0f * period, 0.000004f)
                                : std::min(1.0f, (44000.0f - 400000.0f * b) * (1.0f - b) * period);
            break;
        case kSaturationBitCrush: {
            inputGain = base;
            G = 0.0f;
            preGain = 1.0f;
            // Adding v and then subtracting it rounds post to the float spacing at v. At b = 0.5,
            // v = 262500 lies in [2^18, 2^19), so post is quantised to steps of 1/32. These
            // offsets are set directly here, which is why settle and approachOffsets leave Bit
            // Crush alone.
            const float v = 1050000.0f * b * b;
            offset1 = offset1Target = v;
            offset2 = offset2Target = -v;
            continuousWeight = 10.0f;
            break;
        }
        // As drive rises, weight moves from the clean mix (G from 4 to 0) to |post x rectifier|.
        case 2:
            inputGain = base;
            G = 4.0f * (1.0f - b);
            preGain = 0.0f;
            rectifier = 8.0f * b;
            break;
        // preGain grows as b^4, so low drive barely reaches the clipper, while at full drive it is
        // 500.
        case 3:
            inputGain = base * (1.0f + 0.4f * b);
            G = 4.0f - 4.0f * b;
            preGain = 500.0f * b * b * b * b;
            break;
        case 4:
            inputGain = base * (1.0f + b);
            G = 4.0f - 3.5f * b;
            preGain = 100.0f * b * b;
            break;
        default:
            inputGain = base * (1.0f + b);
            G = 4.0f - 2.5f * b;
            preGain = 100.0f * b * b;
            break;
    }
}

// Clears only the shaper's filter memories and the hold. Gains, poles and offsets stay.
void SaturationFilterCore::clearShaper() {
    previousM = post = previousS = shaped = 0.0f;
    held = holdPhase = 0.0f;
}

// Bit Crush offsets are skipped: computeSettings already sets them equal to their targets.
void SaturationFilterCore::settle() {
    cutoff = cutoffTarget;
    if (saturationType != kSaturationBitCrush) {
        offset1 = offset1Target;
        offset2 = offset2Target;
    }
    settleShaper();
}

void SaturationFilterCore::settleShaper() {
    // The shaper's output on silence (the offsets' own level) passed by its
    // high-pass as if always there, so that no step of it is heard.
    float l = saturationFilterCrush(offset2, crushMask) + offset1;
    // |l+1| - |l-1| equals 2 x clamp(l, -1, 1), so l lands in [-2, 2]. The cubic then peaks at (12
    // - 4) x 2 x 0.015 = 0.24.
    l = std::fabs(l + 1.0f) - std::fabs(l - 1.0f);
    // With offset1 at -0.2, l is -0.4 and previousS is 11.84 x -0.4 x 0.015 = -0.071, so the
    // high-pass starts with no step to pass.
    previousS = (12.0f - l * l) * l * 0.015f;
    shaped = 0.0f;
}

// Moves the offsets by 0.0001 of their distance per sample (about 10000 samples of time constant),
// and snaps them once both are within 0.0001.
void SaturationFilterCore::approachOffsets() {
    if (saturationType == kSaturationBitCrush) return;
    if (std::fabs(offset1 - offset1Target) < 0.0001f && std::fabs(offset2 - offset2Target) < 0.0001f) {
        offset1 = offset1Target;
        offset2 = offset2Target;
        return;
    }
    offset1 += (offset1Target - offset1) * 0.0001f;
    offset2 += (offset2Target - offset2) * 0.0001f;
}

float SaturationFilterCore::shape(float m) {
    post = (1.0f - kLow) * 0.5f * (m + previousM) + kLow * post;
    previousM = m;
    float l = saturationFilterCrush(post * preGain + offset2, crushMask) + offset1;
    l = std::fabs(l + 1.0f) - std::fabs(l - 1.0f);
    const float s = std::fabs(post * rectifier) + (12.0f - l * l) * l * 0.015f;
    shaped = (1.0f + kHigh) * 0.5f * (s - previousS) + kHigh * shaped;
    previousS = s;
    const float v = m * G + shaped;
    holdPhase += holdRate;
    // The phase starts at 0 after a type change, so the first hold comes after 0.5/holdRate
    // samples, not 1/holdRate.
    if (holdPhase >= 0.5f) {
        held = v;
        holdPhase -= 1.0f;
    }
    return v;
}

// k10 is the 10 Hz high-pass in the feedback path. The -1 makes the next applySaturation recompute
// at this rate.
void SaturationFilterCoreA::prepare(float rate) {
    setSampleRate(rate);
    k10 = saturationFilterPole(10.0f, rate);
    appliedSaturation = -1;
    rest();
}

void SaturationFilterCoreA::rest() {
    for (float& s : stages) s = 0.0f;
    feedback = previousY4 = 0.0f;
    clearShaper();
}

// updateCores passes r in 0..0.8. At 0.8, resonance is 1.2 x 0.8 = 0.96 and feedbackAmount is
// 1.056.
void SaturationFilterCoreA::setResonance(float r) {
    resonance = (2.0f - r) * r;
    feedbackAmount = 1.1f * resonance;
}

float SaturationFilterCoreA::step(float x) {
    approachOffsets();
    cutoff += (cutoffTarget - cutoff) * cutoffGlide;
    const float c = cutoff;
    // This is a cubic tuning curve from the normalised cut-off to the stage coefficient. At c =
    // 0.5, f = (3.1416 - 0.29) x 0.5 = 1.426, and g is half of that.
    const float f = (3.1416f - 1.16f * c * c) * c;
    const float g = 0.5f * f;
    const float h = 1.0f - c;
    const float h4 = h * h * h * h;
    // The bias flips sign every sample, so it sums to zero over any pair of samples.
    bias = -bias;
    // The feedback taken from the last stage is scaled by a factor that depends on the cut-off,
    // through h^4 and the linear term, before it is subtracted from the input.
    float u = x * inputGain + bias - ((-1.2f * c + 1.8f) * (1.0f - h4) + 4.5f * h * h4) * feedbackAmount * 0.85f * feedback;
    // This equals clamp(u, -0.5, 0.7). Inside the range it gives (u + 0.7 - 0.7 + u)/2 = u, above
    // it 0.7 and below it -0.5.
    u = (std::fabs(u + 0.5f) + 0.2f - std::fabs(u - 0.7f)) * 0.5f;
    u = u + 0.3f * u * u - u * u * u;
    float y[4];
    float in = u;
    // Four cascaded one-pole stages. Each uses its own state in stages[i] and feeds its output
    // y[i] into the next stage.
    for (int i = 0; i < 4; ++i) {
        y[i] = g * in + stages[i];
        stages[i] = (1.0f - f) * y[i] + g * in;
        in = y[i];
    }
    const float m = mix(u, y);
    // The feedback is y4 passed through a 10 Hz high-pass, so a steady level in the last stage is
    // not fed back.
    feedback = (1.0f + k10) * 0.5f * (y[3] - previousY4) + k10 * feedback;
    previousY4 = y[3];
    const float v = shape(m);
    // For Resample only the held value plays (heldWeight 1, continuousWeight 0). For Bit Crush the
    // continuous path is weighted by 10.
    return (held * heldWeight + v * continuousWeight) * 4.15f;
}

void SaturationFilterCoreB::prepare(float rate) {
    setSampleRate(rate);
    // Below this cut-off the energy floor q in filter is 1 instead of 0.001.
    energyThreshold = 200.0f / rate;
    k40 = saturationFilterPole(40.0f, rate);
    appliedSaturation = -1;
    rest();
}

void SaturationFilterCoreB::rest() {
    s1 = s2 = energy = 0.0f;
    for (int i = 0; i < 4; ++i) y[i] = previousIn[i] = 0.0f;
    previousMix = highPass = 0.0f;
    clearShaper();
}

// This equals 1 - (1 - r)^3. At r = 0.8 it gives 0.992, and feedbackAmount 1.034.
void SaturationFilterCoreB::setResonance(float r) {
    resonance = ((r - 3.0f) * r + 3.0f) * r;
    feedbackAmount = resonance + 0.042f;
}

float SaturationFilterCoreB::filter(float x) {
    approachOffsets();
    cutoff += (cutoffTarget - cutoff) * cutoffGlide;
    const float c = cutoff;
    const float q = c < energyThreshold ? 1.0f : 0.001f;
    const float w = c - 0.5f;
    // p is an odd polynomial in w = c - 0.5, so p is 0 at c = 0.5.
    const float p = (w * w * (-2.200619f * w * w - 1.1424173f) - 1.576857f) * w;
    const float g = -p * p;
    const float h = (g + 1.0f) * feedbackAmount;
    const float l = (g + 1.0f) * energy;
    // M and k are derived from the feedback amount h and the tracked energy l.
    const float M = 0.626688f * h * h - 0.052224f * h * l + 0.001088f * l * l + 0.3072f * h - 0.0128f * l + 1.0f;
    const float k = (0.48f * h - 0.02f * l) * M;
    bias = -bias;
    const float u = x * inputGain + bias;
    const float q2 = (k + 2.0f - M) * k * (s1 + u);
    // This is clamp(s1 + q2, -4, 4), which limits the resonant section's state before it is
    // written back to s1 and s2.
    const float t = (std::fabs(s1 + q2 + 4.0f) - std::fabs(s1 + q2 - 4.0f)) * 0.5f;
    s1 = 2.0f * p * t + s2;
    s2 = t * g - q2;
    // energy is a one-pole average, with weight 0.005, of t squared plus the floor q. It feeds l
    // on the next sample.
    energy = 0.005f * (t * t + q) + 0.995f * energy;
    const float n = t + u;
    const float kk = (1.0f - p) * 0.5f;
    float in = n;
    for (int i = 0; i < 4; ++i) {
        // Four trapezoidal one-pole stages. previousIn[i] holds the last input of each stage.
        y[i] += kk * (in + previousIn[i] - 2.0f * y[i]);
        previousIn[i] = in;
        in = y[i];
    }
    return mix(n, y);
}

float SaturationFilterCoreB::step(float x) {
    const float m = filter(x);
    // A 40 Hz high-pass on the mix. Its output is scaled by 0.2 into the shaper and the result by
    // 5.4.
    highPass = (1.0f + k40) * 0.5f * (m - previousMix) + k40 * highPass;
    previousMix = m;
    const float v = shape(0.2f * highPass);
    return (held * heldWeight + v * continuousWeight) * 5.4f;
}

// Repeats shape's low-pass, crush, clip and high-pass without the hold. With the two weights
// added, Resample (1 + 0) plays v directly.
float SaturationFilterCoreB::singleStep(float x) {
    const float m = 0.2f * filter(x);
    // Post low-pass and shaper without the hold.
    post = (1.0f - kLow) * 0.5f * (m + previousM) + kLow * post;
    previousM = m;
    float l = saturationFilterCrush(post * preGain + offset2, crushMask) + offset1;
    l = std::fabs(l + 1.0f) - std::fabs(l - 1.0f);
    const float s = std::fabs(post * rectifier) + (12.0f - l * l) * l * 0.015f;
    shaped = (1.0f + kHigh) * 0.5f * (s - previousS) + kHigh * shaped;
    previousS = s;
    const float v = m * G + shaped;
    return (heldWeight + continuousWeight) * v * 5.4f;
}

// The cores are prepared at 44.1 kHz so they hold usable poles before the host calls prepare. Core
// A's base gain rises with resonance, while core B's stays fixed.
SaturationFilter::SaturationFilter(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    for (int c = 0; c < kMaxChannels; ++c) {
        coreA_[c].baseGain = 0.0625f;
        coreA_[c].gainFollowsResonance = true;
        coreB_[c].baseGain = 0.25f;
        coreB_[c].gainFollowsResonance = false;
        coreA_[c].prepare(44100.0f);
        coreB_[c].prepare(44100.0f);
    }
    bindParameterTable(kSaturationFilterTable, 7, 7);
}

void SaturationFilter::setParameter(int32_t index, float normalised) {
    // A rejected index changes nothing, not even generation_.
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    switch (index) {
        case 0:
            // Choice rows set changed_ so that the next block's beginGlides runs and recomputes
            // settings.
            selector_.store(choiceIndex(v, 2), std::memory_order_relaxed);
            changed_.store(true, std::memory_order_relaxed);
            break;
        case 1:
            response_.store(choiceIndex(v, 23), std::memory_order_relaxed);
            changed_.store(true, std::memory_order_relaxed);
            break;
        case 2:
            requested_.store(choiceIndex(v, kSaturationTypes), std::memory_order_relaxed);
            changed_.store(true, std::memory_order_relaxed);
            break;
        case 3:
            driveTarget_.store(v, std::memory_order_relaxed);
            changed_.store(true, std::memory_order_relaxed);
            break;
        case 4: {
            // The ratio uses the sample rate at the time of the call. prepare replays the
            // parameters, so a rate change recomputes it.
            const float ratio = saturationCutoffType.toPlain(v) / sampleRate;
            cutoffTarget_.store(saturationCutoffTarget(ratio * ratio * ratio), std::memory_order_relaxed);
            // Cut-off and resonance do not set changed_. They reach the cores through generation_
            // and updateCores.
            break;
        }
        case 5:
            resonance_.store(v, std::memory_order_relaxed);
            break;
        case 6:
            gainTarget_.store(v, std::memory_order_relaxed);
            changed_.store(true, std::memory_order_relaxed);
            break;
        default:
            break;
    }
    // The cores take the settings over at the next block start.
    generation_.fetch_add(1, std::memory_order_release);
}

void SaturationFilter::updateCores() {
    // generation_ is read before the values, so a setParameter that lands during this update bumps
    // it again and is taken up by the next block.
    appliedGeneration_ = generation_.load(std::memory_order_acquire);
    const int32_t response = response_.load(std::memory_order_relaxed);
    const float cutoff = cutoffTarget_.load(std::memory_order_relaxed);
    // The resonance row is scaled into 0..0.8, the range that both setResonance curves expect.
    const float r = 0.8f * std::clamp(resonance_.load(std::memory_order_relaxed), 0.0f, 1.0f);
    for (int c = 0; c < kMaxChannels; ++c) {
        // Both cores of every channel are kept current, so a core switched to already has these
        // settings.
        for (SaturationFilterCore* core : {static_cast<SaturationFilterCore*>(&coreA_[c]), static_cast<SaturationFilterCore*>(&coreB_[c])}) {
            if (core->responseType != response) core->setResponse(response);
            core->cutoffTarget = cutoff;
        }
    }
    // A rising resonance waits for the cut-off's glide: raised at once, the
    // resonant peak was swept over the input on the way (full resonance with
    // the cut-off from 200 Hz to 2.3 kHz past a 1 kHz tone: 1.85 where the
    // two settings held play 0.26 and 0.17). A falling one is taken at once.
    resonanceDue_ = r;
    // A falling or equal resonance is applied here. A rising one waits in resonanceDue_ until
    // processPiece finds the cut-off has arrived.
    if (r <= appliedResonance_ || cutoffArrived()) applyResonance();
}

bool SaturationFilter::cutoffArrived() const {
    // Only channel 0 of the playing core is checked, since all channels share one target.
    const SaturationFilterCore& core = appliedSelector_ == 1 ? static_cast<const SaturationFilterCore&>(coreB_[0])
                                                             : static_cast<const SaturationFilterCore&>(coreA_[0]);
    // The tolerance is 5% of the target: for a target of 0.046 it is within 0.0023.
    return std::fabs(core.cutoff - core.cutoffTarget) <= 0.05f * core.cutoffTarget;
}

void SaturationFilter::applyResonance() {
    appliedResonance_ = resonanceDue_;
    for (int c = 0; c < kMaxChannels; ++c) {
        coreA_[c].setResonance(appliedResonance_);
        coreB_[c].setResonance(appliedResonance_);
    }
}

// Order matters: replay the rows, set the cores from them, apply the resonance, then
// applySaturation before settle, so that settle uses the new type's offset targets.
bool SaturationFilter::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    // With no stream info, two channels are assumed. Any count is clamped to 1..2.
    const int32_t inputs = streamInfo_ ? streamInfo_->getNumInputs() : 2;
    channels_ = std::clamp(inputs, 1, kMaxChannels);
    // changed_ is cleared before and after the replay, so the replayed values do not start glides.
    // gain_ and drive_ jump straight to their targets.
    changed_.store(false, std::memory_order_relaxed);
    replayParameters();
    changed_.store(false, std::memory_order_relaxed);
    gain_ = gainTarget_.load(std::memory_order_relaxed);
    drive_ = driveTarget_.load(std::memory_order_relaxed);
    gainStep_ = driveStep_ = 0.0f;
    ramping_ = false;
    const int32_t requested = requested_.load(std::memory_order_relaxed);
    for (int c = 0; c < kMaxChannels; ++c) {
        coreA_[c].prepare(sampleRate);
        coreB_[c].prepare(sampleRate);
        for (SaturationFilterCore* core : {static_cast<SaturationFilterCore*>(&coreA_[c]), static_cast<SaturationFilterCore*>(&coreB_[c])}) {
            core->drive = std::clamp(drive_, 0.0f, 1.0f);
            core->saturationType = requested;
            core->setResponse(response_.load(std::memory_order_relaxed));
            core->cutoff = core->cutoffTarget = cutoffTarget_.load(std::memory_order_relaxed);
        }
    }
    appliedSelector_ = selector_.load(std::memory_order_relaxed);
    updateCores();
    // Called directly, so a rising resonance does not wait for a glide that settle removes.
    applyResonance();
    for (int c = 0; c < kMaxChannels; ++c) {
        for (SaturationFilterCore* core : {static_cast<SaturationFilterCore*>(&coreA_[c]), static_cast<SaturationFilterCore*>(&coreB_[c])}) {
            core->applySaturation();
            // A freshly prepared module starts without glides.
            core->settle();
        }
    }
    switchState_ = 0;
    heldFrames_ = 0;
    inputFades_ = false;
    currentType_ = nextType_ = requested;
    fade_ = 1.0f;
    fadeStep_ = 0.0f;
    // Sets a tail of 0.2 s in samples.
    setTailLength(static_cast<int32_t>(0.2f * sampleRate));
    return true;
}

bool SaturationFilter::beginGlides(bool holdDrive) {
    // Clears the flag atomically. With nothing pending the ramps stop.
    if (!changed_.exchange(false, std::memory_order_acq_rel)) {
        ramping_ = false;
        return false;
    }
    bool moving = false;
    auto glide = [&](float target, float& current, float& step) {
        // The step is a fixed fraction of the remaining distance for this block. While moving,
        // changed_ is set again, so each later block computes a smaller step. Steps under 0.000001
        // snap to the target.
        step = (target - current) * smoothingStep;
        if (std::fabs(step) < 0.000001f) {
            current = target;
            step = 0.0f;
        } else {
            moving = true;
        }
    };
    glide(gainTarget_.load(std::memory_order_relaxed), gain_, gainStep_);
    if (holdDrive) {
        driveStep_ = 0.0f;
        // changed_ stays set, so the drive is taken up in a later block.
        moving = true;  // taken up again once the Output has led
    } else {
        glide(driveTarget_.load(std::memory_order_relaxed), drive_, driveStep_);
    }
    if (moving) changed_.store(true, std::memory_order_release);
    ramping_ = moving;
    const float drive = std::clamp(drive_, 0.0f, 1.0f);
    for (int c = 0; c < kMaxChannels; ++c) {
        coreA_[c].drive = coreB_[c].drive = drive;
        coreA_[c].computeSettings();
        coreB_[c].computeSettings();
    }
    return true;
}

int32_t SaturationFilter::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    const bool pending = changed_.load(std::memory_order_acquire);
    // When silenceGate returns true, the block is skipped and gain and drive jump to their
    // targets, so no ramp is left half done.
    if (silenceGate(args.flags, args.numFrames, pending)) {
        gain_ = gainTarget_.load(std::memory_order_relaxed);
        drive_ = driveTarget_.load(std::memory_order_relaxed);
        return 0;
    }
    // A change of core or saturation type fades out, swaps at the silent
    // middle and fades in. The other rows that come while it fades out wait
    // for that middle and are taken there at once (glides end there too), so
    // neither half of the fade plays one type with the other's settings.
    nextType_ = requested_.load(std::memory_order_relaxed);
    const int32_t selector = selector_.load(std::memory_order_relaxed);
    bool restDue = false;
    // A new response is swapped at the middle too: its mix taken at once
    // over stages filled at the cut-off before, which glides for a few ms,
    // plays the new response at the old cut-off (a third-order low-pass
    // still at 20 kHz on its way to 150 Hz: 1.5 where the two settings
    // held play 0.23 and 0.13).
    const bool swapDue = selector != appliedSelector_ || nextType_ != currentType_ ||
                         response_.load(std::memory_order_relaxed) != coreA_[0].responseType;
    // Reached on the first block after processPiece has driven fade_ to 0.
    if (switchState_ == 2 && fade_ <= 0.0f) {
        // The core kept the state of the setting before (a resonant core
        // moved from 20 kHz to 55 Hz rings its kept stages far above either
        // level), or of its last use: at the silent middle it starts at rest
        // at its new cut-off and offsets, as when prepared, and takes the
        // input in with the fade.
        restDue = true;
        appliedSelector_ = selector;
        currentType_ = nextType_;
        for (int c = 0; c < kMaxChannels; ++c) coreA_[c].saturationType = coreB_[c].saturationType = currentType_;
        // The fade-in step is 5 per second for Bit Crush and 50 per second otherwise. The fade-out
        // below uses -50 per second.
        fadeStep_ = (currentType_ == kSaturationBitCrush ? 5.0f : 50.0f) * inverseSampleRate;
        updateCores();
        gain_ = gainTarget_.load(std::memory_order_relaxed);
        drive_ = driveTarget_.load(std::memory_order_relaxed);
    } else if (switchState_ != 1 && swapDue) {
        // From steady, or again while fading in: out from where the fade is.
        switchState_ = 1;
        // Starting the fade out from the current fade_ value avoids a jump when a change arrives
        // during a fade in.
        fadeStep_ = -50.0f * inverseSampleRate;
    }
    // While the Output falls far (to a much quieter setting), the rows that
    // shape the sound (response, cut-off, resonance, drive) wait for it, up
    // to 0.1 s: taken at once they are heard at the Output before.
    const bool outputFalls = gain_ > 1.5f * gainTarget_.load(std::memory_order_relaxed) + 0.0001f;
    // For example, gain_ 1.0 with a target of 0.5 falls, since 1.0 > 0.7501. The hold ends once
    // heldFrames_ reaches 0.1 s worth of frames, or once the output no longer falls.
    const bool holdShape = outputFalls && switchState_ == 0 && static_cast<float>(heldFrames_) < 0.1f * sampleRate;
    if (holdShape)
        heldFrames_ += args.numFrames;
    else if (!outputFalls)
        heldFrames_ = 0;
    // During the fade out, gain and drive stop ramping and the cores are not updated, so the
    // outgoing settings play to the silent middle.
    if (switchState_ == 1) {
        ramping_ = false;
    } else {
        if (!holdShape && generation_.load(std::memory_order_acquire) != appliedGeneration_) updateCores();
        beginGlides(holdShape);
    }
    const bool vcf = appliedSelector_ == 1;
    for (int c = 0; c < channels_; ++c) {
        if (vcf)
            coreB_[c].applySaturation();
        else
            coreA_[c].applySaturation();
    }
    // Rest and settle come after applySaturation, so settleShaper matches the new type's offsets.
    if (restDue) {
        for (int c = 0; c < kMaxChannels; ++c) {
            coreA_[c].rest();
            coreB_[c].rest();
            for (SaturationFilterCore* core : {static_cast<SaturationFilterCore*>(&coreA_[c]), static_cast<SaturationFilterCore*>(&coreB_[c])})
                core->settle();
        }
        inputFades_ = true;
    }
    // Only two channel pointers are gathered, matching kMaxChannels.
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    processPiece(in, out, args.offset, args.numFrames);
    scanOutputTail(args.outputs, args.offset, args.numFrames, inputSilent);
    return 0;
}

void SaturationFilter::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const bool vcf = appliedSelector_ == 1;
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        // Checked every sample, so a rising resonance lands as soon as the cut-off is within 5% of
        // its target.
        if (resonanceDue_ != appliedResonance_ && cutoffArrived()) applyResonance();
        if (ramping_) {
            gain_ += gainStep_;
            drive_ += driveStep_;
        }
        for (int c = 0; c < channels_; ++c) {
            SaturationFilterCore& core = vcf ? static_cast<SaturationFilterCore&>(coreB_[c])
                                             : static_cast<SaturationFilterCore&>(coreA_[c]);
            if (ramping_) {
                core.drive = std::clamp(drive_, 0.0f, 1.0f);
                core.computeSettings();
            }
            // After a swap the input is scaled by fade_, so the rested core is fed gradually.
            const float x = (in[c] ? in[c][i] : 0.0f) * (inputFades_ ? fade_ : 1.0f);
            const float y = vcf ? coreB_[c].step(x) : coreA_[c].step(x);
            // The output fades by the square of fade_.
            if (out[c]) out[c][i] = fade_ * fade_ * gain_ * y;
            fade_ += fadeStep_;
            // Reaching 0 marks the silent middle for the next block. Reaching 1 ends the switch
            // and stops the input fade.
            if (fade_ < 0.0f) {
                fade_ = 0.0f;
                fadeStep_ = 0.0f;
                switchState_ = 2;
            } else if (fade_ > 1.0f) {
                fade_ = 1.0f;
                fadeStep_ = 0.0f;
                switchState_ = 0;
                inputFades_ = false;
            }
        }
    }
}

// One sample per channel through the VCF cores only, with no fade and no switching.
void SaturationFilter::processHook(float** inputs, float** outputs) {
    if (!inputs || !outputs) return;
    if (generation_.load(std::memory_order_acquire) != appliedGeneration_) updateCores();
    if (resonanceDue_ != appliedResonance_ && cutoffArrived()) applyResonance();
    // While a change is pending, gain and drive advance one step per call and the VCF settings are
    // recomputed.
    if (changed_.load(std::memory_order_acquire)) {
        beginGlides();
        gain_ += gainStep_;
        drive_ += driveStep_;
        for (int c = 0; c < kMaxChannels; ++c) {
            coreB_[c].drive = std::clamp(drive_, 0.0f, 1.0f);
            coreB_[c].computeSettings();
        }
    }
    for (int c = 0; c < channels_; ++c) {
        if (!inputs[c] || !outputs[c]) continue;
        *outputs[c] = coreB_[c].singleStep(*inputs[c]);
    }
}

// Factory that builds the module under the given parent node.
zpDSP* createSaturationFilter(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SaturationFilter>(parent, streamInfo);
}

} // namespace Rux::Vy
