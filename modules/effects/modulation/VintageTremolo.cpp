/*
 * Turns the six tremolo parameters into atomics in setParameter and applyRate, and applies a
 * per-sample, per-channel gain on the audio thread. process skips silent blocks and hands each
 * piece of a block to processPiece, which advances the shared phase_ and carries the two gains in
 * gain_ from piece to piece. In square mode each gain glides toward 1 or a depth floor depending
 * on where the phase sits in the cycle; otherwise it follows a cubic wave scaled by a smoothed
 * amplitude.
 */
#include "modules/effects/modulation/VintageTremolo.h"

#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Free rate spans 0.25 to 13 Hz; while Sync is on, setParameter swaps this row's type for the
// synced rate type.
const zpParameterTypeExp kTremoloRate("%.2f", "Hz", 0.25f, 13.0f);
const zpParameterTypeString kTremoloShape("Sine|Square");
const zpParameterTypeString kTremoloMode("Trem|Pan");

const ParameterInfo kVintageTremoloTable[] = {
    {0, "Depth", 0, 0.75f, "Depth", &zpTypes::Effects::percent, "", 0, nullptr},
    {1, "Sync", 0, 0.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {2, "Rate", 0, 0.78f, "Rate", &kTremoloRate, "", 0, nullptr},
    {3, "Shape", 0, 1.0f, "Shape", &kTremoloShape, "", 0, nullptr},
    {4, "SyncPhase", 0, 0.5f, "Sync Phase", &zpTypes::Effects::phase, "", 0, nullptr},
    {5, "Mode", 0, 0.0f, "Mode", &kTremoloMode, "", 0, nullptr},
};

} // namespace

VintageTremolo::VintageTremolo(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kVintageTremoloTable, 6, 6);
}

// Derives the per-sample phase increment and the square-wave edge coefficients from the stored
// rate, sync and mode parameters, so it must run again whenever any of them or the transport
// changes.
void VintageTremolo::applyRate() {
    const float r = unitValue(getParameter(2));
    const float v = kSyncCyclesPerBeat[syncRateIndex(r)];
    cyclesPerBeat_.store(v, std::memory_order_relaxed);
    // Free: 0.25 e^(3.95124364 r) cycles per second over the sample rate, so r = 0 gives 0.25 Hz
    // and r = 1 about 13 Hz, the ends of kTremoloRate. Synced: the table's cycles per beat times
    // quarterNotesPerSample.
    const double increment = sync_.load(std::memory_order_relaxed)
                                 ? quarterNotesPerSample() * v
                                 : 0.25 * std::exp(3.95124364 * r) / static_cast<double>(sampleRate);
    increment_.store(increment, std::memory_order_relaxed);
    // Trem keeps fixed square edges, Pan makes them faster with the rate. Each is a one-pole
    // coefficient 1 - e^(-k / rate); at 48 kHz and k = 60.3 that is about 0.00126 per sample.
    if (choiceIndex(getParameter(5), 1) == 0) {
        rise_.store(1.0f - std::exp(-60.3f / sampleRate), std::memory_order_relaxed);
        threshold_.store(0.58f, std::memory_order_relaxed);
        fall_.store(1.0f - std::exp(-16.4f / sampleRate), std::memory_order_relaxed);
    } else {
        rise_.store(1.0f - std::exp(-std::exp(1.6f * r + 3.6f) / sampleRate), std::memory_order_relaxed);
        // The threshold is the fraction of each cycle in which the square gain rises toward 1:
        // 0.57 at r = 0, 0.72 at r = 1.
        threshold_.store(0.15f * r * r + 0.57f, std::memory_order_relaxed);
        fall_.store(1.0f - std::exp(-std::exp(2.0f * r + 2.8f) / sampleRate), std::memory_order_relaxed);
    }
}

void VintageTremolo::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
            depth_.store(v, std::memory_order_relaxed);
            amplitude_.setTarget(1.3f * v);
            break;
        case 1: {
            const bool sync = choiceIndex(v, 1) != 0;
            sync_.store(sync, std::memory_order_relaxed);
            // Re-setting the rate makes applyRate read the stored normalised rate under the new
            // row type and recompute the increment.
            setRowType(2, sync ? static_cast<const zpParameterType*>(&zpTypes::Effects::flangerSyncedRate)
                               : &kTremoloRate);
            setParameter(2, getParameter(2));
            break;
        }
        case 2:
            applyRate();
            break;
        case 3:
            square_.store(choiceIndex(v, 1) != 0, std::memory_order_relaxed);
            break;
        case 4:
            // Maps the knob so 0 gives 0.5, 0.25 gives 0.25, 0.5 gives 1.0, 0.75 gives 0.75 and 1
            // gives 0.5; processPiece adds it to the song-derived phase.
            syncPhase_.store(v >= 0.5f ? 1.5f - v : 0.5f - v, std::memory_order_relaxed);
            break;
        case 5:
            // Pan puts the right channel half a cycle behind; the rate is re-applied because the
            // square edges depend on the mode.
            rightOffset_.store(choiceIndex(v, 1) != 0 ? 0.5f : 0.0f, std::memory_order_relaxed);
            setParameter(2, getParameter(2));
            break;
        default:
            break;
    }
}

