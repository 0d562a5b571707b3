// The sample layers: a cymbal recording at a tunable speed with width,
// fade-in, spike and one of three treatments (plain, clipped to a filtered
// square, or a biased soft clip through biquads).
#include <algorithm>
#include <cmath>

#include "modules/synths/drum/DrumLayerKernels.h"

namespace Rux::Vy {


// Copies the settings and resets position, fade, spike envelope and filter setups for a new hit.
void DrumSampleLayer::start(const DrumSampleSettings& settings, const DrumRecording& recording, bool looping,
                            float inverseSampleRate, float sampleRate) {
    s = settings;
    // Only non-empty stereo recordings are played; anything else leaves data null and frames 0,
    // which marks the layer ended at once.
    const bool usable = !recording.empty() && recording.channels == 2;
    data = usable ? recording.data : nullptr;
    frames = usable ? recording.frames : 0;
    loop = looping;
    position = 0.0f;
    // Step per output sample relative to a fixed 44100 rate: at 48000 Hz and speed 1 it is
    // 0.91875.
    increment = inverseSampleRate * 44100.0f * s.speed;
    end = static_cast<float>(loop ? frames : frames - 1);
    ended = !data || end <= 0.0f;
    width = s.width;
    altValue = 1e-8f;
    const bool monoFilters = width < 0.01f;
    highPassOn = s.highPassCutoff > 0.0f;
    for (DrumLadderFilter& f : highPass) {
        f.setup(sampleRate, 5, s.highPassCutoff, s.resonance, 1.0f, 0.0f, monoFilters, 1.0f);
        f.updateCoefficients();
    }
    clipLowPass.setup(sampleRate * 0.5f, s.clipTap, s.clipCutoff, s.clipResonance, 0.0f, 0.0f, monoFilters, 1.0f);
    clipLowPass.updateCoefficients();
    previousLeft = previousRight = 0.0f;
    if (s.fadeInMs <= 0.0f) {
        fade = 0.0f;
        fadeStep = 1.0f;
    } else {
        fade = 0.0f;
        // Per-sample fade increment: a 10 ms fade at 48000 Hz gives 1/480.
        fadeStep = 1.0f / (s.fadeInMs * 0.001f * sampleRate);
    }
    spikeEnvelope = s.spikeStart;
    outputGain = s.trim * s.level * s.spikeNormaliser;
    thirdSection = s.clipTap != 2;
    // The swing biquads are designed only for this treatment.
    if (s.treatment == kDrumSampleSwing) {
        for (auto& channel : swing) {
            channel[0].design(1, s.swingLowPass, s.clipResonance * 10.0f + 0.5f, inverseSampleRate);
            channel[1].design(2, s.swingHighPass, s.resonance * 10.0f + 0.5f, inverseSampleRate);
            channel[2].design(3, s.swingHighPass, 1.0f, inverseSampleRate);
        }
    }
}

} // namespace Rux::Vy
