#pragma once
// Signal processors of the rise synth's channel path and output: the
// multimode ladder filter (23 responses mixed from a four-stage ladder with a
// clipped resonance loop), the distortion unit (Overdrive, Distortion, Hard
// Clip, Rectify, Resample) and the per-frame output stage helpers (pumper,
// stereo width, pan).

#include <cstdint>

namespace Rux::Vy {

class VorlaFilter {
public:
    enum Mode : int32_t {
        LP4 = 0, LP3, LP2, LP1, BP2, BP4, HP2_LP1, HP3_LP1, HP4, HP3, HP2, HP1, BR2, BR4,
        BR2_LP1, BR2_LP2, HP1_BR2, BP2_BR2, HP1_LP2, HP1_LP3, AP3, AP3_LP1, HP1_AP3,
        kNumModes
    };

    VorlaFilter() = default;

    // Clears the state and forces the mix to be set up again; a new positive
    // rate also updates the rate-dependent values.
    void reset(double sampleRate);
    // Samples between two reads of cutoff and resonance.
    static constexpr int32_t kCoefficientInterval = 32;
    // One sample; cutoff (cycles per sample) and resonance (0..1) are read
    // every 32 samples.
    double process(double x);

    // The mode and coefficient update that begins every sample of process
    // (for code that runs the arithmetic itself, on two filters at once).
    void prepareSample();
    // Whether prepareSample has more to do than count down.
    bool updateDue() const { return mode != modeInEffect || countdown <= 0; }

    // Set by the owner.
    int32_t mode = LP4;
    double cutoff = 1.0;
    double resonance = 0.0;
    int32_t countdown = 0;  // 0 recomputes the coefficients at the next sample

    double sampleRate = 0.0;
    double inverseRate = 0.0;
    int32_t modeInEffect = -1;
    double feedback = 0.0;
    double inputOffset = 1e-15;
    double levelGain = 0.001;
    double targetCutoff = 0.01;
    double smoothedCutoff = 0.01;
    double threshold = 0.0;  // 100 Hz as a fraction of the Nyquist frequency
    double mix[5] = {0.0, 0.0, 0.0, 0.0, 1.0};
    double resonator[2] = {0.0, 0.0};
    double envelope = 0.0;
    double previousInput = 0.0;
    double stages[4] = {0.0, 0.0, 0.0, 0.0};
};

class VorlaDistortion {
public:
    enum Mode : int32_t { Overdrive = 0, Distortion = 1, HardClip = 2, Rectify = 3, Resample = 5 };

    VorlaDistortion() = default;

    // New positive rate: clears the filter states and sets the filters up for
    // it. Always: clears the gains and forces a mode set-up at the next sample.
    void reset(float sampleRate);
    float process(float x);

    // The mode and gain update that begins every sample of process.
    void prepareSample();
    // Whether prepareSample has more to do than count down.
    bool updateDue() const { return needsSetup || mode != modeInEffect || countdown <= 0; }

    // Set by the owner.
    int32_t mode = Overdrive;
    float drive = 0.5f;

    float sampleRate = 0.0f;
    float inverseRate = 0.0f;
    int32_t modeInEffect = -1;
    bool needsSetup = true;  // set by reset: the next sample sets the mode up
    int32_t countdown = 0;
    float dryGain = 0.0f;
    float driveAmount = 0.0f;
    float driveGain = 0.0f;
    float bias = 0.0f;
    float secondBias = 0.0f;
    float outputGain = 0.0f;
    float holdGain = 0.0f;
    float rectifyGain = 0.0f;
    float holdPhase = 0.0f;
    float holdRate = 0.0f;
    float heldValue = 0.0f;
    // One-pole filters: coefficient, gain ((a + 1) / 2 or (1 - b) / 2), last
    // input, last output.
    struct OnePole {
        float a = 0.0f;
        float g = 0.0f;
        float x1 = 0.0f;
        float y1 = 0.0f;
    };
    OnePole inputHighPass;
    OnePole lowPass;
    OnePole secondHighPass;
    int32_t mask = 0;

private:
    void setupMode();
    void updateGains();
};

// One-pole coefficient a for a cutoff u given as a fraction of the Nyquist
// frequency (u clamped to minimum..maximum).
float vorlaOnePoleCoefficient(double u, double minimum, double maximum);

// Output stage of the rise synth, per frame.
namespace VorlaOutput {
// Pumper target gain at beat position beat for a period in beats and depth
// 0..1; 1 at depth 0.
float pumperTarget(double beat, float periodBeats, float depth);
// Stereo width W: 1 keeps l and r, 0 gives l on both sides.
inline void stereoWidth(float w, float l, float r, float& left, float& right) {
    left = ((w * w - w + 2.0f) * l - r * (w - 1.0f) * w) * 0.5f;
    right = ((w + 1.0f) * r - (w - 1.0f) * l) * w * 0.5f - (w - 1.0f) * left;
}
// Pan factors for the Pan curve value p (0.5 centre).
inline void panFactors(double p, float& left, float& right) {
    if (p > 0.5) {
        left = static_cast<float>(2.0 - 2.0 * p);
        right = 1.0f;
    } else {
        left = 1.0f;
        right = static_cast<float>(2.0 * p);
    }
}
// Pumper gain moves towards the target by this fraction of the difference.
inline float pumperSmoothing(float sampleRate) { return 4410.0f / sampleRate; }
// Fade-in step per frame (10 ms to full level).
inline float fadeStep(float sampleRate) { return 100.0f / sampleRate; }
}  // namespace VorlaOutput

} // namespace Rux::Vy
