#include "instrument/dsp/VorlaChannelBlock.h"

#include "engine/HeldNotes.h"
#include "framework/zpParameterType.h"
#include "instrument/dsp/VorlaFilterLanes.h"
#include "instrument/dsp/VorlaNoise.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>

namespace Rux::Vy {

namespace {

// The frequency value types of the curve groups (same settings as the rows').
const zpParameterTypeExp& sweepHzType() {
    static const zpParameterTypeExp type(nullptr, "Hz", 25.0f, 10000.0f);  // kSweepLowest
    return type;
}
// The sweep type's lowest value and k, computed as the type computes them:
// the per-frame evaluation of the sweep frequency uses them directly.
constexpr float kSweepLowest = 25.0f;
float sweepK() {
    static const float k = std::log(10000.0f / kSweepLowest);
    return k;
}
const zpParameterTypeExp& filterHzType() {
    static const zpParameterTypeExp type(nullptr, "Hz", 15.0f, 20000.0f);
    return type;
}
constexpr float kLfoRateLowest = 0.1f;
constexpr float kLfoRateHighest = 30.0f;
const zpParameterTypeExp& rateHzType() {
    static const zpParameterTypeExp type(nullptr, "Hz", kLfoRateLowest, kLfoRateHighest);
    return type;
}

bool isMultiMode(int32_t mode) {
    return mode == VorlaOscillator::SawMulti || mode == VorlaOscillator::SquareMulti;
}

// The sweep's loudness at a frequency in cycles per sample: lifts low and
// very high frequencies.
inline double loudnessAt(double frequency, double sampleRate) {
    const double f = std::max(frequency * sampleRate, 200.0);
    const double f2 = f * f;
    return std::sqrt(f2 + 17070.45) * (f2 + 422.3) * (f2 + 1.4884e8) / (f2 * f * 1.4884e8);
}

// loudnessAt of frames frequencies, two at a time where the lanes exist.
inline void loudnessRun(const double* frequency, double sampleRate, int32_t frames, double* out) {
    int32_t i = 0;
#if RUX_VORLA_LANES_SSE2
    const __m128d rate = _mm_set1_pd(sampleRate);
    for (; i + 1 < frames; i += 2) {
        // maxpd(200, x) is x < 200 ? 200 : x, NaN passing through as std::max passes it.
        const __m128d f = _mm_max_pd(_mm_set1_pd(200.0), _mm_mul_pd(_mm_loadu_pd(frequency + i), rate));
        const __m128d f2 = _mm_mul_pd(f, f);
        const __m128d a = _mm_mul_pd(_mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(f2, _mm_set1_pd(17070.45))),
                                                _mm_add_pd(f2, _mm_set1_pd(422.3))),
                                     _mm_add_pd(f2, _mm_set1_pd(1.4884e8)));
        _mm_storeu_pd(out + i, _mm_div_pd(a, _mm_mul_pd(_mm_mul_pd(f2, f), _mm_set1_pd(1.4884e8))));
    }
#endif
    for (; i < frames; ++i) out[i] = loudnessAt(frequency[i], sampleRate);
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
    anchorCountdown = 0;
    anchorPosition = 0.0;
    lfoOutput[0] = lfoOutput[1] = 0.0;
    lfoA.resetPhase();
    lfoB.resetPhase();
    for (VorlaOscillator& o : oscillators) o.prepare();
}

void VorlaChannelBlock::restartCoefficients() {
    for (VorlaOscillator& o : oscillators) o.countdown = 0;
    mainFilter.countdown = 0;
    anchorCountdown = 0;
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
    prepareCurves();
    evaluatePreparedCurves(values.value, nullptr, 0, 0);
}

void VorlaChannelBlock::prepareCurves() {
    for (VorlaCurveRecord& c : curves) c.prepareRun();
}

uint32_t VorlaChannelBlock::constantCurves() const {
    uint32_t mask = 0;
    for (int32_t k = 0; k < kNumCurves; ++k)
        if (curves[k].runIsConstant()) mask |= 1u << k;
    return mask;
}

