// The tone layer: three decaying partials with attack pulses and an optional
// flam on the first, frequency-modulated by the 100 Hz noise band, driven
// into a clip and filtered by an oversampled low-pass and a high-pass.
#include <algorithm>
#include <cmath>

#include "modules/synths/drum/DrumLayerKernels.h"

namespace Rux::Vy {

void DrumToneVoiceLayer::start(const DrumToneSettings& settings, float ratio, float inverseSampleRate, float sampleRate,
                               const DrumRecording& band100) {
    s = settings;
    inverseRate = inverseSampleRate;
    reader.start(band100.data, band100.values());
    const float base = ratio * inverseSampleRate * s.frequencyFactor;
    const float f[3] = {s.f1, s.f1 * s.ratio2, s.f1 * s.ratio3};
    for (int k = 0; k < 3; ++k) {
        phases.partialPhases[k] = 0.75f;
        increment[k] = base * f[k];
        envelope[k] = 1.0f;
    }
    clock1 = clock2 = 0.0f;
    fade = 0.0f;
    previousDrive = 0.0f;
    lowPass.setup(sampleRate * 0.5f, 0, s.lowPassCutoff, 0.0f, 0.0f, 0.0f, true, 1.0f);
    highPass.setup(sampleRate, 5, s.highPassCutoff, 0.0f, 0.0f, 0.0f, true, 1.0f);
    lowPass.updateCoefficients();
    highPass.updateCoefficients();
}

} // namespace Rux::Vy
