/*
 * Simulates a rotating-speaker cabinet. The stereo input is summed to mono, soft-clipped and
 * voiced by one of two models, then split at a crossover. The high band feeds a delay line read by
 * two moving heads, and the low band is scaled by a turning drum. Every 16 samples controlStep
 * moves the horn and drum speeds toward their targets, reads the horn pattern at two points five
 * segments apart, and sets the tap gains, head movements and drum gains that the sample loop ramps
 * toward. setParameter only stores targets in atomics and smoothed values, and prepare must run
 * first because it sizes the line and picks the voicing from the sample rate.
 */
#include "modules/effects/modulation/RotarySpeaker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

// Low and high shares in percent, "75:25".
class zpParameterTypeLoHiBal : public zpParameterTypeFloat {
public:
    // Formats a 0 to 100 range as low and high shares.
    zpParameterTypeLoHiBal() : zpParameterTypeFloat(nullptr, nullptr, 0.0f, 100.0f) {}
    // x is the high share, so x = 0.25 prints "75:25"; a zero-size buffer is left untouched.
    void getValueText(char* buffer, size_t size, float x) const override {
        if (size == 0) return;
        std::snprintf(buffer, size, "%.0f:%.0f", 100.0f - 100.0f * x, 100.0f * x);
    }
};