void VorlaChannelBlock::evaluatePreparedCurves(double* v, const double* previous, uint32_t held, uint32_t skipped) {
    // A held curve keeps the previous frame's value: its value cannot move
    // during the run. A skipped one is left as it is.
    auto hold = [&](int32_t k) {
        const uint32_t bit = 1u << k;
        if (skipped & bit) return true;
        if (!(held & bit)) return false;
        v[k] = previous[k];
        return true;
    };
    if (!hold(NoiseGainCurve)) v[NoiseGainCurve] = curves[NoiseGainCurve].runGain();
    if (!hold(SweepFreqCurve)) v[SweepFreqCurve] = curves[SweepFreqCurve].runFrequency(sweepHzType(), sampleRate);
    if (!hold(SweepOscShapeCurve)) v[SweepOscShapeCurve] = curves[SweepOscShapeCurve].runLinear();
    if (!hold(SweepGainCurve)) v[SweepGainCurve] = curves[SweepGainCurve].runGain();
    if (!hold(MasterGainCurve)) v[MasterGainCurve] = curves[MasterGainCurve].runGain();
    if (!hold(ChordGainCurve)) v[ChordGainCurve] = curves[ChordGainCurve].runGain();
    if (!hold(FilterFreqCurve))
        v[FilterFreqCurve] = curves[FilterFreqCurve].runFrequency(filterHzType(), sampleRate);
    if (!hold(FilterResoCurve)) v[FilterResoCurve] = curves[FilterResoCurve].runLinear();
    if (!hold(ChordOscShapeCurve)) v[ChordOscShapeCurve] = curves[ChordOscShapeCurve].runLinear();
    if (!hold(ChordFilterFreqCurve))
        v[ChordFilterFreqCurve] = curves[ChordFilterFreqCurve].runFrequency(filterHzType(), sampleRate);
    if (!hold(NoiseTuneCurve)) v[NoiseTuneCurve] = curves[NoiseTuneCurve].runSemitone();
    if (!hold(NoiseShapeCurve)) v[NoiseShapeCurve] = curves[NoiseShapeCurve].runLinear();
    if (!hold(LfoRateCurve)) v[LfoRateCurve] = curves[LfoRateCurve].runFrequency(rateHzType(), sampleRate);
    if (!hold(LfoDepthCurve)) v[LfoDepthCurve] = curves[LfoDepthCurve].runSquared();
    if (!hold(Lfo2DepthCurve)) v[Lfo2DepthCurve] = curves[Lfo2DepthCurve].runSquared();
    if (!hold(DistortionCurve)) v[DistortionCurve] = curves[DistortionCurve].runLinear();
}

__attribute__((always_inline)) inline void VorlaChannelBlock::evaluateCurveSet(double* v, uint32_t set) {
    // In the order of the records; only the curves in set are visited.
    for (uint32_t bits = set & kEvaluatedCurves; bits != 0; bits &= bits - 1u) {
        const int32_t k = std::countr_zero(bits);
        VorlaCurveRecord& c = curves[k];
        switch (k) {
            case NoiseGainCurve:
            case SweepGainCurve:
            case MasterGainCurve:
            case ChordGainCurve: v[k] = c.runGain(); break;
            case SweepFreqCurve: v[k] = c.runExpFrequency(kSweepLowest, sweepK(), sampleRate); break;
            case FilterFreqCurve:
            case ChordFilterFreqCurve: v[k] = c.runFrequency(filterHzType(), sampleRate); break;
            case LfoRateCurve: v[k] = c.runFrequency(rateHzType(), sampleRate); break;
            case NoiseTuneCurve: v[k] = c.runSemitone(); break;
            case LfoDepthCurve:
            case Lfo2DepthCurve: v[k] = c.runSquared(); break;
            default: v[k] = c.runLinear(); break;
        }
    }
}

uint32_t VorlaChannelBlock::drawnCurves(uint32_t excluded, bool& pan, const VorlaChannelBlock& other) const {
    // The curves that read each LFO, and those of them that accumulate.
    uint32_t readers[2] = {0u, 0u};
    for (int32_t k = 0; k < kNumCurves; ++k)
        if (curves[k].depth != 0.0) readers[curves[k].lfoSelect == 0 ? 0 : 1] |= 1u << k;
    uint32_t drawable = kDrawableCurves;
    // LFO depths scale what the LFOs add: drawn only when no accumulating
    // curve reads that LFO.
    if (readers[0] & kAccumulatingCurves) drawable &= ~(1u << LfoDepthCurve);
    if (readers[1] & kAccumulatingCurves) drawable &= ~(1u << Lfo2DepthCurve);
    // The rate moves LFO A's phase: drawn only while nothing reads LFO A.
    if (readers[0] == 0) drawable |= 1u << LfoRateCurve;
    // In the Resample mode the drive sets the rate of the sample and hold.
    if (distortion.mode == VorlaDistortion::Resample || other.distortion.mode == VorlaDistortion::Resample)
        drawable &= ~(1u << DistortionCurve);
    drawable &= ~excluded;
    uint32_t drawn = 0;
    for (int32_t k = 0; k < kNumCurves; ++k)
        if (((drawable >> k) & 1u) && curves[k].runFollowsPosition()) drawn |= 1u << k;
    pan = curves[PanCurve].runFollowsPosition();
    return drawn;
}

