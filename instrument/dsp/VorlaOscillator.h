#pragma once
// Band-limited oscillator of the rise synth with seven modes (saw and square,
// each as hard sync, cross-modulation and detuned multi-oscillator, plus a
// pulse-width square). Every discontinuity is corrected with a band-limited
// step from a 16-sample ring, so the output is delayed by 8 samples.

#include <cstdint>

namespace rux::platform {
class Random;
}

namespace Rux::Vy {

class VorlaOscillator {
public:
    enum Mode : int32_t {
        SawSync = 0,
        SawXMod = 1,
        SawMulti = 2,
        SquareSync = 3,
        SquareXMod = 4,
        SquarePWM = 5,
        SquareMulti = 6,
        kNumModes = 7
    };

    static constexpr int32_t kRingSize = 16;
    // Samples between two coefficient updates.
    static constexpr int32_t kCoefficientInterval = 32;
    static constexpr int32_t kStepOversampling = 64;
    static constexpr int32_t kStepTableSize = 1026;

    // The band-limited step minus the ideal step: 16 samples at 64 entries
    // per sample, -1 at entry 0, -0.5 at entry 512, 0 from entry 1022 on.
    static const double* stepTable();

    VorlaOscillator();

    // Back to the state after a prepare: restart at the next sample with new
    // random phases.
    void prepare();
    // One output sample at the current frequency and shape.
    double process();
    // frames output samples, the same as setting frequency and shape to
    // frequencies[i] and shapes[i] and calling process for each frame i.
    void processRun(const double* frequencies, const double* shapes, int32_t frames, double* out);
    // processRun of two oscillators (the left and the right channel's copy of
    // one voice), each with its own frequencies and shapes: the same results.
    // Multi-saw pairs whose coefficient updates fall on the same frames run
    // side by side in the two lanes of a register.
    static void processRunPair(VorlaOscillator& a, VorlaOscillator& b, const double* frequenciesA,
                               const double* frequenciesB, const double* shapesA, const double* shapesB,
                               int32_t frames, double* outA, double* outB);
    // processRun of count oscillators (count even, at most kMaxGroup; 2k and
    // 2k + 1 are a pair as in processRunPair), each with its own frequencies,
    // shapes and output: the same results. While every one plays the
    // multi-saw with the updates in step they run side by side, four to a
    // register on AVX2 processors.
    static constexpr int32_t kMaxGroup = 8;
    static void processRunGroup(VorlaOscillator* const* oscillators, const double* const* frequencies,
                                const double* const* shapes, double* const* out, int32_t count, int32_t frames);

    // Set by the owner each sample.
    double frequency = 0.1;  // cycles per sample
    double shape = 0.0;      // 0..1 (the owner may pass up to 1)
    int32_t mode = SawSync;
    int32_t countdown = 0;    // 0 recomputes the coefficients at the next sample
    int32_t modeInEffect = -1;  // -1 forces a restart
    // Source of the random start phases (the owner's generator); without one
    // the phases start at 0.
    rux::platform::Random* random = nullptr;

    double phase[7] = {};
    double increment[7] = {0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.02};
    double squareLevel[7] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    double pulseThreshold = 0.5;
    double pulseOffset = 0.0;
    double level = -0.5;
    uint8_t high = 0;
    double ring[kRingSize] = {};
    int32_t ringPosition = 0;

private:
    void restart();
    void updateCoefficients();
    // Adds a band-limited step of amplitude a that happened t samples ago (0..1).
    void insertStep(double t, double a);
    double crossModulatedIncrement();
    // One sample of mode M after the restart and coefficient checks.
    template <int32_t M>
    double sampleOf();
    template <int32_t M>
    void runMode(double* out, int32_t frames);
    // runMode<SawMulti> with the seven phases in four-lane registers (needs
    // wideLanesAvailable()).
    void runMultiSawWide(double* out, int32_t frames);
    // insertStep on the given ring and step rows, built for AVX2 (needs
    // wideLanesAvailable()).
    static void insertStepWide(double* ring, int32_t ringPosition, const double* rows, double t, double a);
    // The step table laid out in rows for insertStep (built on first use).
    static const double* stepRowTable();
    // runMode<SawMulti> of a and b, the two oscillators in the two lanes.
    static void runMultiSawPair(VorlaOscillator& a, VorlaOscillator& b, double* outA, double* outB, int32_t frames);
    // runMode<SawMulti> of o[0..3], one oscillator per lane of an AVX2
    // register (needs wideLanesAvailable()).
    static void runMultiSawQuad(VorlaOscillator* const* o, double* const* out, int32_t frames);
    // The same for o[0..7], one oscillator per lane of an AVX-512 register
    // (needs wideLanes512Available()).
    static void runMultiSawOct(VorlaOscillator* const* o, double* const* out, int32_t frames);
};

} // namespace Rux::Vy
