#pragma once
// One stereo channel of the rise synth: a sweep oscillator, a three-note
// chord with its brightness filter and the noise layer, each routed through
// the main filter and distortion or around them, then the master gain curve.
// The left block evaluates the curves; the right block reuses its values.

#include "instrument/dsp/VorlaCurve.h"
#include "instrument/dsp/VorlaFilter.h"
#include "instrument/dsp/VorlaOscillator.h"
#include "platform/Random.h"

#include <cstdint>

namespace Rux::Vy {

class HeldNotes;
class VorlaNoiseStore;

// Curve values of one sample, indexed like the curve records.
struct VorlaCurveValues {
    double value[17] = {};
};

class VorlaChannelBlock {
public:
    // The curve records, in this order.
    enum Curve : int32_t {
        NoiseGainCurve = 0,
        SweepFreqCurve,
        SweepOscShapeCurve,
        SweepGainCurve,
        MasterGainCurve,
        ChordGainCurve,
        FilterFreqCurve,
        FilterResoCurve,
        PanCurve,
        ChordOscShapeCurve,
        ChordFilterFreqCurve,
        NoiseTuneCurve,
        NoiseShapeCurve,
        LfoRateCurve,
        LfoDepthCurve,
        Lfo2DepthCurve,
        DistortionCurve,
        kNumCurves
    };

    // Oscillators 0..2 play the chord, 3 the sweep.
    static constexpr int32_t kSweepOscillator = 3;
    static constexpr int32_t kNumChordNotes = 3;

    struct ChordNote {
        double fixedFrequency = 0.01;  // cycles per sample
        double ratio = 1.0;            // to the sweep frequency
        double gain = 0.0;             // 0 or 1
    };

    // What the chord and sweep pitch update needs from the synth.
    struct PitchSettings {
        int32_t pitchClass = 0;      // of the trigger note
        int32_t switchNote = 0;      // 0 "--", 1 C# .. 11 B
        bool sweepNotes = false;     // SweepFreqNotes on
        int32_t sweepBeginNote = 0;  // Note step index of the sweep-frequency begin row
        int32_t sweepCloseNote = 0;  // ... and of the close row
        int32_t chordMode = 0;       // 0 Major, 1 Minor, 2 No Third, 3 Octaves, 4 AsHeld(Ch.2)
        int32_t chordTranspose = 0;  // semitones
        const HeldNotes* heldNotes = nullptr;  // keys stored as note - 36 (AsHeld)
        double sampleRate = 44100.0;  // the synth's rate
    };
    static constexpr int32_t kChordModeAsHeld = 4;

    explicit VorlaChannelBlock(int32_t channelIndex = 0);
    VorlaChannelBlock(const VorlaChannelBlock&) = delete;
    VorlaChannelBlock& operator=(const VorlaChannelBlock&) = delete;

    // New rate: main filter, distortion and brightness filter are set up for
    // it. Always: position and LFO outputs 0, LFO phases reset, oscillators
    // restart with random phases.
    void prepare(double rate);

    // Coefficients of the oscillators and the main filter are recomputed at
    // the next sample, and the next frame is an anchor of the drawn curves
    // (called at every note-on and note-off).
    void restartCoefficients();

    // Chord and sweep pitch for a new pitch class (both blocks are updated by
    // the caller, one call each).
    void updatePitch(const PitchSettings& settings);

    // Evaluates every curve except Pan into values at the current position.
    void evaluateCurves(VorlaCurveValues& values);
    // The Pan curve (linear kind) at the current position.
    double panValue() { return curves[PanCurve].linear(); }

    // One output sample. Without reuse the block evaluates the curves itself
    // and leaves them in values for the other block.
    float processSample(VorlaCurveValues& values, bool reuse);

    // Frames for one call of processPair.
    static constexpr int32_t kMaxPairFrames = 64;
    // frames (up to kMaxPairFrames) output samples of each block, frame i at
    // the rise position positions[i]: the results of setting both positions
    // and running processSample(values, false) on left and then
    // processSample(values, true) on right, frame by frame. The work runs
    // stage by stage over the frames, the two channels' independent filter
    // chains side by side. pan[i] receives the frame's Pan curve value as
    // panValue() reads it after the frame. positions holds frames +
    // kAnchorSpacing entries: after the run's own, the positions the caller
    // expects for the frames that follow it (the curves drawn up to the next
    // anchor aim at its value there).
    static void processPair(VorlaChannelBlock& left, VorlaChannelBlock& right, const double* positions,
                            int32_t frames, float* outLeft, float* outRight, double* pan);

    // Curve evaluation of frequency kinds needs the value types of the rows.
    static const zpParameterType& sweepFrequencyType();   // Exp 25..10000 Hz
    static const zpParameterType& filterFrequencyType();  // Exp 15..20000 Hz
    static const zpParameterType& lfoRateType();          // Exp 0.1..30 Hz

    double position = 0.0;  // rise position 0..1
    VorlaOscillator oscillators[4];
    ChordNote chordNotes[kNumChordNotes];
    uint8_t chordFollowsSweep = 0;
    VorlaFilter mainFilter;
    VorlaDistortion distortion;
    uint8_t noiseToFilter = 1;
    uint8_t sweepToFilter = 0;
    uint8_t chordToFilter = 0;
    VorlaFilter brightnessFilter;
    VorlaLfo lfoA;
    VorlaLfo lfoB;
    double lfoOutput[2] = {0.0, 0.0};  // A, B
    VorlaCurveRecord curves[kNumCurves];
    VorlaCurveMemo curveMemo;  // shared by the records
    float noiseGainOffset = 0.5f;  // v^2 of the volume offset rows
    float sweepGainOffset = 0.5f;
    float chordGainOffset = 0.5f;
    double sampleRate = 44100.0;
    // The synth's noise store (null: no noise layer).
    VorlaNoiseStore* noise = nullptr;
    int32_t channel = 0;
    // This block's generator for the oscillators' random start phases.
    rux::platform::Random random;