void VorlaChannelBlock::drawSmoothCurves(const double* positions, int32_t frames, double (*values)[kNumCurves],
                                         double* pan, uint32_t smooth, bool smoothPan) {
    if (frames <= 0) return;
    int32_t index[kNumCurves];
    int32_t count = 0;
    for (int32_t k = 0; k < kNumCurves; ++k)
        if ((smooth >> k) & 1u) index[count++] = k;
    // The exact values at position x: of the curves in mask into row, of the
    // Pan curve into panOut.
    auto exactAt = [&](double x, double* row, double& panOut, uint32_t mask, bool withPan) {
        position = x;
        if (mask != 0) evaluatePreparedCurves(row, nullptr, 0u, ~mask);
        if (withPan) panOut = curves[PanCurve].runLinear();
    };
    // The anchors stand on the grid that runs on from run to run: a frame's
    // value depends on the two anchors around it and its own position, never
    // on where a run starts or ends. The anchor before the run is evaluated
    // again at its position, the one after it at the position the caller
    // expects there.
    double before[kNumCurves];
    double after[kNumCurves];
    for (int32_t a = anchorCountdown - kAnchorSpacing; a < frames; a += kAnchorSpacing) {
        const int32_t b = a + kAnchorSpacing;
        const double xb = positions[b];
        if (b < frames) exactAt(xb, values[b], pan[b], smooth, smoothPan);
        // The frames between the anchors in this run.
        const int32_t from = std::max(a + 1, 0);
        const int32_t to = std::min(b, frames);
        if (from >= to) continue;
        const double xa = a >= 0 ? positions[a] : anchorPosition;
        const double* rowA = before;
        const double* rowB = after;
        double panA = 0.0;
        double panB = 0.0;
        if (a >= 0) {
            rowA = values[a];
            panA = pan[a];
        } else {
            exactAt(xa, before, panA, smooth, smoothPan);
        }
        if (b < frames) {
            rowB = values[b];
            panB = pan[b];
        } else {
            exactAt(xb, after, panB, smooth, smoothPan);
        }
        // Which curves the straight line between the anchors stands for:
        // linear interpolation lies within h^2 / 8 max|f''| of f.
        const double low = std::min(xa, xb);
        const double high = std::max(xa, xb);
        const double h = xb - xa;
        const double spread = h * h * 0.125;
        uint32_t drawn = 0;
        for (int32_t c = 0; c < count; ++c) {
            const int32_t k = index[c];
            double bound;
            if (k == LfoRateCurve) {
                // Scaled so that one tolerance serves every curve.
                const double rate = std::log(static_cast<double>(kLfoRateHighest) / kLfoRateLowest);
                const double scale = kLfoRateLowest / sampleRate;
                bound = curves[k].runExponentialCurvatureBound(low, high, rate, scale) *
                        (kDrawTolerance / kRateDrawTolerance);
            } else {
                bound = curves[k].runCurvatureBound(low, high, (kSquaredKindCurves >> k) & 1u);
            }
            if (h >= 0.0 && spread * bound <= kDrawTolerance) drawn |= 1u << k;
        }
        const bool panDrawn =
            smoothPan && h >= 0.0 && spread * curves[PanCurve].runCurvatureBound(low, high, false) <= kDrawTolerance;
        // The line stands for the curve only between the anchors' positions:
        // a frame outside them takes its exact values.
        for (int32_t i = from; i < to; ++i) {
            const double x = positions[i];
            const bool between = xa <= x && x <= xb;
            const uint32_t lineCurves = between ? drawn : 0u;
            const bool linePan = between && panDrawn;
            exactAt(x, values[i], pan[i], smooth & ~lineCurves, smoothPan && !linePan);
            // Every frame at the anchors' position takes their values.
            const double t = h > 0.0 ? (x - xa) / h : 0.0;
            for (uint32_t bits = lineCurves; bits != 0; bits &= bits - 1u) {
                const int32_t k = std::countr_zero(bits);
                values[i][k] = rowA[k] + (rowB[k] - rowA[k]) * t;
            }
            if (linePan) pan[i] = panA + (panB - panA) * t;
        }
    }
}

void VorlaChannelBlock::advanceAnchors(const double* positions, int32_t frames) {
    if (frames <= 0) return;
    if (anchorCountdown >= frames) {
        anchorCountdown -= frames;
        return;
    }
    const int32_t last = anchorCountdown + (frames - 1 - anchorCountdown) / kAnchorSpacing * kAnchorSpacing;
    anchorPosition = positions[last];
    anchorCountdown = last + kAnchorSpacing - frames;
}

