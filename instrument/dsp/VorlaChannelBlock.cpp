#include "instrument/dsp/VorlaChannelBlock.h"

#include "engine/HeldNotes.h"
#include "framework/zpParameterType.h"
#include "instrument/dsp/VorlaNoise.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

namespace {

// The frequency value types of the curve groups (same settings as the rows').
const zpParameterTypeExp& sweepHzType() {
    static const zpParameterTypeExp type(nullptr, "Hz", 25.0f, 10000.0f);
    return type;
}
const zpParameterTypeExp& filterHzType() {
    static const zpParameterTypeExp type(nullptr, "Hz", 15.0f, 20000.0f);
    return type;
}
const zpParameterTypeExp& rateHzType() {
    static const zpParameterTypeExp type(nullptr, "Hz", 0.1f, 30.0f);
    return type;
}

bool isMultiMode(int32_t mode) {
    return mode == VorlaOscillator::SawMulti || mode == VorlaOscillator::SquareMulti;
}

double noteFrequency(double semitonesFromA440) { return 440.0 * std::pow(2.0, semitonesFromA440 / 12.0); }

constexpr int32_t kChordIntervals[4][3] = {
    {0, 4, 7},    // Major
    {0, 3, 7},    // Minor
    {0, 7, 12},   // No Third
    {0, 12, 24},  // Octaves
};

}  // namespace

const zpParameterType& VorlaChannelBlock::sweepFrequencyType() { return sweepHzType(); }
const zpParameterType& VorlaChannelBlock::filterFrequencyType() { return filterHzType(); }
const zpParameterType& VorlaChannelBlock::lfoRateType() { return rateHzType(); }

VorlaChannelBlock::VorlaChannelBlock(int32_t channelIndex)
    : channel(channelIndex), random(static_cast<uint32_t>(channelIndex + 1)) {
    // Build the value types before any audio thread needs them.
    sweepHzType();
    filterHzType();
    rateHzType();

    for (VorlaOscillator& o : oscillators) {
        o.frequency = 0.1;
        o.shape = 0.0;
        o.mode = VorlaOscillator::SawSync;
        o.modeInEffect = -1;
        o.random = &random;
    }
    for (VorlaFilter* f : {&mainFilter, &brightnessFilter}) {
        f->mode = VorlaFilter::LP4;
        f->cutoff = 1.0;
        f->resonance = 0.0;
        f->reset(sampleRate);
    }
    distortion.mode = VorlaDistortion::Overdrive;
    distortion.drive = 0.5f;
    distortion.reset(static_cast<float>(sampleRate));
    for (VorlaLfo* l : {&lfoA, &lfoB}) {
        l->increment = 0.0001;
        l->width = 0.1;
        l->shape = VorlaLfo::Sine;
        l->phase = -1.0;
    }
    for (VorlaCurveRecord& c : curves) {
        c.position = &position;
        c.lfoA = &lfoOutput[0];
        c.lfoB = &lfoOutput[1];
        c.memo = &curveMemo;
    }
}

void VorlaChannelBlock::prepare(double rate) {
    if (rate > 0.0 && rate != sampleRate) {
        mainFilter.reset(rate);
        distortion.reset(static_cast<float>(rate));
        brightnessFilter.reset(rate);
        sampleRate = rate;
    }
    position = 0.0;
    lfoOutput[0] = lfoOutput[1] = 0.0;
    lfoA.resetPhase();
    lfoB.resetPhase();
    for (VorlaOscillator& o : oscillators) o.prepare();
}

void VorlaChannelBlock::restartCoefficients() {
    for (VorlaOscillator& o : oscillators) o.countdown = 0;
    mainFilter.countdown = 0;
}

void VorlaChannelBlock::updatePitch(const PitchSettings& s) {
    const int32_t pc = s.pitchClass;
    const int32_t o = pc < s.switchNote ? 12 : 0;
    const double rate = s.sampleRate > 0.0 ? s.sampleRate : 44100.0;
    for (ChordNote& n : chordNotes) n.gain = 0.0;

    if (s.sweepNotes) {
        curves[SweepFreqCurve].begin = noteFrequency(s.sweepBeginNote + pc + o - 57);
        curves[SweepFreqCurve].close = noteFrequency(s.sweepCloseNote + pc + o - 57);
    }

    if (s.chordMode == kChordModeAsHeld) {
        const int32_t held = s.heldNotes ? std::min<int32_t>(s.heldNotes->count, kNumChordNotes) : 0;
        for (int32_t i = 0; i < held; ++i) {
            const int32_t h = s.heldNotes->keys[i];
            chordNotes[i].gain = 1.0;
            chordNotes[i].fixedFrequency = noteFrequency(h + s.chordTranspose + o + pc + 3) / rate;
        }
        return;
    }
    if (s.chordMode < 0 || s.chordMode > 3) return;
    for (int32_t i = 0; i < kNumChordNotes; ++i) {
        const int32_t c = kChordIntervals[s.chordMode][i] + s.chordTranspose + o;
        ChordNote& n = chordNotes[i];
        if (pc + c < -47 || pc + c > 59) {
            n.fixedFrequency = 523.2511306011972 / rate;
            n.ratio = 1.0;
            continue;
        }
        n.gain = 1.0;
        n.fixedFrequency = noteFrequency(pc + c + 3) / rate;
        n.ratio = n.fixedFrequency * rate * 0.0014317284657896286;
    }
}

