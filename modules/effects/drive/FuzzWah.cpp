/*
 * Runs a fuzz on the channel sum and a per-channel resonant wah, in either order, each with its
 * own switch and ramped mix. setParameter turns the 18 parameters into atomics; processPiece reads
 * them once per block and ramps mixes and gains per sample, and wahUpdate recomputes the wah's
 * frequency, damping and gain every 32 samples from the pedal plus an LFO or envelope. A section
 * switched off keeps running until its mix ramps under 1e-6, then its state is cleared and the wah
 * is put at rest at its pedal position. prepare must run first: it derives the sample-rate
 * coefficients, replays the parameters and starts every ramp at its target.
 */
#include "modules/effects/drive/FuzzWah.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString fuzzWahOrderType("Fuzz>Wah|Wah>Fuzz");
const zpParameterTypeFloat fuzzWahDriveType("%.0f", "dB", 0.0f, 40.0f);
const zpParameterTypeExp fuzzWahToneType(nullptr, "Hz", 1000.0f, 10000.0f);
const zpParameterTypeExp fuzzWahFreqType(nullptr, "Hz", 50.0f, 4000.0f);
const zpParameterTypeString fuzzWahFilterType("Lowpass|Bandpass|Highpass");
const zpParameterTypeString fuzzWahModType("LFO|Env");

