#pragma once
// The fade of a cut note (controller 120, all sound off), for the synths
// whose own settings have no fast stop: a per-sample factor with a time
// constant of 2 ms, so that a cut voice is below -90 dB within about 20 ms
// at every sample rate and clicks no more than a very short release.

#include <cmath>

namespace Rux::Vy {

inline float cutFadePerSample(float sampleRate) {
    return sampleRate > 0.0f && std::isfinite(sampleRate) ? std::exp(-500.0f / sampleRate) : 0.99f;
}

} // namespace Rux::Vy