void VorlaChannelBlock::runLfos(const double* v) {
    // With the values of this sample (the curves used last sample's outputs).
    lfoA.increment = v[LfoRateCurve];
    lfoA.amplitude = v[LfoDepthCurve];
    lfoB.amplitude = v[Lfo2DepthCurve];
    lfoOutput[0] = lfoA.step();
    lfoOutput[1] = lfoB.step();
}

double VorlaChannelBlock::chordInput(const double* v) {
    const double chordShape = v[ChordOscShapeCurve] * (isMultiMode(oscillators[0].mode) ? 1.0 : 0.5);
    double chord = 0.0;
    for (int32_t i = 0; i < kNumChordNotes; ++i) {
        VorlaOscillator& o = oscillators[i];
        o.shape = chordShape;
        o.frequency = chordFollowsSweep ? v[SweepFreqCurve] * chordNotes[i].ratio : chordNotes[i].fixedFrequency;
        chord += o.process() * chordNotes[i].gain;
    }
    return chordGainOffset * chord;
}

__attribute__((always_inline)) inline void VorlaChannelBlock::oscillatorRuns(VorlaChannelBlock& left, VorlaChannelBlock& right,
                                       const double (*values)[kNumCurves], const double (*loudness)[kMaxPairFrames],
                                       int32_t frames, double (*chord)[kMaxPairFrames],
                                       double (*sweep)[kMaxPairFrames]) {
    // All eight oscillators in one group: oscillator n of the left block
    // beside the same oscillator of the right block (entries 2n and 2n + 1).
    constexpr int32_t kCount = 2 * (kNumChordNotes + 1);
    static_assert(kCount <= VorlaOscillator::kMaxGroup && kSweepOscillator == kNumChordNotes);
    VorlaChannelBlock* const blocks[2] = {&left, &right};
    double frequencies[kCount][kMaxPairFrames];
    double shapes[kCount][kMaxPairFrames];
    double signal[kCount][kMaxPairFrames];
    VorlaOscillator* oscillators[kCount];
    const double* frequencyRows[kCount];
    const double* shapeRows[kCount];
    double* signalRows[kCount];
    for (int32_t n = 0; n <= kNumChordNotes; ++n) {
        for (int c = 0; c < 2; ++c) {
            const int32_t k = 2 * n + c;
            const VorlaChannelBlock& b = *blocks[c];
            VorlaOscillator& o = blocks[c]->oscillators[n];
            oscillators[k] = &o;
            frequencyRows[k] = frequencies[k];
            shapeRows[k] = shapes[k];
            signalRows[k] = signal[k];
            const double shapeFactor = isMultiMode(o.mode) ? 1.0 : 0.5;
            if (n == kSweepOscillator) {
                for (int32_t i = 0; i < frames; ++i) {
                    shapes[k][i] = values[i][SweepOscShapeCurve] * shapeFactor;
                    frequencies[k][i] = values[i][SweepFreqCurve];
                }
            } else {
                // The chord shape follows the first chord oscillator's mode.
                const double chordFactor = isMultiMode(b.oscillators[0].mode) ? 1.0 : 0.5;
                const ChordNote& note = b.chordNotes[n];
                for (int32_t i = 0; i < frames; ++i) {
                    shapes[k][i] = values[i][ChordOscShapeCurve] * chordFactor;
                    frequencies[k][i] =
                        b.chordFollowsSweep ? values[i][SweepFreqCurve] * note.ratio : note.fixedFrequency;
                }
            }
        }
    }
    VorlaOscillator::processRunGroup(oscillators, frequencyRows, shapeRows, signalRows, kCount, frames);

    for (int c = 0; c < 2; ++c) {
        const VorlaChannelBlock& b = *blocks[c];
        // The chord: its three notes summed at the chord offset.
        for (int32_t i = 0; i < frames; ++i) chord[c][i] = 0.0;
        for (int32_t n = 0; n < kNumChordNotes; ++n) {
            const double gain = b.chordNotes[n].gain;
            const double* s = signal[2 * n + c];
            for (int32_t i = 0; i < frames; ++i) chord[c][i] += s[i] * gain;
        }
        for (int32_t i = 0; i < frames; ++i) chord[c][i] = b.chordGainOffset * chord[c][i];
        // The sweep at its loudness.
        const double* s = signal[2 * kSweepOscillator + c];
        for (int32_t i = 0; i < frames; ++i)
            sweep[c][i] = loudness[c][i] * b.sweepGainOffset * values[i][SweepGainCurve] * s[i];
    }
}