const ParameterInfo kFuzzWahTable[] = {
    {0, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {1, "Order", 0, 0.0f, "Order", &fuzzWahOrderType, "", 0, nullptr},
    {2, "Fuzz", 0, 0.0f, "Fuzz", &zpTypes::Effects::onOff, "", 0, nullptr},
    {3, "FuzzMix", 0, 1.0f, "Fuzz Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "Drive", 0, 0.5f, "Drive", &fuzzWahDriveType, "", 0, nullptr},
    {5, "Tone", 0, 0.5f, "Tone", &fuzzWahToneType, "", 0, nullptr},
    {6, "Output", 0, 1.0f, "Output", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {7, "Wah", 0, 1.0f, "Wah", &zpTypes::Effects::onOff, "", 0, nullptr},
    {8, "WahMix", 0, 1.0f, "Wah Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {9, "Pedal", 0, 0.5f, "Pedal", &zpTypes::Effects::percent, "", 0, nullptr},
    {10, "MinFreq", 0, 0.49f, "Min Freq", &fuzzWahFreqType, "", 0, nullptr},
    {11, "MaxFreq", 0, 0.85f, "Max Freq", &fuzzWahFreqType, "", 0, nullptr},
    {12, "MinReso", 0, 0.55f, "Min Reso", &zpTypes::Effects::percent, "", 0, nullptr},
    {13, "MaxReso", 0, 0.33f, "Max Reso", &zpTypes::Effects::percent, "", 0, nullptr},
    {14, "FilterMode", 0, 0.5f, "Filter Mode", &fuzzWahFilterType, "", 0, nullptr},
    {15, "ModMode", 0, 0.0f, "Mod Mode", &fuzzWahModType, "", 0, nullptr},
    {16, "ModRate", 0, 0.75f, "Rate", &zpTypes::Effects::flangerSyncedRate, "", 0, nullptr},
    {17, "ModDepth", 0, 0.5f, "Depth", &zpTypes::Effects::biPercent, "", 0, nullptr},
};

// Indexed by the Rate value rounded to 16 steps; applyRate and process use each entry as LFO
// cycles per quarter note.
const float kFuzzWahNoteRates[16] = {0.125f, 0.1667f, 0.2f,   0.25f,   0.3333f, 0.375f, 0.5f, 0.6667f,
                                     0.75f,  1.0f,    1.3333f, 1.5f, 2.0f,    2.6667f, 3.0f, 4.0f};
// Band-pass gains at eleven evenly spaced points of the normalised frequency range, plus one more
// entry so j + 1 stays in range when j is 10.
const float kFuzzWahBandGain[12] = {0.34f, 0.3f, 0.29f, 0.25f, 0.25f, 0.34f, 0.53f, 0.94f, 1.14f, 1.32f, 1.32f, 1.32f};

float fuzzWahFrequencyCoefficient(float f, float fs) {
    const float F = f / fs;
    return F * (6.283f - 18.849f * F * F);
}

} // namespace

FuzzWah::FuzzWah(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kFuzzWahTable, 18, 18);
}

// Rate is a follower speed in envelope mode and a note rate otherwise; both sets are computed
// here, so a mode switch needs only this call. E.g. v = 0: envAmount 1, decay exp(−e^2.5/fs) ≈
// exp(−12.2/fs). phaseIncrement, applied once per 32 samples, advances the phase by 2·l per
// quarter note, one 0..2 cycle every 1/l quarter notes.
void FuzzWah::applyRate() {
    const float v = unitValue(getParameter(16));
    const float fs = sampleRate;
    envAmount_.store(1.0f - v, std::memory_order_relaxed);
    envDecay_.store(std::exp(-std::exp(3.0f * v * v + 2.5f) / fs), std::memory_order_relaxed);
    const bool env = envelopeMode_.load(std::memory_order_relaxed);
    // Applied once per wahUpdate: 1280/fs in LFO mode (about 0.027 at 48 kHz), from 80/fs to
    // 1280/fs in envelope mode.
    smoothingFactor_.store((env ? 30.0f * v + 2.0f : 32.0f) * 40.0f / fs, std::memory_order_relaxed);
    // v = 0.5 rounds to index 8.
    const float l = kFuzzWahNoteRates[std::min(static_cast<int>(15.0f * v + 0.5f), 15)];
    noteRate_.store(l, std::memory_order_relaxed);
    phaseIncrement_.store(static_cast<float>(tempo().quarterNotesPerSample(fs) * 64.0 * l), std::memory_order_relaxed);
}

void FuzzWah::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    const float fs = sampleRate;
    switch (index) {
        case 0:
            mixTarget_.store(v, std::memory_order_relaxed);
            break;
        case 1:
            fuzzFirst_.store(choiceIndex(v, 2) == 0, std::memory_order_relaxed);
            break;
        case 2:
            fuzzOn_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 3:
            fuzzMixValue_.store(v, std::memory_order_relaxed);
            break;
        case 4: {
            // Drive is squared, then exp(4.6d) − 1.5: −0.5 at v = 0, about 98 at v = 1. Bias stays
            // −0.125 until d passes 0.5 (v ≈ 0.71), then rises linearly to 0 at d = 1; both
            // branches give −0.125 at d = 0.5.
            const float d = v * v;
            driveTarget_.store(std::exp(4.6f * d) - 1.5f, std::memory_order_relaxed);
            bias_.store(d > 0.5f ? 0.25f * d - 0.25f : -0.125f, std::memory_order_relaxed);
            break;
        }
        case 5:
            toneTarget_.store(onePoleCoefficient(fuzzWahToneType.toPlain(v), fs), std::memory_order_relaxed);
            break;
        case 6:
            outputTarget_.store(v * v, std::memory_order_relaxed);
            break;
        case 7:
            wahOn_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 8:
            wahMixValue_.store(v, std::memory_order_relaxed);
            break;
        case 9:
            pedal_.store(v, std::memory_order_relaxed);
            break;
        case 10:
        case 11: {
            // Both ends are recomputed whichever one changed. The wah sits at cMin·exp(P·span), so
            // span = log(cMax/cMin) gives cMin at P 0 and cMax at P 1; a non-positive coefficient
            // leaves span 0 and keeps log away from it.
            const float cMin = fuzzWahFrequencyCoefficient(fuzzWahFreqType.toPlain(unitValue(getParameter(10))), fs);
            const float cMax = fuzzWahFrequencyCoefficient(fuzzWahFreqType.toPlain(unitValue(getParameter(11))), fs);
            cMin_.store(cMin, std::memory_order_relaxed);
            span_.store(cMin > 0.0f && cMax > 0.0f ? std::log(cMax / cMin) : 0.0f, std::memory_order_relaxed);
            break;
        }
        case 12:
        case 13:
            (index == 12 ? dampMin_ : dampMax_).store(0.95f * (1.0f - v) * (1.0f - v) * (1.0f - v) + 0.05f,
                                                      std::memory_order_relaxed);
            break;
        case 14: {
            // Lowpass takes factor 0.5 with slow smoothing, Bandpass 0.178 (below the 0.2 test in
            // wahUpdate that selects the gain table), Highpass 0.5 with the high-pass flag.
            const int mode = choiceIndex(v, 3);
            outputFactor_.store(mode == 1 ? 0.178f : 0.5f, std::memory_order_relaxed);
            highPass_.store(mode == 2, std::memory_order_relaxed);
            outputSmoothing_.store((mode == 0 ? 100.0f : 2000.0f) / fs, std::memory_order_relaxed);
            break;
        }
        case 15:
            // Rate is re-applied so its value switches between its LFO and envelope meanings.
            envelopeMode_.store(choiceIndex(v, 2) != 0, std::memory_order_relaxed);
            setParameter(16, getParameter(16));
            break;
        case 16:
            applyRate();
            break;
        case 17:
            // Signed square around the centre: v = 1 gives 1.5, v = 0.75 gives 0.375, v = 0 gives
            // −1.5.
            depth_.store(6.0f * (v - 0.5f) * std::fabs(v - 0.5f), std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

bool FuzzWah::setData(int32_t id, const void* data, int32_t size) {
    // Writes parameter 15 straight into values_ and tells the observer, bypassing setParameter,
    // then sets envelope mode and re-applies Rate as case 15 would; with 15 or fewer parameters
    // only the mode is set.
    if (id == rux::fourCC("PTCC")) {
        // Switches this instance only.
        if (totalCount_ > 15) {
            values_[15].store(1.0f, std::memory_order_relaxed);
            if (zpObserver* observer = getObserver()) observer->notify(this, NotifyParameterChanged, 15, 1.0f, nullptr, 0);
        }
        envelopeMode_.store(true, std::memory_order_relaxed);
        setParameter(16, getParameter(16));
        return true;
    }
    return EffectModule::setData(id, data, size);
}

const ParameterInfo* FuzzWah::getParameterInfo(int32_t index) {
    // Rate's row type follows the mode, so its info reads as a percent in envelope mode and as a
    // synced rate otherwise.
    if (index == 16)
        setRowType(16, envelopeMode_.load(std::memory_order_relaxed)
                           ? static_cast<const zpParameterType*>(&zpTypes::Effects::percent)
                           : &zpTypes::Effects::flangerSyncedRate);
    return EffectModule::getParameterInfo(index);
}

void FuzzWah::transportChanged(uint32_t transportFlags, double value) {
    // Tempo is refreshed before applyRate so the phase increment uses the new tempo; the observer
    // is told Rate may read differently now.
    EffectModule::transportChanged(transportFlags, value);
    updateTempo();
    if (zpObserver* observer = getObserver())
        observer->notify(this, NotifyParameterChanged, 16, getParameter(16), nullptr, 0);
    applyRate();
}

// Puts the wah at the pedal position with smoothing bypassed: frequency and damping jump straight
// to their targets and no damping ramp is left.
void FuzzWah::restWah() {
    const float P = unitValue(pedal_.load(std::memory_order_relaxed));
    frequency_ = frequency1_ = cMin_.load(std::memory_order_relaxed) * std::exp(P * span_.load(std::memory_order_relaxed));
    const float dMin = dampMin_.load(std::memory_order_relaxed);
    damping_ = dampingSmoothed_ = dMin + (dampMax_.load(std::memory_order_relaxed) - dMin) * P;
    dampingStep_ = 0.0f;
}

// Only called while the wah is on, so a fading wah keeps the filter mode it last played in.
void FuzzWah::takeWahMode() {
    wahFactor_ = outputFactor_.load(std::memory_order_relaxed);
    wahHighPass_ = highPass_.load(std::memory_order_relaxed);
    wahSmoothing_ = outputSmoothing_.load(std::memory_order_relaxed);
}

bool FuzzWah::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    gainFactor_ = 40.0f * inverseSampleRate;
    // Replaying before the ramps are seeded lets every ramp start at its target, and a section
    // switched off starts with mix 0.
    replayParameters();
    mix_ = {mixTarget_.load(std::memory_order_relaxed), 0.0f};
    drive_ = {driveTarget_.load(std::memory_order_relaxed), 0.0f};
    tone_ = {toneTarget_.load(std::memory_order_relaxed), 0.0f};
    output_ = {outputTarget_.load(std::memory_order_relaxed), 0.0f};
    fuzzActive_ = fuzzOn_.load(std::memory_order_relaxed);
    fuzzMix_ = {fuzzActive_ ? fuzzMixValue_.load(std::memory_order_relaxed) : 0.0f, 0.0f};
    wahActive_ = wahOn_.load(std::memory_order_relaxed);
    wahMix_ = {wahActive_ ? wahMixValue_.load(std::memory_order_relaxed) : 0.0f, 0.0f};
    restWah();
    takeWahMode();
    peak_ = e1_ = e2_ = heldEnv_ = slowEnv_ = 0.0f;
    clipper_ = AntialiasedClipper{};
    // Threshold 0.375 is where the cubic in fuzz has zero slope and gives 0.25.
    clipper_.threshold = 0.375f;
    emphasis_ = level_ = toneBand_ = toneLow_ = dc_ = 0.0f;
    coeff1250_ = 1250.0f * inverseSampleRate;
    coeff315_ = 315.0f * inverseSampleRate;
    // Clamped to 1 for sample rates below 14 kHz.
    coeff14000_ = std::min(14000.0f * inverseSampleRate, 1.0f);
    for (WahChannel& w : wah_) w = WahChannel{};
    counter_ = 0;
    phase_ = 0.0f;
    gain_ = gainStep_ = 0.0f;
    return true;
}

// The part above a 1250 Hz one-pole is boosted by drive, the signal is divided by its 315 Hz level
// follower whenever that exceeds 1, clipped around the bias (removed again after), low-passed by a
// two-state tone filter, bent by t − 2.37037t³ and DC-removed before the output gain. With t =
// 0.375, t³ ≈ 0.0527 and z ≈ 0.25, the cubic's peak.
float FuzzWah::fuzz(float s) {
    emphasis_ += (s - emphasis_) * coeff1250_;
    float x = s + (s - emphasis_) * drive_.current;
    level_ += (std::fabs(x) - level_) * coeff315_;
    if (level_ > 1.0f) x /= level_;
    const float bias = bias_.load(std::memory_order_relaxed);
    const float y = clipper_.process(x + bias) - bias;
    const float tone = tone_.current;
    toneBand_ += tone * (y - toneBand_ - toneLow_);
    toneLow_ += tone * toneBand_;
    float z = toneLow_ - 2.37037f * toneLow_ * toneLow_ * toneLow_;
    dc_ += (z - dc_) * coeff315_;
    return (z - dc_) * output_.current;
}

void FuzzWah::wahUpdate(bool fading) {
    // A wah switched off fades out where it was: the rows it has now are
    // those of a setting that does not play it, and moving to them would
    // sweep its resonance across the input as it fades.
    if (fading) {
        dampingStep_ = gainStep_ = 0.0f;
        peak_ = 1e-6f;
        return;
    }
    // LFO mode: phase runs 0..2, t folds it into a triangle and K = (6 − 4t)t² − 1 turns it into a
    // smooth sweep: −1 at t 0, 0 at t 0.5, 1 at t 1.
    float K;
    if (!envelopeMode_.load(std::memory_order_relaxed)) {
        phase_ += phaseIncrement_.load(std::memory_order_relaxed);
        if (phase_ > 2.0f) phase_ -= 2.0f;
        // A NaN or out-of-range phase restarts at 0.
        if (!(phase_ >= 0.0f && phase_ <= 2.0f)) phase_ = 0.0f;
        const float t = phase_ <= 1.0f ? phase_ : 2.0f - phase_;
        K = (6.0f - 4.0f * t) * t * t - 1.0f;
    } else {
        // Envelope mode: ten times peak_ replaces the held value when larger, otherwise the held
        // value decays, once more when peak_ is under 0.001. slowEnv_ drops to e at once and rises
        // toward it by decay; with a steady e, K settles at e·(1 − envAmount).
        const float decay = envDecay_.load(std::memory_order_relaxed);
        float e = heldEnv_;
        if (peak_ < 0.001f) e *= decay;
        const float candidate = 10.0f * peak_;
        e = candidate > e ? candidate : e * decay;
        heldEnv_ = e;
        slowEnv_ = e < slowEnv_ ? e : e + (slowEnv_ - e) * decay;
        K = e - envAmount_.load(std::memory_order_relaxed) * slowEnv_;
    }
    // unitValue also takes a position made NaN by a runaway state to 0.
    const float P = unitValue(K * depth_.load(std::memory_order_relaxed) + pedal_.load(std::memory_order_relaxed));
    // Damping and frequency targets are smoothed once per update; damping then ramps linearly over
    // the next 32 samples, while frequency passes two smoothers and steps at each update.
    const float sf = smoothingFactor_.load(std::memory_order_relaxed);
    const float dMin = dampMin_.load(std::memory_order_relaxed);
    dampingSmoothed_ += (dMin + (dampMax_.load(std::memory_order_relaxed) - dMin) * P - dampingSmoothed_) * sf;
    dampingStep_ = (dampingSmoothed_ - damping_) / 32.0f;
    frequency1_ += (cMin_.load(std::memory_order_relaxed) * std::exp(P * span_.load(std::memory_order_relaxed)) - frequency1_) * sf;
    frequency_ += (frequency1_ - frequency_) * sf;
    float gainTarget = 1e-8f;
    // Band-pass mode: difference_ is 2f², and the gain is interpolated from the table at the
    // position's normalised frequency. E.g. min 0.49, max 0.85, P 0.5: at 6.7, j 6, gain 0.53 +
    // 0.41·0.7 ≈ 0.817.
    if (wahFactor_ < 0.2f) {
        difference_ = 2.0f * frequency_ * frequency_;
        const float lo = unitValue(getParameter(10));
        const float hi = unitValue(getParameter(11));
        const float at = 10.0f * unitValue(lo + (hi - lo) * P);
        const int j = std::min(static_cast<int>(at), 10);
        gainTarget = kFuzzWahBandGain[j] + (kFuzzWahBandGain[j + 1] - kFuzzWahBandGain[j]) * (at - static_cast<float>(j));
    } else {
        // Other modes use no band gain; high-pass adds half the input difference.
        difference_ = wahHighPass_ ? 0.5f : 0.0f;
    }
    // Each sample adds gainFactor_ of the gap seen at this update, so 32 samples cover
    // 32·gainFactor_ of it.
    gainStep_ = (gainTarget - gain_) * gainFactor_;
    // peak_ restarts so the next update sees only the next 32 samples.
    peak_ = 1e-6f;
}

int32_t FuzzWah::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    updateTempo();
    // While gated silent the switches are taken as they stand and switched-off sections are
    // cleared at once, as processPiece does after a fade.
    if (silenceGate(args.flags, args.numFrames)) {
        const bool fuzzOn = fuzzOn_.load(std::memory_order_relaxed);
        const bool wahOn = wahOn_.load(std::memory_order_relaxed);
        fuzzActive_ = fuzzOn;
        wahActive_ = wahOn;
        if (!fuzzOn) {
            drive_ = {driveTarget_.load(std::memory_order_relaxed), 0.0f};
            emphasis_ = level_ = toneBand_ = toneLow_ = dc_ = 0.0f;
            fuzzMix_ = {};
            clipper_.previous = 0.0f;
        }
        if (!wahOn) {
            for (WahChannel& w : wah_) w = WahChannel{};
            e1_ = e2_ = peak_ = heldEnv_ = slowEnv_ = 0.0f;
            wahMix_ = {};
            gainStep_ = 0.0f;
            restWah();
        }
        return 0;
    }
    // The LFO phase is realigned to the song position each block: u is the position within one
    // period of 1/l quarter notes, so 2u·l spans 0..2 before the offsets, and a phase above 2 is
    // wrapped by the next wahUpdate. A non-finite position counts as 0.
    if (streamInfo_) {
        const float l = noteRate_.load(std::memory_order_relaxed);
        const double period = 1.0 / l;
        double q = streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset();
        if (!std::isfinite(q)) q = 0.0;
        const double u = q - std::floor(q / period) * period;
        phase_ = static_cast<float>((2.0 * u + 0.05) * l + 0.6);
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    processPiece(in, out, args.offset, args.numFrames);
    return 0;
}

void FuzzWah::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const bool fuzzOn = fuzzOn_.load(std::memory_order_relaxed);
    const bool wahOn = wahOn_.load(std::memory_order_relaxed);
    const bool fuzzFirst = fuzzFirst_.load(std::memory_order_relaxed);
    if (wahOn) takeWahMode();
    const bool highPass = wahHighPass_;
    const float outputFactor = wahFactor_;
    const float outputSmoothing = wahSmoothing_;
    mix_.begin(mixTarget_.load(std::memory_order_relaxed), smoothingStep);
    output_.begin(outputTarget_.load(std::memory_order_relaxed), smoothingStep);
    // Fixed for the block: a fuzz switched off still runs while its mix ramps to 0, and
    // fuzzActive_ drops once the mix is under 1e-6.
    const bool fuzzRuns = fuzzOn || fuzzActive_;
    if (fuzzRuns) {
        drive_.begin(driveTarget_.load(std::memory_order_relaxed), smoothingStep);
        tone_.begin(toneTarget_.load(std::memory_order_relaxed), smoothingStep);
        fuzzMix_.begin(fuzzOn ? fuzzMixValue_.load(std::memory_order_relaxed) : 0.0f, smoothingStep);
    }
    fuzzActive_ = fuzzOn || fuzzMix_.current > 1e-6f;
    // A wah switched on starts at rest where its own rows put it, as when
    // prepared: while off it rested at the settings of its time, and from
    // there (a resonance and frequency a whole setting away) it would sweep
    // a resonant peak over the input.
    if (wahOn && !wahActive_) restWah();
    // The wah mix ramps only while the wah is on or still fading.
    if (wahOn || wahActive_) wahMix_.begin(wahOn ? wahMixValue_.load(std::memory_order_relaxed) : 0.0f, smoothingStep);
    wahActive_ = wahOn || wahMix_.current > 1e-6f;

    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        mix_.current += mix_.step;
        output_.current += output_.step;
        if (fuzzRuns) {
            drive_.current += drive_.step;
            tone_.current += tone_.step;
            fuzzMix_.current += fuzzMix_.step;
        }
        wahMix_.current += wahMix_.step;
        const float inL = in[0] ? in[0][i] : 0.0f;
        const float inR = in[1] ? in[1][i] : 0.0f;
        float L = inL;
        float R = inR;
        const float S = L + R;
        // A two-integrator filter on the sum at the 14 kHz coefficient; its high output h feeds
        // peak_ for the envelope follower, signed, so only positive excursions raise it.
        const float h = S - e2_ - e1_ + 1e-8f;
        peak_ = std::max(peak_, h);
        e1_ += coeff14000_ * h;
        e2_ += coeff14000_ * e1_;
        if (fuzzActive_ && fuzzFirst) {
            const float z = fuzz(S);
            L += (z - L) * fuzzMix_.current;
            R += (z - R) * fuzzMix_.current;
        }
        if (wahActive_) {
            // Runs every 32 samples; since counter_ starts at 0 after a reset, the first update
            // comes on the first sample.
            if (counter_-- <= 0) {
                counter_ = 31;
                wahUpdate(!wahOn);
            }
            damping_ += dampingStep_;
            gain_ += gainStep_;
            float* x[2] = {&L, &R};
            for (int c = 0; c < 2; ++c) {
                WahChannel& w = wah_[c];
                const float v = *x[c];
                // Per-channel state-variable filter with the previous input added to its high
                // part; smooth follows low at the mode's rate. The output sums band times the
                // table gain, the input difference times difference_, and hp or low − smooth times
                // the mode factor.
                const float hp = v + w.previous - w.low - damping_ * w.band;
                w.band += frequency_ * hp;
                w.low += frequency_ * w.band + 1e-8f;
                w.smooth += (w.low - w.smooth) * outputSmoothing;
                const float y = gain_ * w.band + (w.previous - v) * difference_ +
                                outputFactor * (highPass ? hp : w.low - w.smooth);
                w.previous = v;
                *x[c] = v + (y - v) * wahMix_.current;
            }
        }
        if (fuzzActive_ && !fuzzFirst) {
            // In Wah>Fuzz order the fuzz takes the sum of the wah's outputs.
            const float z = fuzz(L + R);
            L += (z - L) * fuzzMix_.current;
            R += (z - R) * fuzzMix_.current;
        }
        // Mix blends from the untouched input, so it spans both sections.
        if (out[0]) out[0][i] = inL + (L - inL) * mix_.current;
        if (out[1]) out[1][i] = inR + (R - inR) * mix_.current;
    }
    // Near-zero fuzz states snap to zero; an inactive fuzz is cleared with its drive set to
    // target, so turning it on again starts clean.
    if (fuzzActive_) {
        if (std::fabs(level_) < 1e-8f) level_ = 0.0f;
        if (std::fabs(emphasis_) < 1e-8f) emphasis_ = 0.0f;
        if (std::fabs(dc_) < 1e-8f) dc_ = 0.0f;
        if (std::fabs(toneBand_) + std::fabs(toneLow_) < 1e-8f) toneBand_ = toneLow_ = 0.0f;
    } else {
        drive_ = {driveTarget_.load(std::memory_order_relaxed), 0.0f};
        emphasis_ = level_ = toneBand_ = toneLow_ = dc_ = 0.0f;
        fuzzMix_ = {};
        clipper_.previous = 0.0f;
    }
    // A wah that has finished fading is cleared and put at rest.
    if (!wahActive_) {
        for (WahChannel& w : wah_) w = WahChannel{};
        e1_ = e2_ = peak_ = heldEnv_ = slowEnv_ = 0.0f;
        wahMix_ = {};
        gainStep_ = 0.0f;
        restWah();
    }
}

zpDSP* createFuzzWah(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<FuzzWah>(parent, streamInfo);
}

} // namespace Rux::Vy
