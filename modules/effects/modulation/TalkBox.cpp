/*
 * Implements the talk box. setParameter turns each control into a ready-to-use atomic value.
 * prepare sizes the lattice filters for the rate and starts them at the vowel the first control
 * update will find. process runs each piece through processPiece, which snapshots the atomics,
 * tracks the input peak, calls controlUpdate every controlBlock_ frames and filters both channels.
 * controlUpdate moves the LFO and the envelope, turns them into a position on the circle of
 * frames, and glides gain_ and coefficients_ toward a dithered frame choice. prepare must run
 * before process, since it sets controlBlock_, glide_ and the filters.
 */
#include "modules/effects/modulation/TalkBox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Read at int(unit × 12.9), capped at 12: 0.5 reads entry 6 ("EA"), and 1.0 reads entry 12, the
// second "OO" that closes the circle.
constexpr const char* kVowelNames[13] = {"OO", "OU", "AU", "AH", "AA", "AE", "EA",
                                         "EE", "EH", "ER", "UH", "OH", "OO"};

const zpParameterTypeVowel kTalkBoxVowel;
const zpParameterTypeFloat kTalkBoxFormant("%.2f", nullptr, -12.0f, 12.0f);
const zpParameterTypeString kTalkBoxWave("Sine|Tri|Saw|Square|S&H|Random");
const zpParameterTypeFloat kTalkBoxThreshold("%.1f", "dB", -60.0f, 0.0f);
const zpParameterTypeExp kTalkBoxTime("%.1f", "s", 0.1f, 10.0f);