double VorlaChannelBlock::noiseSignal(const double* v) {
    if (!noise || !noise->isLoaded()) return 0.0;
    const float value = noise->read(channel, v[NoiseShapeCurve]);
    if (channel == 1) noise->advance(44100.0 / sampleRate * v[NoiseTuneCurve]);
    return noiseGainOffset * 4.0 * v[NoiseGainCurve] * value;
}

__attribute__((always_inline)) inline void VorlaChannelBlock::noisePairs(VorlaChannelBlock& right,
                                                                         const double (*values)[kNumCurves],
                                                                         int32_t frames, double (*out)[kMaxPairFrames]) {
    // The usual pair (channels 0 and 1 on one store) reads both channels at
    // once; anything else goes the single way.
    if (!noise || noise != right.noise || channel != 0 || right.channel != 1 || !noise->isLoaded()) {
        for (int32_t i = 0; i < frames; ++i) {
            out[0][i] = noiseSignal(values[i]);
            out[1][i] = right.noiseSignal(values[i]);
        }
        return;
    }
    double shapes[kMaxPairFrames];
    double steps[kMaxPairFrames];
    for (int32_t i = 0; i < frames; ++i) {
        shapes[i] = values[i][NoiseShapeCurve];
        steps[i] = 44100.0 / right.sampleRate * values[i][NoiseTuneCurve];
    }
    float valueLeft[kMaxPairFrames];
    float valueRight[kMaxPairFrames];
    noise->readBothRun(shapes, steps, frames, valueLeft, valueRight);
    for (int32_t i = 0; i < frames; ++i) {
        const double* v = values[i];
        out[0][i] = noiseGainOffset * 4.0 * v[NoiseGainCurve] * valueLeft[i];
        out[1][i] = right.noiseGainOffset * 4.0 * v[NoiseGainCurve] * valueRight[i];
    }
}

double VorlaChannelBlock::sweepLoudness(const double* v) const {
    return loudnessAt(v[SweepFreqCurve], sampleRate);
}

double VorlaChannelBlock::sweepSignal(const double* v, double loudness) {
    VorlaOscillator& sweep = oscillators[kSweepOscillator];
    sweep.shape = v[SweepOscShapeCurve] * (isMultiMode(sweep.mode) ? 1.0 : 0.5);
    sweep.frequency = v[SweepFreqCurve];
    return loudness * sweepGainOffset * v[SweepGainCurve] * sweep.process();
}

void VorlaChannelBlock::route(double noise, double sweep, double chord, double& filterInput, double& dry) const {
    filterInput = 0.0;
    dry = 0.0;
    (noiseToFilter ? filterInput : dry) += noise;
    (sweepToFilter ? filterInput : dry) += sweep;
    (chordToFilter ? filterInput : dry) += chord;
}

void VorlaChannelBlock::setFilterControls(const double* v) {
    setBrightnessControls(v);
    setMainFilterControls(v);
}

void VorlaChannelBlock::setBrightnessControls(const double* v) {
    brightnessFilter.cutoff = v[ChordFilterFreqCurve];
    brightnessFilter.resonance = 0.0;
}

void VorlaChannelBlock::setMainFilterControls(const double* v) {
    mainFilter.cutoff = v[FilterFreqCurve];
    mainFilter.resonance = v[FilterResoCurve];
}

void VorlaChannelBlock::setDrive(const double* v) { distortion.drive = static_cast<float>(v[DistortionCurve]); }

float VorlaChannelBlock::processSample(VorlaCurveValues& values, bool reuse) {
    if (!reuse) evaluateCurves(values);
    const double* v = values.value;

    runLfos(v);
    const double chord = chordInput(v);
    const double noise = noiseSignal(v);
    const double sweep = sweepSignal(v, sweepLoudness(v));

    setFilterControls(v);
    setDrive(v);
    // Chord layer through the brightness filter.
    const double chordSignal = brightnessFilter.process(chord) * v[ChordGainCurve];
    double filterInput = 0.0;
    double dry = 0.0;
    route(noise, sweep, chordSignal, filterInput, dry);
    const double filtered = mainFilter.process(filterInput);
    const double distorted = distortion.process(static_cast<float>(filtered));

    return static_cast<float>((dry * 0.85 + distorted) * v[MasterGainCurve]);
}

void VorlaChannelBlock::processPair(VorlaChannelBlock& left, VorlaChannelBlock& right, const double* positions,
                                    int32_t frames, float* outLeft, float* outRight, double* pan) {
    if (wideLanesAvailable())
        processPairWide(left, right, positions, frames, outLeft, outRight, pan);
    else
        processPairRun(left, right, positions, frames, outLeft, outRight, pan);
}

