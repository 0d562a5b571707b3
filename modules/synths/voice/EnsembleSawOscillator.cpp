/*
 * Processes the ensemble's wrap events in time order, adding each one as a band-limited impulse to
 * the accumulator that step drains. All event times count in centre periods and drop by 1 at each
 * centre wrap.
 */
#include "modules/synths/voice/EnsembleSawOscillator.h"

namespace Rux::Vy {

namespace {

// More events than any valid increment and spread bring in one sample; the
// bound keeps a sample's work finite whatever the fields hold.
constexpr int32_t kEnsembleMaxEventsPerSample = 64;

} // namespace

void EnsembleSawOscillator::start(const float sideStartTimes[kSideSaws]) {
    buffer.clear();
    output = -3.0f;
    dcTerm = 0.0f;
    time = 1.0f;
    nextIndex = kCentre;
    nextTime = 1.0f;
    for (int32_t k = 0; k < kSideSaws; ++k) {
        sideTimes[k] = sideStartTimes[k];
        signs[k] = 0.707f;
        secondSigns[k] = 0.707f;
    }
    signs[kCentre] = 1.0f;
    secondSigns[kCentre] = 1.0f;
}

void EnsembleSawOscillator::addEvents(float inc) {
    for (int32_t n = 0; time > nextTime && n < kEnsembleMaxEventsPerSample; ++n) {
        const int32_t k = nextIndex;
        // The offset is the number of samples since the event: time 0.004 past it at inc 0.01
        // gives 0.4.
        addBandLimitedImpulse32(buffer, (time - nextTime) / inc, alternateScale * secondSigns[k] + signs[k] + baseHeight);
        signs[k] = -signs[k];
        if (signs[k] > 0.0f) secondSigns[k] = -secondSigns[k];
        if (k == kCentre) {
            for (float& p : sideTimes)
                if (p >= 1.0f) p -= 1.0f;
            time -= 1.0f;
        }
        nextTime = 1.0f;
        nextIndex = kCentre;
        for (int32_t j = 0; j < kSideSaws; ++j) {
            if (sideTimes[j] < nextTime) {
                nextTime = sideTimes[j];
                nextIndex = j;
            }
        }
        // A chosen side saw's stored time moves on by its period at once, so it already holds that
        // saw's following event.
        if (nextIndex != kCentre) sideTimes[nextIndex] += 1.0f + kDetune[nextIndex] * spread;
    }
}

} // namespace Rux::Vy