const ParameterInfo kTalkBoxTable[] = {
    {0, "Vowel", 0, 0.3f, "Vowel", &kTalkBoxVowel, "", 0, nullptr},
    {1, "Formant", 0, 0.5f, "Formant Shift", &kTalkBoxFormant, "", 0, nullptr},
    {2, "LfoSync", 0, 0.0f, "LFO Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {3, "LfoRate", 0, 0.5f, "LFO Rate", &zpTypes::Effects::lfoRate, "", 0, nullptr},
    {4, "LfoWave", 0, 0.0f, "LFO Wave", &kTalkBoxWave, "", 0, nullptr},
    {5, "LfoDepth", 0, 0.5f, "LFO Depth", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {6, "EnvThresh", 0, 0.5f, "Env Thresh", &kTalkBoxThreshold, "", 0, nullptr},
    {7, "EnvAttack", 0, 0.33f, "Env Attack", &kTalkBoxTime, "", 0, nullptr},
    {8, "EnvRelease", 0, 0.33f, "Env Release", &kTalkBoxTime, "", 0, nullptr},
    {9, "EnvDepth", 0, 0.5f, "Env Depth", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {10, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

constexpr int32_t kTalkBoxSampleAndHold = 4;
constexpr int32_t kTalkBoxRandomWave = 5;

// The rate halved while above 64 kHz, and the state rows doubled with it.
inline float talkBoxReducedRate(float rate, int* rows) {
    // Example: 192 kHz halves twice to 48 kHz with rows 3 → 12; 88.2 kHz gives 44.1 kHz and 6
    // rows; 48 kHz comes back as is with 3 rows.
    int r = 3;
    while (rate > 64000.0f) {
        rate *= 0.5f;
        r *= 2;
    }
    if (rows) *rows = r;
    return rate;
}

// Frames between control updates, about 0.73 ms and never below 1: 32 at 44.1 kHz, 35 at 48 kHz,
// 140 at 192 kHz.
inline int32_t talkBoxControlBlock(float rate) { return std::max(1, static_cast<int32_t>(rate * 0.00073f)); }

// A tiny negative x can round to exactly 1.0f, and NaN stays NaN; both callers map such results to
// 0.
inline float talkBoxFraction(float x) { return x - std::floor(x); }

// The reflection coefficients of a vowel frame read with the formant scale.
inline void talkBoxFrameCoefficients(const float* row, float scale, float* out) {
    // Column 0 of a row is the gain, so coefficient j reads row position 1 + j × scale,
    // interpolated; past index 18 it takes row[20]. With scale 1.3, j = 14 (y = 18.2) lies 20% of
    // the way from row[19] to row[20].
    for (int j = 0; j < kTalkBoxOrder; ++j) {
        const float y = static_cast<float>(j) * scale;
        const auto i = static_cast<int>(y);
        out[j] = i > 18 ? row[kTalkBoxOrder] : row[1 + i] + (row[2 + i] - row[1 + i]) * (y - static_cast<float>(i));
    }
}

} // namespace

zpParameterTypeVowel::zpParameterTypeVowel() : zpParameterTypeFloat(nullptr, nullptr, 0.0f, 1.0f) {}

void zpParameterTypeVowel::getValueText(char* buffer, size_t size, float x) const {
    if (size == 0) return;
    std::snprintf(buffer, size, "%s", kVowelNames[std::min(12, static_cast<int>(unitValue(x) * 12.9f))]);
}

TalkBox::TalkBox(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kTalkBoxTable, 11, 11);
    position_.store(kTalkBoxTable[0].defaultValue, std::memory_order_relaxed);
}

void TalkBox::applyRate() {
    // x picks both the sync table entry, kept for processPiece's grid phase, and the free rate;
    // sync_ decides which one sets the increment.
    const float x = unitValue(getParameter(3));
    const float cycles = kSyncCyclesPerBeat[syncRateIndex(x)];
    cyclesPerBeat_.store(cycles, std::memory_order_relaxed);
    const double perSample = sync_.load(std::memory_order_relaxed) ? quarterNotesPerSample() * cycles
                                                                   : lfoRateHz(x) * inverseSampleRate;
    // The phase moves once per control update: 2 Hz at 44.1 kHz gives 2 / 44100 × 32 ≈ 0.00145 per
    // update.
    float increment = static_cast<float>(perSample) * static_cast<float>(talkBoxControlBlock(sampleRate));
    const int32_t wave = wave_.load(std::memory_order_relaxed);
    if (wave == kTalkBoxSampleAndHold || wave == kTalkBoxRandomWave) increment *= 2.0f;
    increment_.store(increment, std::memory_order_relaxed);
}

void TalkBox::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
            vowel_.store(v, std::memory_order_relaxed);
            position_.store(v, std::memory_order_relaxed);
            break;
        case 1:
            // Scale 0.67 to 1.33, with 1 at the middle. When the reduced rate is above 46 kHz, the
            // same line is multiplied by 0.91875 (44100 / 48000), so 48 and 96 kHz read 0.919 at
            // the middle.
            formantScale_.store(talkBoxReducedRate(sampleRate, nullptr) > 46000.0f ? 0.606375f * v + 0.6155625f
                                                                                 : 0.66f * v + 0.67f,
                                std::memory_order_relaxed);
            break;
        case 2: {
            const bool sync = choiceIndex(v, 1) != 0;
            sync_.store(sync, std::memory_order_relaxed);
            // Changes the type shown for row 3, then re-applies row 3 so the increment fits the
            // new mode.
            setRowType(3, sync ? static_cast<const zpParameterType*>(&zpTypes::Effects::flangerSyncedRate)
                               : &zpTypes::Effects::lfoRate);
            setParameter(3, getParameter(3));
            break;
        }
        case 3:
            applyRate();
            break;
        case 4:
            wave_.store(choiceIndex(v, 5), std::memory_order_relaxed);
            // The wave decides the doubling in applyRate, so the rate is re-applied.
            setParameter(3, getParameter(3));
            break;
        case 5:
            // Signed square curve: 0.5 → 0, 0.75 → 0.25, 1 → 1, 0 → −1.
            lfoDepth_.store(4.0f * std::fabs(v - 0.5f) * (v - 0.5f), std::memory_order_relaxed);
            break;
        case 6:
            // From about 0.001 (−60 dB) at 0 up to 1 at full scale.
            threshold_.store(std::exp((v - 1.0f) * 6.9f), std::memory_order_relaxed);
            break;
        case 7:
            // Coefficient for exp(10 − 9v) per second: at 44.1 kHz, v = 1 gives about 6.2e-5 and v
            // = 0 about 0.39.
            attack_.store(1.0f - std::exp(-std::exp(10.0f - 9.0f * v) * inverseSampleRate), std::memory_order_relaxed);
            break;
        case 8:
            release_.store(1.0f - std::exp(-std::exp(10.0f - 9.0f * v) * inverseSampleRate), std::memory_order_relaxed);
            break;
        case 9: {
            const float d = v - 0.5f;
            // Ranges from −0.5 to 0.5 and is never exactly 0; the release glides the envelope
            // toward it.
            envelopeDepth_.store(std::fabs(d) < 1e-8f ? 1e-8f : d, std::memory_order_relaxed);
            break;
        }
        case 10:
            // 2v − v² leans toward wet: 0.5 gives 0.75.
            mixTarget_.store(2.0f * v - v * v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

void TalkBox::transportChanged(uint32_t, double) {
    // A synced increment follows quarterNotesPerSample, so each transport change recomputes it.
    if (sync_.load(std::memory_order_relaxed)) setParameter(3, getParameter(3));
}

const void* TalkBox::getData(int32_t id, int32_t* size) {
    if (id == kPositionData) {
        // The value is copied into a member so the returned pointer outlives the call.
        positionAnswer_ = position_.load(std::memory_order_relaxed);
        if (size) *size = 4;
        return &positionAnswer_;
    }
    return ModulationEffect::getData(id, size);
}

bool TalkBox::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    int rows = 3;
    talkBoxReducedRate(sampleRate, &rows);
    dither_ = 9999;
    // 1 makes the very first frame run a control update.
    countdown_ = 1;
    peak_ = envelope_ = 0.0f;
    controlBlock_ = talkBoxControlBlock(sampleRate);
    // The share of the way to the target frame covered per control update:
    // 1000 / fs per 32 samples, the control block at 44.1 kHz, so that the
    // glide takes the same time at every rate (as 1000 / fs per update, with
    // the updates 0.73 ms apart at any rate, it took four times as long at
    // 192 kHz as at 48 kHz).
    glide_ = 1000.0f * inverseSampleRate * static_cast<float>(controlBlock_) / 32.0f;
    phase_ = 0.0f;
    randomValue_ = randomDifference_ = 0.0f;
    replayParameters();
    // The filter starts where its control updates keep it: at the position
    // the first update finds, between the two frames around it in the share
    // the dither gives them on average, read with the formant scale. (Started
    // from the one frame below, unscaled, it glided to its set over a
    // hundred milliseconds and more, through sets ringing up to 20 dB louder.)
    const float start = talkBoxFraction(lfoValue(wave_.load(std::memory_order_relaxed)) *
                                            lfoDepth_.load(std::memory_order_relaxed) +
                                        vowel_.load(std::memory_order_relaxed) + 8.0f);
    // Example: vowel 0.3 with no LFO depth gives 12.6 on the circle, which means frames 12 and 13
    // with share 0.6; above frame 41 the circle wraps to frame 0.
    const float scaled = (start >= 0.0f && start < 1.0f ? start : 0.0f) * kTalkBoxFrameCount;
    const int below = std::min(static_cast<int>(scaled), kTalkBoxFrameCount - 1);
    const int above = below + 1 < kTalkBoxFrameCount ? below + 1 : 0;
    const float share = scaled - static_cast<float>(below);
    const float scale = formantScale_.load(std::memory_order_relaxed);
    float upper[kTalkBoxOrder];
    talkBoxFrameCoefficients(kTalkBoxVowelFrames[below], scale, coefficients_);
    talkBoxFrameCoefficients(kTalkBoxVowelFrames[above], scale, upper);
    for (int j = 0; j < kTalkBoxOrder; ++j) coefficients_[j] += share * (upper[j] - coefficients_[j]);
    gain_ = kTalkBoxVowelFrames[below][0] + share * (kTalkBoxVowelFrames[above][0] - kTalkBoxVowelFrames[below][0]);
    for (LatticeFilter& f : filters_) {
        f.setup(coefficients_, kTalkBoxOrder, &gain_, rows);
        f.clear();
    }
    mix_ = mixTarget_.load(std::memory_order_relaxed);
    // A formant set that passes the input's frequency weakly rings far louder
    // than it settles when a sound starts on it from rest (a sine through such
    // a set peaked over 30 dB above its steady level for some 20 ms): the
    // filter's input rises smoothly over its first 20 ms instead.
    onsetLength_ = std::max(1, static_cast<int32_t>(0.02f * sampleRate));
    onsetDone_ = 0;
    return true;
}

int32_t TalkBox::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames)) {
        if (!sync_.load(std::memory_order_relaxed)) {
            // While silent, the free LFO advances by the whole updates in the block (512 / 32 =
            // 16); a synced phase is re-read from the grid instead.
            const auto updates = static_cast<float>(args.numFrames / controlBlock_);
            phase_ = talkBoxFraction(phase_ + updates * increment_.load(std::memory_order_relaxed));
        }
        peak_ = envelope_ = 0.0f;
        return 0;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

float TalkBox::lfoValue(int32_t wave) const {
    const float p = phase_;
    float a = 0.0f;
    switch (wave) {
        case 0:
            // A sine-like curve made from two parabolas: 0.5 at p = 0, 1 at 0.25, 0.5 at 0.5, 0 at
            // 0.75, and 0.5 again at 1.
            a = p < 0.5f ? 1.0f - 8.0f * (p - 0.25f) * (p - 0.25f) : 8.0f * (p - 0.75f) * (p - 0.75f);
            break;
        case 1:
            a = p < 0.5f ? 2.0f * p : 2.0f - 2.0f * p;
            break;
        case 2:
            a = p;
            break;
        case 3:
            a = p < 0.5f ? 1.0f : 0.0f;
            break;
        case kTalkBoxSampleAndHold:
            a = randomValue_;
            break;
        default:
            // randomDifference_ is the old value minus the new, so the output slides from the
            // previous random value at p = 0 to randomValue_ as p nears 1.
            a = (1.0f - p) * randomDifference_ + randomValue_;
            break;
    }
    return a;
}

void TalkBox::controlUpdate() {
    const float threshold = threshold_.load(std::memory_order_relaxed);
    const float attack = attack_.load(std::memory_order_relaxed);
    // Above the threshold the envelope is pulled toward 1e-8, at the attack rate or 4 × peak ×
    // attack if smaller. Below it, the envelope drifts toward envelopeDepth_ at the release rate.
    if (peak_ > threshold)
        envelope_ += std::min(4.0f * peak_ * attack, attack) * (1e-8f - envelope_);
    else
        envelope_ += (envelopeDepth_.load(std::memory_order_relaxed) - envelope_) * release_.load(std::memory_order_relaxed);
    peak_ *= 0.9f;
    phase_ += blockIncrement_;
    // Each wrap draws a new random value and keeps the previous one in randomDifference_.
    if (phase_ > 1.0f) {
        phase_ -= 1.0f;
        randomDifference_ = randomValue_;
        randomValue_ = nextRandomUnit();
        randomDifference_ -= randomValue_;
    }
    const float a = lfoValue(blockWave_);
    // The 8 is whole, so it leaves the fraction unchanged. Example: vowel 0.3, depth 0.25 with a =
    // 1, and envelope −0.2 give 0.35.
    float position = talkBoxFraction(a * lfoDepth_.load(std::memory_order_relaxed) + blockVowel_ + envelope_ + 8.0f);
    if (!(position >= 0.0f && position < 1.0f)) position = 0.0f;
    position_.store(position, std::memory_order_relaxed);

    // Between two frames the nearer one is chosen with the fractional
    // position as probability; the glide averages the choice.
    dither_ = static_cast<uint16_t>(dither_ * 13709u + 13849u);
    const float scaled = position * kTalkBoxFrameCount;
    auto frame = static_cast<int>(scaled);
    // Example: 0.35 × 42 = 14.7, so frame 15 is chosen when dither_ / 65535 is below 0.7, about
    // 70% of updates, and frame 14 otherwise; frame 42 wraps to 0.
    if (scaled - static_cast<float>(frame) > static_cast<float>(dither_) / 65535.0f) ++frame;
    if (frame >= kTalkBoxFrameCount) frame = 0;
    const float* row = kTalkBoxVowelFrames[frame];
    gain_ += (row[0] - gain_) * glide_;
    float target[kTalkBoxOrder];
    talkBoxFrameCoefficients(row, blockScale_, target);
    for (int j = 0; j < kTalkBoxOrder; ++j) coefficients_[j] += (target[j] - coefficients_[j]) * glide_;
}

void TalkBox::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    blockVowel_ = vowel_.load(std::memory_order_relaxed);
    blockScale_ = formantScale_.load(std::memory_order_relaxed);
    blockIncrement_ = increment_.load(std::memory_order_relaxed);
    blockWave_ = wave_.load(std::memory_order_relaxed);
    if (sync_.load(std::memory_order_relaxed) && blockWave_ != kTalkBoxRandomWave) {
        const float b =
            talkBoxFraction(static_cast<float>(gridPosition() * cyclesPerBeat_.load(std::memory_order_relaxed) + 1.0));
        // If the grid has wrapped while phase_ was near 1, the phase is kept above 1: 0.97 and b =
        // 0.02 give 1.02, so the next update still wraps and draws a new random value.
        phase_ = b >= phase_ - 0.9f ? b : b + 1.0f;
    }
    const float target = mixTarget_.load(std::memory_order_relaxed);
    float step = (target - mix_) * smoothingStep;
    // A step below 1e-6, or NaN, snaps the mix; otherwise the step stays fixed for this piece and
    // is recomputed from the remaining distance in the next one.
    if (!(std::fabs(step) >= 1e-6f)) {
        mix_ = target;
        step = 0.0f;
    }
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    float mix = mix_;
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        // A missing input channel reads as silence; the 1e-8 keeps the input from being exactly
        // zero.
        const float l = (inL ? inL[i] : 0.0f) + 1e-8f;
        const float r = (inR ? inR[i] : 0.0f) + 1e-8f;
        peak_ = std::max(peak_, std::fabs(l + r));
        // countdown_ carries over across pieces and blocks, so updates stay controlBlock_ frames
        // apart.
        if (--countdown_ <= 0) {
            countdown_ = controlBlock_;
            controlUpdate();
        }
        float onset = 1.0f;
        if (onsetDone_ < onsetLength_) {
            const float x = static_cast<float>(++onsetDone_) / static_cast<float>(onsetLength_);
            // Smoothstep x²(3 − 2x), which is 0.5 halfway through the onset.
            onset = x * x * (3.0f - 2.0f * x);
        }
        const float wetL = filters_[0].process(l * onset);
        const float wetR = filters_[1].process(r * onset);
        mix += step;
        // Equals mix × wet + (1 − mix) × dry; a missing output is skipped.
        if (outL) outL[i] = (wetL - l) * mix + l;
        if (outR) outR[i] = (wetR - r) * mix + r;
    }
    mix_ = mix;
}

zpDSP* createTalkBox(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<TalkBox>(parent, streamInfo);
}

} // namespace Rux::Vy