void VorlaChannelBlock::evaluateCurves(VorlaCurveValues& values) {
    double* v = values.value;
    v[NoiseGainCurve] = curves[NoiseGainCurve].gain();
    v[SweepFreqCurve] = curves[SweepFreqCurve].frequency(sweepHzType(), sampleRate);
    v[SweepOscShapeCurve] = curves[SweepOscShapeCurve].linear();
    v[SweepGainCurve] = curves[SweepGainCurve].gain();
    v[MasterGainCurve] = curves[MasterGainCurve].gain();
    v[ChordGainCurve] = curves[ChordGainCurve].gain();
    v[FilterFreqCurve] = curves[FilterFreqCurve].frequency(filterHzType(), sampleRate);
    v[FilterResoCurve] = curves[FilterResoCurve].linear();
    v[ChordOscShapeCurve] = curves[ChordOscShapeCurve].linear();
    v[ChordFilterFreqCurve] = curves[ChordFilterFreqCurve].frequency(filterHzType(), sampleRate);
    v[NoiseTuneCurve] = curves[NoiseTuneCurve].semitone();
    v[NoiseShapeCurve] = curves[NoiseShapeCurve].linear();
    v[LfoRateCurve] = curves[LfoRateCurve].frequency(rateHzType(), sampleRate);
    v[LfoDepthCurve] = curves[LfoDepthCurve].squared();
    v[Lfo2DepthCurve] = curves[Lfo2DepthCurve].squared();
    v[DistortionCurve] = curves[DistortionCurve].linear();
}

float VorlaChannelBlock::processSample(VorlaCurveValues& values, bool reuse) {
    if (!reuse) evaluateCurves(values);
    const double* v = values.value;

    // LFOs, with the values of this sample (the curves used last sample's outputs).
    lfoA.increment = v[LfoRateCurve];
    lfoA.amplitude = v[LfoDepthCurve];
    lfoB.amplitude = v[Lfo2DepthCurve];
    lfoOutput[0] = lfoA.step();
    lfoOutput[1] = lfoB.step();

    // Chord layer through the brightness filter.
    const double chordShape = v[ChordOscShapeCurve] * (isMultiMode(oscillators[0].mode) ? 1.0 : 0.5);
    double chord = 0.0;
    for (int32_t i = 0; i < kNumChordNotes; ++i) {
        VorlaOscillator& o = oscillators[i];
        o.shape = chordShape;
        o.frequency = chordFollowsSweep ? v[SweepFreqCurve] * chordNotes[i].ratio : chordNotes[i].fixedFrequency;
        chord += o.process() * chordNotes[i].gain;
    }
    brightnessFilter.cutoff = v[ChordFilterFreqCurve];
    brightnessFilter.resonance = 0.0;
    const double chordSignal = brightnessFilter.process(chordGainOffset * chord) * v[ChordGainCurve];

    // Noise layer.
    double noiseSignal = 0.0;
    if (noise && noise->isLoaded()) {
        const float value = noise->read(channel, v[NoiseShapeCurve]);
        if (channel == 1) noise->advance(44100.0 / sampleRate * v[NoiseTuneCurve]);
        noiseSignal = noiseGainOffset * 4.0 * v[NoiseGainCurve] * value;
    }

    // Sweep layer, with a loudness correction that lifts low and very high
    // frequencies.
    VorlaOscillator& sweep = oscillators[kSweepOscillator];
    sweep.shape = v[SweepOscShapeCurve] * (isMultiMode(sweep.mode) ? 1.0 : 0.5);
    sweep.frequency = v[SweepFreqCurve];
    const double f = std::max(v[SweepFreqCurve] * sampleRate, 200.0);
    const double f2 = f * f;
    const double loudness = std::sqrt(f2 + 17070.45) * (f2 + 422.3) * (f2 + 1.4884e8) / (f2 * f * 1.4884e8);
    const double sweepSignal = loudness * sweepGainOffset * v[SweepGainCurve] * sweep.process();

    double filterInput = 0.0;
    double dry = 0.0;
    (noiseToFilter ? filterInput : dry) += noiseSignal;
    (sweepToFilter ? filterInput : dry) += sweepSignal;
    (chordToFilter ? filterInput : dry) += chordSignal;

    mainFilter.cutoff = v[FilterFreqCurve];
    mainFilter.resonance = v[FilterResoCurve];
    const double filtered = mainFilter.process(filterInput);
    distortion.drive = static_cast<float>(v[DistortionCurve]);
    const double distorted = distortion.process(static_cast<float>(filtered));

    return static_cast<float>((dry * 0.85 + distorted) * v[MasterGainCurve]);
}

} // namespace Rux::Vy