void VintageTremolo::transportChanged(uint32_t, double) { applyRate(); }

bool VintageTremolo::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    replayParameters();
    gain_[0] = gain_[1] = 1.0f;
    // Phase 1.0 wraps on the first sample to exactly one increment, and both gains start from
    // unity.
    phase_ = 1.0;
    amplitude_.snap();
    return true;
}

int32_t VintageTremolo::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    // While the gate holds, a free LFO still advances by the skipped frames (512 frames at 0.0001
    // per frame move it 0.0512 of a cycle); a synced one is recomputed from the song anyway.
    if (silenceGate(args.flags, args.numFrames)) {
        if (!sync_.load(std::memory_order_relaxed))
            phase_ = std::fmod(phase_ + args.numFrames * increment_.load(std::memory_order_relaxed), 1.0);
        gain_[0] = gain_[1] = 1.0f;
        return 0;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

void VintageTremolo::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const double increment = increment_.load(std::memory_order_relaxed);
    if (sync_.load(std::memory_order_relaxed)) {
        // The song position decides the phase at every block start.
        double p = std::fmod(gridPosition() * cyclesPerBeat_.load(std::memory_order_relaxed) +
                                 syncPhase_.load(std::memory_order_relaxed),
                             1.0);
        if (p < 0.0) p += 1.0;
        phase_ = p;
    }
    const float rightOffset = rightOffset_.load(std::memory_order_relaxed);
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    double phase = phase_;
    float gL = gain_[0];
    float gR = gain_[1];
    const int32_t end = offset + frames;
    if (square_.load(std::memory_order_relaxed)) {
        const float depth = depth_.load(std::memory_order_relaxed);
        // Output uses the squared gain, so depth 0.75 gives a floor of 0.4375 and an output floor
        // of about 0.19; the 1e-8 keeps full depth just above zero.
        const float low = std::max(1.0f - depth * depth, 1e-8f);
        const float rise = rise_.load(std::memory_order_relaxed);
        const float fall = fall_.load(std::memory_order_relaxed);
        const float threshold = threshold_.load(std::memory_order_relaxed);
        amplitude_.snap();
        for (int32_t i = offset; i < end; ++i) {
            phase += increment;
            if (phase > 1.0) phase -= 1.0;
            double right = phase + rightOffset;
            if (right > 1.0) right -= 1.0;
            // One-pole glide toward 1 before the threshold and toward the floor after it; the
            // right channel uses the offset phase.
            gL += phase < threshold ? (1.0f - gL) * rise : (low - gL) * fall;
            gR += right < threshold ? (1.0f - gR) * rise : (low - gR) * fall;
            const float l = inL ? inL[i] : 0.0f;
            const float r = inR ? inR[i] : 0.0f;
            if (outL) outL[i] = l * gL * gL;
            if (outR) outR[i] = r * gR * gR;
        }
    } else {
        amplitude_.beginBlock(smoothingStep);
        float amplitude = amplitude_.current;
        const float step = amplitude_.increment;
        for (int32_t i = offset; i < end; ++i) {
            phase += increment;
            if (phase > 1.0) phase -= 1.0;
            double right = phase + rightOffset;
            if (right > 1.0) right -= 1.0;
            const float tL = static_cast<float>(2.0 * phase - 1.0);
            const float tR = static_cast<float>(2.0 * right - 1.0);
            // t - t^3 stays within ±0.3849 on -1..1, so the bracket spans 0..0.7698; depth 1
            // (amplitude 1.3) dips the target to about 0, depth 0.5 (amplitude 0.65) to about 0.5.
            // The gain follows its target by 0.003 per sample.
            gL += (1.0f - (tL - tL * tL * tL + 0.3849f) * amplitude - gL) * 0.003f;
            gR += (1.0f - (tR - tR * tR * tR + 0.3849f) * amplitude - gR) * 0.003f;
            const float l = inL ? inL[i] : 0.0f;
            const float r = inR ? inR[i] : 0.0f;
            if (outL) outL[i] = l * gL;
            if (outR) outR[i] = r * gR;
            amplitude += step;
        }
        amplitude_.current = amplitude;
    }
    phase_ = phase;
    gain_[0] = gL;
    gain_[1] = gR;
}

zpDSP* createVintageTremolo(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<VintageTremolo>(parent, streamInfo);
}

} // namespace Rux::Vy
