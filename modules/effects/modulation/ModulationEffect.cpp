/*
 * Keeps the sample rate within kMinRate..kMaxRate at construction and after each base prepare,
 * recomputing the values derived from it when it is moved. It also reads tempo and song position
 * from the stream, with fallbacks when the stream is absent or its values are not finite.
 */
#include "modules/effects/modulation/ModulationEffect.h"

#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

ModulationEffect::ModulationEffect(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : EffectModule(parent, streamInfo) {
    boundRate();
}

bool ModulationEffect::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    boundRate();
    return true;
}

void ModulationEffect::boundRate() {
    // A rate that is not a number fails both tests and so becomes kMinRate.
    if (sampleRate >= kMinRate && sampleRate <= kMaxRate) return;
    sampleRate = sampleRate > kMaxRate ? kMaxRate : kMinRate;
    inverseSampleRate = 1.0f / sampleRate;
    smoothingStep = std::max(32.0f * inverseSampleRate, 1.0f / static_cast<float>(preparedBlockSize_));
    tailLength = static_cast<int32_t>(static_cast<double>(sampleRate) * 0.2);
}

double ModulationEffect::quarterNotesPerSample() const {
    double bpm = streamInfo_ ? streamInfo_->getTempo() : 120.0;
    if (!std::isfinite(bpm)) bpm = 120.0;
    bpm = std::clamp(bpm, 1.0, 1000.0);
    // At 120 BPM and 48 kHz this is 120 / 2880000, about 0.0000417 quarter notes per sample.
    return bpm / (60.0 * static_cast<double>(sampleRate));
}

double ModulationEffect::gridPosition() const {
    if (!streamInfo_) return 0.0;
    const double p = streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset();
    return std::isfinite(p) && std::fabs(p) < 1e12 ? p : 0.0;
}

} // namespace Rux::Vy