#if RUX_VORLA_WIDE_LANES
__attribute__((target("avx2")))
#endif
void VorlaChannelBlock::processPairWide(VorlaChannelBlock& left, VorlaChannelBlock& right, const double* positions,
                                        int32_t frames, float* outLeft, float* outRight, double* pan) {
    processPairRun(left, right, positions, frames, outLeft, outRight, pan);
}

__attribute__((always_inline)) inline void VorlaChannelBlock::processPairRun(VorlaChannelBlock& left,
                                                                             VorlaChannelBlock& right,
                                                                             const double* positions, int32_t frames,
                                                                             float* outLeft, float* outRight,
                                                                             double* pan) {
    using namespace filterLanes;
    frames = std::clamp(frames, 0, kMaxPairFrames);
    double values[kMaxPairFrames][kNumCurves];
    double chord[2][kMaxPairFrames];
    double noise[2][kMaxPairFrames];
    double sweep[2][kMaxPairFrames];

    // Curves and LFOs: the curves of a frame read the LFO outputs of the
    // frame before, the LFOs run on the curves of their own frame.
    // The parameters stay as they are during the run.
    left.prepareCurves();
    const uint32_t constant = left.constantCurves();
    const bool constantPan = (constant >> PanCurve) & 1u;
    // The oscillator shapes and the filter controls are read only when the
    // oscillators and filters update their coefficients: those curves are
    // evaluated afterwards, at the frames where an update reads them.
    const uint32_t deferred = kCoefficientCurves & ~constant;
    // The curves that follow the position alone (no LFO depth) are drawn
    // first, between anchor frames; their values do not wait for the LFOs.
    bool smoothPan = false;
    const uint32_t smooth = left.drawnCurves(constant | deferred, smoothPan, right);
    smoothPan = smoothPan && !constantPan;
    // The constant curves evaluated by frame are evaluated once: every
    // frame's row starts as a copy of the first one.
    const uint32_t perFrame = kEvaluatedCurves & ~(deferred | smooth);
    const uint32_t carriedOver = perFrame & constant;
    const uint32_t moving = perFrame & ~constant;
    if (carriedOver != 0 && frames > 0) {
        std::fill(values[0], values[0] + kNumCurves, 0.0);
        left.position = positions[0];
        left.evaluateCurveSet(values[0], carriedOver);
        for (int32_t i = 1; i < frames; ++i) std::memcpy(values[i], values[0], sizeof values[0]);
    }
    if (smooth != 0 || smoothPan) left.drawSmoothCurves(positions, frames, values, pan, smooth, smoothPan);
    left.advanceAnchors(positions, frames);
    // The right block's LFOs take the same values as the left one's: from
    // the same state they end in the same state.
    auto same = [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); };
    auto sameLfo = [&](const VorlaLfo& a, const VorlaLfo& b) {
        return a.shape == b.shape && same(a.phase, b.phase) && same(a.width, b.width) &&
               same(a.increment, b.increment) && same(a.amplitude, b.amplitude);
    };
    const bool sameLfos = sameLfo(left.lfoA, right.lfoA) && sameLfo(left.lfoB, right.lfoB) &&
                          same(left.lfoOutput[0], right.lfoOutput[0]) && same(left.lfoOutput[1], right.lfoOutput[1]);
    // (One array per LFO: a copy of both outputs at once would be one wide
    // read of the two separate writes of the frame before, which the
    // processor cannot forward from its store queue.)
    double lfoBefore[2][kMaxPairFrames];
    for (int32_t i = 0; i < frames; ++i) {
        left.position = positions[i];
        right.position = positions[i];
        lfoBefore[0][i] = left.lfoOutput[0];
        lfoBefore[1][i] = left.lfoOutput[1];
        left.evaluateCurveSet(values[i], moving);
        left.runLfos(values[i]);
        if (!sameLfos) right.runLfos(values[i]);
        if (!smoothPan) pan[i] = i > 0 && constantPan ? pan[i - 1] : left.curves[PanCurve].runLinear();
    }
    if (sameLfos && frames > 0) {
        right.lfoA = left.lfoA;
        right.lfoB = left.lfoB;
        right.lfoOutput[0] = left.lfoOutput[0];
        right.lfoOutput[1] = left.lfoOutput[1];
    }
    if (deferred != 0 && frames > 0) {
        bool read[kMaxPairFrames] = {};
        read[0] = read[frames - 1] = true;
        // A unit whose countdown stands at c updates at frame max(c, 0) and
        // then every interval frames.
        auto markUpdates = [&](int32_t countdown, int32_t interval) {
            for (int32_t i = std::max(countdown, 0); i < frames; i += std::max(interval, 1)) read[i] = true;
        };
        for (const VorlaChannelBlock* b : {&left, &right}) {
            for (const VorlaOscillator& o : b->oscillators)
                markUpdates(o.countdown, VorlaOscillator::kCoefficientInterval);
            markUpdates(b->mainFilter.countdown, VorlaFilter::kCoefficientInterval);
            markUpdates(b->brightnessFilter.countdown, VorlaFilter::kCoefficientInterval);
        }
        // The deferred curves are evaluated at the frames an update reads.
        const double lfoAfter[2] = {left.lfoOutput[0], left.lfoOutput[1]};
        for (int32_t i = 0; i < frames; ++i) {
            if (!read[i]) continue;
            left.position = positions[i];
            left.lfoOutput[0] = lfoBefore[0][i];
            left.lfoOutput[1] = lfoBefore[1][i];
            left.evaluatePreparedCurves(values[i], nullptr, 0u, ~deferred);
        }
        // Frames where no update reads them need no particular value, only a
        // defined one: the copies of the first frame's row give them 0. Without
        // those copies they carry the value before, curve by curve down the
        // frames (frame 0 is always read).
        for (uint32_t bits = carriedOver != 0 ? 0u : deferred; bits != 0; bits &= bits - 1u) {
            const int32_t k = std::countr_zero(bits);
            double carried = values[0][k];
            for (int32_t i = 1; i < frames; ++i) {
                carried = read[i] ? values[i][k] : carried;
                values[i][k] = carried;
            }
        }
        left.position = positions[frames - 1];
        left.lfoOutput[0] = lfoAfter[0];
        left.lfoOutput[1] = lfoAfter[1];
    }

    // The oscillators run oscillator by oscillator over the frames; the noise
    // follows, frame by frame.
    // (sweepLoudness of each frame, over a column of frequencies.)
    double loudness[2][kMaxPairFrames] = {};
    double sweepFrequency[kMaxPairFrames];
    for (int32_t i = 0; i < frames; ++i) sweepFrequency[i] = values[i][SweepFreqCurve];
    loudnessRun(sweepFrequency, left.sampleRate, frames, loudness[0]);
    if (left.sampleRate == right.sampleRate) {
        std::copy(loudness[0], loudness[0] + frames, loudness[1]);
    } else {
        loudnessRun(sweepFrequency, right.sampleRate, frames, loudness[1]);
    }
    oscillatorRuns(left, right, values, loudness, frames, chord, sweep);
    left.noisePairs(right, values, frames, noise);

    // The filters, both channels side by side, then the distortion.
    const DoubleMask noiseToFilter = doubleMask(left.noiseToFilter != 0, right.noiseToFilter != 0);
    const DoubleMask sweepToFilter = doubleMask(left.sweepToFilter != 0, right.sweepToFilter != 0);
    const DoubleMask chordToFilter = doubleMask(left.chordToFilter != 0, right.chordToFilter != 0);
    // The routing of route, lane by lane, the chord layer added last.
    double routed[kMaxPairFrames][2];
    DoubleLanes dry[kMaxPairFrames];
    for (int32_t i = 0; i < frames; ++i) {
        DoubleLanes filterInput;
        DoubleLanes direct;
        const DoubleLanes noiseSignal(noise[0][i], noise[1][i]);
        filterInput = select(noiseToFilter, filterInput + noiseSignal, filterInput);
        direct = select(noiseToFilter, direct, direct + noiseSignal);
        const DoubleLanes sweepSignal(sweep[0][i], sweep[1][i]);
        filterInput = select(sweepToFilter, filterInput + sweepSignal, filterInput);
        direct = select(sweepToFilter, direct, direct + sweepSignal);
        filterInput.store(routed[i][0], routed[i][1]);
        dry[i] = direct;
    }
    // The ladders: one pair at a time keeps its state in registers.
    double chordSignal[kMaxPairFrames][2];
    double filtered[kMaxPairFrames][2];
    auto brightnessRun = [&](int32_t from, int32_t to) {
        LadderPair brightness(left.brightnessFilter, right.brightnessFilter);
        for (int32_t i = from; i < to; ++i) {
            const double* v = values[i];
            left.setBrightnessControls(v);
            right.setBrightnessControls(v);
            (brightness.process(DoubleLanes(chord[0][i], chord[1][i])) * v[ChordGainCurve])
                .store(chordSignal[i][0], chordSignal[i][1]);
        }
        brightness.finish();
    };
    auto mainRun = [&](int32_t from, int32_t to) {
        LadderPair filter(left.mainFilter, right.mainFilter);
        for (int32_t i = from; i < to; ++i) {
            const double* v = values[i];
            left.setMainFilterControls(v);
            right.setMainFilterControls(v);
            const DoubleLanes routedSignal(routed[i][0], routed[i][1]);
            const DoubleLanes withChord = routedSignal + DoubleLanes(chordSignal[i][0], chordSignal[i][1]);
            filter.process(select(chordToFilter, withChord, routedSignal)).store(filtered[i][0], filtered[i][1]);
        }
        filter.finish();
    };
