// The tone layer: three decaying partials with attack pulses and an optional
// flam on the first, frequency-modulated by the 100 Hz noise band, driven
// into a clip and filtered by an oversampled low-pass and a high-pass.
#include <algorithm>
#include <cmath>

#include "modules/synths/drum/DrumLayers.h"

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

float DrumToneVoiceLayer::next(bool& attacksOver) {
    const float n = reader.next(s.f1);
    const float fm = 1.0f + s.noiseDepth * n;
    float* ph = phases.partialPhases;
    const float attack = s.attackTime;

    float p1 = 0.0f;
    bool firstOver = false;
    if (clock1 >= s.flam) {
        const float t = clock1 - s.flam;
        if (t < attack) {
            const float c = 1.0f - t / attack;
            p1 = (1.0f - c * c) * s.level[0];
        } else {
            firstOver = true;
            p1 = readDrumWave(ph[0]) * envelope[0] * s.level[0];
            envelope[0] *= s.decay[0];
            if (envelope[0] < 1e-6f) envelope[0] = 0.0f;
            ph[0] += increment[0] * fm;
        }
    }
    float p23;
    bool restOver = false;
    if (clock2 < attack) {
        const float c = 1.0f - clock2 / attack;
        p23 = (1.0f - c * c) * (s.level[1] + s.level[2]);
    } else {
        restOver = true;
        p23 = readDrumWave(ph[2]) * envelope[2] * s.level[2] + readDrumWave(ph[1]) * envelope[1] * s.level[1];
        for (int k = 1; k < 3; ++k) {
            envelope[k] *= s.decay[k];
            if (envelope[k] < 1e-6f) envelope[k] = 0.0f;
            ph[k] += increment[k] * fm;
        }
    }
    attacksOver = firstOver && restOver;

    const float x = (p1 + p23) * 0.25f * s.drive;
    float first = std::clamp(0.5f * (x + previousDrive), -1.0f, 1.0f);
    lowPass.processMono(first, false);
    const float low = lowPass.processMono(std::clamp(x, -1.0f, 1.0f), false);
    previousDrive = x;
    const float high = highPass.processMono(low, false);
    clock1 += inverseRate;
    clock2 += inverseRate;
    fade = std::min(fade + s.fadeInStep, 1.0f);
    return fade * 3.0f * high;
}

} // namespace Rux::Vy