    // Runs of processPair draw the curves that follow the position alone
    // between anchor frames this far apart, where the line lies within
    // kDrawTolerance of the curve (0..1 values; LFO rates, in cycles per
    // sample, within kRateDrawTolerance). The anchors lie on a grid that
    // runs on over the runs from the last restartCoefficients, so that where
    // a host divides its blocks changes nothing in what is rendered.
    static constexpr int32_t kAnchorSpacing = 16;
    static constexpr double kDrawTolerance = 1e-9;
    static constexpr double kRateDrawTolerance = 1e-12;
    // Frames from the next run's start to its first anchor, and the position
    // of the last anchor before it.
    int32_t anchorCountdown = 0;
    double anchorPosition = 0.0;

private:
    // processPair's work; the wide form is the same code built for AVX2
    // (needs wideLanesAvailable()).
    static void processPairRun(VorlaChannelBlock& left, VorlaChannelBlock& right, const double* positions,
                            int32_t frames, float* outLeft, float* outRight, double* pan);
    static void processPairWide(VorlaChannelBlock& left, VorlaChannelBlock& right, const double* positions,
                            int32_t frames, float* outLeft, float* outRight, double* pan);
    // evaluateCurves in two steps: what depends on the parameters alone (for
    // a run of samples), then the values at the current position.
    void prepareCurves();
    // previous: the values of the frame before, taken over for the curves
    // whose bit is set in held.
    // Curves whose bit is set in skipped are not evaluated.
    void evaluatePreparedCurves(double* v, const double* previous, uint32_t held, uint32_t skipped);
    // The curves whose bits are set in set, at the current position.
    void evaluateCurveSet(double* v, uint32_t set);
    // Every curve but Pan (its value goes to the pan lane, not to v).
    static constexpr uint32_t kEvaluatedCurves = ((1u << kNumCurves) - 1u) & ~(1u << PanCurve);
    // The curves read only at the coefficient updates of the oscillators and
    // the filters.
    static constexpr uint32_t kCoefficientCurves = (1u << SweepOscShapeCurve) | (1u << ChordOscShapeCurve) |
                                                    (1u << FilterFreqCurve) | (1u << FilterResoCurve) |
                                                    (1u << ChordFilterFreqCurve);
    // Bits of the curves whose value stays the same over the prepared run.
    uint32_t constantCurves() const;
    // The curves of the linear, gain and squared kinds that a run may draw
    // between anchor frames: those that follow the position alone.
    static constexpr uint32_t kSquaredKindCurves = (1u << NoiseGainCurve) | (1u << SweepGainCurve) |
                                                   (1u << MasterGainCurve) | (1u << ChordGainCurve) |
                                                   (1u << LfoDepthCurve) | (1u << Lfo2DepthCurve);
    static constexpr uint32_t kDrawableCurves =
        kSquaredKindCurves | (1u << NoiseShapeCurve) | (1u << DistortionCurve);
    // Curves whose values add up sample by sample into a phase or a read
    // position: a slightly different value would drift it over the rise, so
    // their values are never drawn while they matter.
    static constexpr uint32_t kAccumulatingCurves =
        (1u << SweepFreqCurve) | (1u << NoiseTuneCurve) | (1u << LfoRateCurve);
    // After prepareCurves: the curves a run draws between anchor frames
    // (none of those in excluded), and whether it draws the Pan curve.
    uint32_t drawnCurves(uint32_t excluded, bool& pan, const VorlaChannelBlock& other) const;
    // Values of the curves in smooth (and the Pan curve into pan when
    // smoothPan) for frames frames at positions: exact at the anchor frames;
    // the frames between two anchors take the straight line between the
    // anchors' values where the bend keeps the line within kDrawTolerance of
    // the curve and the frame's position lies between theirs, else their
    // exact values.
    void drawSmoothCurves(const double* positions, int32_t frames, double (*values)[kNumCurves], double* pan,
                          uint32_t smooth, bool smoothPan);
    // The anchor grid moved on over a run of frames frames.
    void advanceAnchors(const double* positions, int32_t frames);
    // The steps of one sample, in the order processSample runs them.
    void runLfos(const double* v);
    // The chord oscillators' sum at the chord offset.
    double chordInput(const double* v);
    double noiseSignal(const double* v);
    // chordInput and sweepSignal of both blocks for frames frames of curve
    // values, per block c into chord[c] and sweep[c].
    static void oscillatorRuns(VorlaChannelBlock& left, VorlaChannelBlock& right,
                               const double (*values)[kNumCurves], const double (*loudness)[kMaxPairFrames],
                               int32_t frames, double (*chord)[kMaxPairFrames], double (*sweep)[kMaxPairFrames]);
    // noiseSignal of this (left) block and then of the right block, frame by
    // frame, for frames frames of curve values, per block c into out[c].
    void noisePairs(VorlaChannelBlock& right, const double (*values)[kNumCurves], int32_t frames,
                    double (*out)[kMaxPairFrames]);
    double sweepLoudness(const double* v) const;
    double sweepSignal(const double* v, double loudness);

    // Splits the layers into the filter's input and the dry signal.
    void route(double noise, double sweep, double chord, double& filterInput, double& dry) const;
    // Cutoffs and resonances, and the drive, of this sample.
    void setFilterControls(const double* v);
    void setBrightnessControls(const double* v);
    void setMainFilterControls(const double* v);
    void setDrive(const double* v);
};

} // namespace Rux::Vy