#if RUX_VORLA_WIDE_LANES
    const bool chain = frames > kLadderChainLag && wideLanesAvailable();
#else
    const bool chain = false;
#endif
    if (chain) {
#if RUX_VORLA_WIDE_LANES
        // All four ladders side by side, the main filters kLadderChainLag
        // frames behind.
        brightnessRun(0, kLadderChainLag);
        LadderChainRun run{};
        run.brightness[0] = &left.brightnessFilter;
        run.brightness[1] = &right.brightnessFilter;
        run.main[0] = &left.mainFilter;
        run.main[1] = &right.mainFilter;
        run.values = values[0];
        run.stride = kNumCurves;
        run.chordGainCurve = ChordGainCurve;
        run.chord[0] = chord[0];
        run.chord[1] = chord[1];
        run.routed = routed;
        run.chordToFilter[0] = left.chordToFilter != 0;
        run.chordToFilter[1] = right.chordToFilter != 0;
        run.chordSignal = chordSignal;
        run.filtered = filtered;
        VorlaFilter* const ladders[4] = {&left.brightnessFilter, &right.brightnessFilter, &left.mainFilter,
                                         &right.mainFilter};
        for (int32_t t = kLadderChainLag; t < frames;) {
            // The update step of each ladder at step t (brightness frame t,
            // main frame t - kLadderChainLag), as LadderPair runs it ...
            left.setBrightnessControls(values[t]);
            right.setBrightnessControls(values[t]);
            left.setMainFilterControls(values[t - kLadderChainLag]);
            right.setMainFilterControls(values[t - kLadderChainLag]);
            bool due = false;
            for (const VorlaFilter* f : ladders) due = due || f->updateDue();
            for (VorlaFilter* f : ladders) {
                if (due) {
                    f->prepareSample();
                } else {
                    --f->countdown;
                }
            }
            // ... and the steps after it that only count down (no update due:
            // the modes are in effect and every countdown stays positive).
            int32_t quiet = frames - 1 - t;
            for (const VorlaFilter* f : ladders) quiet = std::min(quiet, f->countdown);
            for (VorlaFilter* f : ladders) f->countdown -= quiet;
            runLadderChain(run, t, t + 1 + quiet);
            t += 1 + quiet;
        }
        // The controls as the frame-by-frame run leaves them.
        left.setBrightnessControls(values[frames - 1]);
        right.setBrightnessControls(values[frames - 1]);
#endif
        mainRun(frames - kLadderChainLag, frames);
    } else {
        brightnessRun(0, frames);
        mainRun(0, frames);
    }
    for (int32_t i = 0; i < frames; ++i) {
        const DoubleLanes c(chordSignal[i][0], chordSignal[i][1]);
        dry[i] = select(chordToFilter, dry[i], dry[i] + c);
    }

    DistortionPair distortion(left.distortion, right.distortion);
    auto output = [&](int32_t i, FloatLanes distortedFloat) {
        const DoubleLanes distorted = toDouble(distortedFloat);
        toFloat((dry[i] * 0.85 + distorted) * values[i][MasterGainCurve]).store(outLeft[i], outRight[i]);
    };
    for (int32_t i = 0; i < frames;) {
        left.setDrive(values[i]);
        right.setDrive(values[i]);
        output(i, distortion.process(toFloat(DoubleLanes(filtered[i][0], filtered[i][1]))));
        ++i;
        // The samples after it that only count down read no drive: it is
        // set again at the next update (and at the end of the run).
        const int32_t quiet = distortion.quietSamples(frames - i);
        distortion.countDown(quiet);
        for (const int32_t end = i + quiet; i < end; ++i)
            output(i, distortion.processQuiet(toFloat(DoubleLanes(filtered[i][0], filtered[i][1]))));
    }
    if (frames > 0) {
        left.setDrive(values[frames - 1]);
        right.setDrive(values[frames - 1]);
    }
    distortion.finish();
}

} // namespace Rux::Vy