namespace {

// applySpeed reads choice 0 as slow and 1 as stop, and any other index as fast, so the order here
// is load-bearing.
const zpParameterTypeString kRotarySpeed("Slow|Stop|Fast");
const zpParameterTypeFloat kRotarySlow("%.1f", "Hz", 0.5f, 1.5f);
const zpParameterTypeFloat kRotaryFast("%.1f", "Hz", 3.0f, 9.0f);
const zpParameterTypeExp kRotaryCrossover(nullptr, "Hz", 400.0f, 1600.0f);
const zpParameterTypeLoHiBal kRotaryBalance;
const zpParameterTypeString kRotaryModel("A|B");

// setParameter turns row 9 into the chorus delay depth and row 10 into the horn damping, while
// processPiece also reads rows 10 and 11 directly as the cross-feed and direct-horn mix.
const ParameterInfo kRotarySpeakerTable[] = {
    {0, "Speed", 0, 1.0f, "Speed", &kRotarySpeed, "", 0, nullptr},
    {1, "Slow", 0, 0.5f, "Slow Speed", &kRotarySlow, "", 0, nullptr},
    {2, "Fast", 0, 0.5f, "Fast Speed", &kRotaryFast, "", 0, nullptr},
    {3, "Xover", 0, 0.5f, "Crossover", &kRotaryCrossover, "", 0, nullptr},
    {4, "Balance", 0, 0.5f, "Lo/Hi Balance", &kRotaryBalance, "", 0, nullptr},
    {5, "Drive", 0, 0.2f, "Overdrive", &zpTypes::Effects::percent, "", 0, nullptr},
    {6, "Width", 0, 1.0f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {7, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {8, "Model", 0, 0.0f, "Model", &kRotaryModel, "", 0, nullptr},
    {9, "Chorus", 0, 0.5f, "Chorus", &zpTypes::Effects::percent, "", 0, nullptr},
    {10, "FlaDepth", 0, 0.45f, "Fla Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {11, "ChoDepth", 0, 0.5f, "Cho Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// One revolution of the horn in 16 segments, the last point equal to the first.
constexpr float kRotaryHornPattern[17] = {0.31f, 0.28f, 0.32f, 0.13f, 0.05f, 0.24f, 0.5f,  0.77f, 0.97f,
                                    0.67f, 0.33f, 0.28f, 0.21f, 0.28f, 0.16f, 0.38f, 0.31f};

// The horn voicing of model B (order-20 reflection coefficients and gain),
// for reduced rates up to 46 kHz and above.
constexpr float kRotaryHornVoicingGain[2] = {0.3556f, 0.4028f};
// prepare picks the row from the reduced rate: 44.1 and 88.2 kHz reduce to 44.1 kHz and take row
// 0, while 48, 96 and 192 kHz reduce to 48 kHz and take row 1.
constexpr float kRotaryHornVoicing[2][20] = {
    {-0.486413f, 0.418845f, 0.190945f, 0.295647f, 0.014368f, 0.232066f, 0.268487f, 0.156058f, 0.275748f, 0.212702f,
     0.108999f, 0.026464f, 0.236691f, 0.23234f, -0.0814f, 0.179234f, 0.069965f, 0.258535f, -0.078043f, 0.236505f},
    {-0.470516f, 0.273727f, 0.270388f, 0.210434f, 0.149565f, 0.047009f, 0.272814f, 0.213043f, 0.108029f, 0.314345f,
     0.127739f, 0.153639f, -0.043008f, 0.209059f, 0.216511f, 0.004638f, -0.030756f, 0.149969f, 0.039422f, 0.152509f},
};

// For p in [0, 1) this rises from 0 to 0.5 at p = 0.5 and falls back, giving one hump per drum
// turn.
inline float rotaryTriangle(float p) { return p > 0.5f ? 1.0f - p : p; }

} // namespace

RotarySpeaker::RotarySpeaker(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kRotarySpeakerTable, 9, 12);
}

// Each target is the amount controlStep adds per 16-sample step: to a horn phase of 16 segments a
// turn, or to a drum phase of 1 a turn. Stop sets both to zero, and processPiece reads a zero horn
// target as the signal to park the rotors.
void RotarySpeaker::applySpeed() {
    const float s = (unitValue(getParameter(1)) + 0.5f) * inverseSampleRate;
    const float f = (unitValue(getParameter(2)) + 0.5f) * inverseSampleRate;
    switch (choiceIndex(getParameter(0), 2)) {
        case 0:
            hornTarget_.store(217.6f * s, std::memory_order_relaxed);
            drumTarget_.store(22.72f * s, std::memory_order_relaxed);
            break;
        case 1:
            hornTarget_.store(0.0f, std::memory_order_relaxed);
            drumTarget_.store(0.0f, std::memory_order_relaxed);
            break;
        default:
            hornTarget_.store(1669.12f * f, std::memory_order_relaxed);
            drumTarget_.store(92.32f * f, std::memory_order_relaxed);
            break;
    }
}

// Out-of-range rows are ignored. Rows 0 to 2 each recompute both targets, because the choice
// selects which of the two speed rows applies.
void RotarySpeaker::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
        case 1:
        case 2:
            applySpeed();
            break;
        case 3:
            // e^1.386 is about 4, so the coefficient spans a factor of four, from about 6000 to
            // 24000 over the sample rate; the crossover filter itself runs at 0.33 of it.
            crossover_.store(std::exp(1.386f * v + 8.7f) * inverseSampleRate, std::memory_order_relaxed);
            break;
        case 4:
            balanceTarget_.store(v + 1e-8f, std::memory_order_relaxed);
            break;
        case 5:
            // Pre-gain runs from 0 to 8. The blend v - v^2/2 reaches 0.5 at v = 1, and driveFactor
            // is the one-pole coefficient smoothing the clipped difference.
            preGain_.setTarget(8.0f * v);
            amount_.setTarget(v - 0.5f * v * v);
            driveFactor_.store((5000.0f * v * v + 3160.0f) * inverseSampleRate, std::memory_order_relaxed);
            break;
        case 6:
            // At v = 0 the width is 0.5, which sets both sides to their mean (mono). At v = 1 it
            // is -0.15, giving left' = 1.15 left - 0.15 right, which widens the image.
            width_.store(0.5f - 0.65f * v, std::memory_order_relaxed);
            break;
        case 7:
            mix_.setTarget(v);
            break;
        case 8:
            modelB_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 9:
            // Depth in samples, up to 1.36 ms; it scales the horn pattern into the two head
            // delays.
            chorusDepth_.store(sampleRate * 0.00136f * v, std::memory_order_relaxed);
            break;
        case 10:
            // Used only by model A's horn filter: a higher row 10 gives less damping and a sharper
            // horn peak.
            damping_.store(0.6f - 0.35f * v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

// Builds every rate-dependent constant and resets all state before replayParameters, so the
// smoothed values snap to the replayed targets.
bool RotarySpeaker::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    float reduced = sampleRate;
    int rows = 3;
    // The rate is halved and the row count doubled until the rate is at most 64 kHz: 96 kHz gives
    // 48 kHz with 6 rows, and 192 kHz gives 48 kHz with 12 rows.
    while (reduced > 64000.0f) {
        reduced *= 0.5f;
        rows *= 2;
    }
    const int table = reduced > 46000.0f ? 1 : 0;
    latticeGain_ = kRotaryHornVoicingGain[table];
    std::copy(std::begin(kRotaryHornVoicing[table]), std::end(kRotaryHornVoicing[table]), latticeCoefficients_);
    lattice_.setup(latticeCoefficients_, 20, &latticeGain_, rows);
    lattice_.clear();

    hornPhase_ = hornSpeed_ = drumPhase_ = drumSpeed_ = 0.0f;
    for (Head& h : heads_) h = Head{};
    for (int c = 0; c < 2; ++c) {
        tapGain_[c] = tapGainStep_[c] = drumTarget2_[c] = drumGain_[c] = 0.0f;
    }
    driveState_ = bandA_ = lowA_ = onePoleA_ = xoverBand_ = xoverLow_ = hornBand_ = hornLow_ = hornOnePole_ = 0.0f;
    write_ = 0;
    // These are the changes in speed per control step that controlStep adds or subtracts.
    hornAcceleration_ = 22000.0f * inverseSampleRate * inverseSampleRate;
    drumAcceleration_ = 300.0f * inverseSampleRate * inverseSampleRate;
    // Head A sits one sample plus 0.4 ms behind the write point; controlStep places head B at 1.25
    // times this.
    baseDelay_ = 1.0f + 0.0004f * sampleRate;
    sectionFactor_ = 20000.0f * inverseSampleRate;
    onePoleFactor_ = 1200.0f * inverseSampleRate;
    // The line holds 50 ms, and processPiece also writes a guard entry at index length_.
    length_ = static_cast<int32_t>(sampleRate * 0.05f);
    line_.resize(length_, 2);

    replayParameters();
    mix_.snap();
    preGain_.snap();
    amount_.snap();
    balance_ = balanceTarget_.load(std::memory_order_relaxed);
    crossoverNow_ = crossover_.load(std::memory_order_relaxed);
    tapBalance_ = 0.0f;
    ranModelB_ = modelB_.load(std::memory_order_relaxed);
    countdown_ = 1;
    // The first two pieces take the target speeds at once instead of accelerating from rest.
    startCountdown_ = 2;
    return true;
}

int32_t RotarySpeaker::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames)) {
        const float n = static_cast<float>(args.numFrames);
        // While silent, only the horn keeps turning, approaching its target speed by at most 10 %
        // per block; its phase advances by one speed step per 16 frames.
        hornSpeed_ += (hornTarget_.load(std::memory_order_relaxed) - hornSpeed_) * std::min(n * inverseSampleRate, 0.1f);
        hornPhase_ = std::fmod(hornPhase_ + n / 16.0f * hornSpeed_, 16.0f);
        mix_.snap();
        preGain_.snap();
        amount_.snap();
        balance_ = balanceTarget_.load(std::memory_order_relaxed);
        crossoverNow_ = crossover_.load(std::memory_order_relaxed);
        return 0;
    }
    // Without an allocated line, the outputs are not written.
    if (!line_.data) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void RotarySpeaker::controlStep() {
    const float hornTarget = hornTarget_.load(std::memory_order_relaxed);
    // The speed steps by a fixed acceleration toward its target with no stop, so once it arrives
    // it alternates by one step around it.
    hornSpeed_ += hornSpeed_ < hornTarget ? hornAcceleration_ : -hornAcceleration_;
    hornPhase_ += hornSpeed_;
    if (hornPhase_ >= 16.0f) hornPhase_ -= 16.0f;
    if (hornPhase_ < 0.0f) hornPhase_ += 16.0f;
    // The clamp keeps i + 1 within the 17-point pattern even if rounding leaves the phase at 16.
    const auto i = std::clamp(static_cast<int32_t>(hornPhase_), 0, 15);
    const float u = hornPhase_ - static_cast<float>(i);
    const float vA = kRotaryHornPattern[i] + (kRotaryHornPattern[i + 1] - kRotaryHornPattern[i]) * u;
    // The right tap reads the pattern five segments (5/16 of a turn) ahead of the left.
    const int32_t iB = (i + 5) & 15;
    const float vB = kRotaryHornPattern[iB] + (kRotaryHornPattern[iB + 1] - kRotaryHornPattern[iB]) * u;
    const float b = balance_ * 0.333f;
    tapBalance_ = b;
    // Gains ramp over the next 16 samples. For example, with v = 0.97 and balance 0.5, b = 0.1665
    // and the target is (1.455 + 0.2) * 0.1665 = 0.2756.
    tapGainStep_[0] = ((1.5f * vA + 0.2f) * b - tapGain_[0]) / 16.0f;
    tapGainStep_[1] = ((1.5f * vB + 0.2f) * b - tapGain_[1]) / 16.0f;
    const float chorus = chorusDepth_.load(std::memory_order_relaxed);
    const float delays[2] = {vA * chorus + baseDelay_, vB * chorus + 1.25f * baseDelay_};
    for (int h = 0; h < 2; ++h) {
        Head& head = heads_[h];
        // d + fraction is the head's current delay. The increment is -1 (keeping pace with the
        // write point) plus the delay error spread over 16 samples, and is capped at 0 so the head
        // never moves toward newer samples.
        int32_t d = head.index - write_;
        if (d < 0) d += length_;
        head.increment = std::min(0.0f, (delays[h] - head.fraction - static_cast<float>(d)) / 16.0f - 1.0f);
    }
    const float drumTarget = drumTarget_.load(std::memory_order_relaxed);
    drumSpeed_ += drumSpeed_ < drumTarget ? drumAcceleration_ : -drumAcceleration_;
    drumPhase_ += drumSpeed_;
    if (drumPhase_ > 1.0f) drumPhase_ -= 1.0f;
    if (drumPhase_ < 0.0f) drumPhase_ += 1.0f;
    // The balance glides 1 % of the way to its target per control step.
    balance_ += (balanceTarget_.load(std::memory_order_relaxed) - balance_) * 0.01f;
    // The crossover glides with the balance: moved at once, it handed the
    // horn (or the drum) its new band while the balance still gave that
    // rotor the share of the setting before.
    crossoverNow_ += (crossover_.load(std::memory_order_relaxed) - crossoverNow_) * 0.01f;
    const float p = drumPhase_;
    const float t1 = rotaryTriangle(p);
    // Shifting the phase by a quarter turn puts the two drum humps 90 degrees apart.
    const float t2 = rotaryTriangle(p > 0.75f ? p - 0.75f : p + 0.25f);
    // For example, with balance 0.5 and p = 0.5, t1 = 0.5 and the right drum gain target is 0.5 *
    // 0.5 * 0.7 + 0.05 = 0.225.
    drumTarget2_[1] = (1.0f - balance_) * t1 * 0.7f + 0.05f;
    drumTarget2_[0] = (1.0f - balance_) * t2 * 0.7f + 0.05f;
}

void RotarySpeaker::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    mix_.beginBlock(smoothingStep);
    preGain_.beginBlock(smoothingStep);
    amount_.beginBlock(smoothingStep);
    const float hornTarget = hornTarget_.load(std::memory_order_relaxed);
    // If the rotors start stopped, they are placed at the park positions directly.
    if (startCountdown_ > 0) {
        --startCountdown_;
        hornSpeed_ = hornTarget;
        drumSpeed_ = drumTarget_.load(std::memory_order_relaxed);
        if (hornTarget == 0.0f) {
            hornPhase_ = 2.2f;
            drumPhase_ = 0.33f;
        }
    }
    if (hornTarget == 0.0f) {
        // Stop parks the horn at 2.2 (passing forward through the wrap) and
        // the drum at 0.33.
        const float g = std::min(static_cast<float>(frames) * inverseSampleRate, 0.1f);
        // Above 2.3 the goal is 16.1, so the horn keeps moving forward and wraps (for example from
        // 15.9 to about 0.02). Below 2.3 it then glides onto 2.2.
        const float goal = hornPhase_ > 2.3f ? 16.1f : 2.2f;
        hornPhase_ += (goal - hornPhase_) * g;
        if (hornPhase_ >= 16.0f) hornPhase_ -= 16.0f;
        drumPhase_ += (0.33f - drumPhase_) * g;
    }
    const bool modelB = modelB_.load(std::memory_order_relaxed);
    // A change of model starts the voicing, the crossover and the horn's
    // line from rest: model A's voicing gives the crossover about twice the
    // input, inverted, so its states stepped by three times the input into
    // model B's, and the line and the other horn filter held what the other
    // model played: up to 2.3 where the settings held play 0.17 and 0.5.
    if (modelB != ranModelB_) {
        ranModelB_ = modelB;
        bandA_ = lowA_ = onePoleA_ = xoverBand_ = xoverLow_ = hornBand_ = hornLow_ = hornOnePole_ = 0.0f;
        lattice_.clear();
        std::fill(line_.data, line_.data + length_ + 1, 0.0f);
    }
    const float crossover = crossoverNow_;
    // The crossover runs at a third of the horn filter's coefficient.
    const float c = 0.33f * crossover;
    const float drive = driveFactor_.load(std::memory_order_relaxed);
    const float width = width_.load(std::memory_order_relaxed);
    const float damping = damping_.load(std::memory_order_relaxed);
    const float flaMix = unitValue(getParameter(10));
    const float choMix = unitValue(getParameter(11));
    const float k1 = sectionFactor_;
    const float q1 = onePoleFactor_;
    float* line = line_.data;
    const int32_t length = length_;
    float mix = mix_.current, preGain = preGain_.current, amount = amount_.current;
    const float mixStep = mix_.increment, preGainStep = preGain_.increment, amountStep = amount_.increment;
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        if (--countdown_ <= 0) {
            countdown_ = 16;
            controlStep();
        }
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        // The channels are summed to mono at twice their sum.
        const float m = 2.0f * (l + r);
        const float x = std::clamp(preGain * m, -2.0f, 2.0f);
        // Over the clamp range of plus or minus 2, the cubic's slope 1 - x^2/4 falls to 0 at the
        // ends, so the curve flattens at 1.333 exactly where the clamp takes over.
        const float y = x - x * x * x / 12.0f;
        // Only the difference between the clipped and the dry signal is smoothed, so amount blends
        // in a band-limited distortion.
        driveState_ += drive * (y - m - driveState_ + 1e-8f);
        float signal = m + amount * driveState_;
        if (!modelB) {
            // Model A voices the signal through a two-pole section with a fixed coefficient, then
            // adds a one-pole smoothing of its low output.
            bandA_ -= k1 * (lowA_ + signal + bandA_ + 1e-8f);
            lowA_ += k1 * bandA_;
            onePoleA_ += (lowA_ - onePoleA_) * q1;
            signal = lowA_ + onePoleA_;
        }
        // The high band is taken from the states before they update. The low band is the section's
        // low output after the update.
        const float high = signal - xoverBand_ - xoverLow_;
        xoverBand_ += c * (signal - xoverBand_ - xoverLow_);
        xoverLow_ += c * xoverBand_;
        const float low = xoverLow_;
        float w;
        if (!modelB) {
            hornBand_ -= crossover * (hornBand_ * damping + hornLow_ + high + 1e-8f);
            hornLow_ += crossover * hornBand_;
            w = hornBand_;
        } else {
            // Model B low-passes the high band with a one-pole filter, then adds each output to
            // the one before it before the lattice.
            const float next = hornOnePole_ + (high + 1e-8f - hornOnePole_) * crossover;
            const float sum = next + hornOnePole_;
            hornOnePole_ = next;
            w = lattice_.process(sum);
        }
        line[write_] = w;
        // The write point moves down. After writing index 0, the guard at index length mirrors it,
        // because it is the older neighbour that interpolation at index length - 1 reads.
        if (--write_ < 0) {
            write_ = length - 1;
            line[length] = line[0];
        }
        float taps[2];
        for (int h = 0; h < 2; ++h) {
            Head& head = heads_[h];
            // Index + 1 holds the older sample, so fraction measures how far past index the head's
            // delay reaches.
            taps[h] = line[head.index] + (line[head.index + 1] - line[head.index]) * head.fraction;
            head.fraction += head.increment;
            // Each time the fraction drops below zero, the head steps one slot back toward newer
            // writes, wrapping at the start.
            while (head.fraction < 0.0f) {
                head.fraction += 1.0f;
                if (--head.index < 0) head.index = length - 1;
            }
        }
        // Drum gains follow their targets at 0.2 % per sample, which smooths the 16-sample steps.
        drumGain_[0] += (drumTarget2_[0] - drumGain_[0]) * 0.002f;
        drumGain_[1] += (drumTarget2_[1] - drumGain_[1]) * 0.002f;
        const float fla = tapBalance_ * flaMix;
        const float cho = tapBalance_ * choMix;
        // Each side hears its own head, scaled by its pattern gain together with the direct horn
        // share, plus the drum-scaled low band and the other head at the cross-feed share.
        float left = tapGain_[0] * (cho * w + taps[0]) + low * drumGain_[0] + fla * taps[1];
        float right = tapGain_[1] * (cho * w + taps[1]) + low * drumGain_[1] + fla * taps[0];
        const float e = (right - left) * width;
        left += e;
        right -= e;
        // mix crossfades from each side's own input to the effect.
        if (outL) outL[i] = l + (left - l) * mix;
        if (outR) outR[i] = r + (right - r) * mix;
        mix += mixStep;
        preGain += preGainStep;
        amount += amountStep;
        tapGain_[0] += tapGainStep_[0];
        tapGain_[1] += tapGainStep_[1];
    }
    mix_.current = mix;
    preGain_.current = preGain;
    amount_.current = amount;
}

zpDSP* createRotarySpeaker(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<RotarySpeaker>(parent, streamInfo);
}

} // namespace Rux::Vy
