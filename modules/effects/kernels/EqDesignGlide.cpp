#include "modules/effects/kernels/EqDesignGlide.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

namespace {

// The coefficients of a type and switch at the given values: a pass-through
// that keeps the designed poles when inactive (EqBand's rule).
void designAt(int32_t type, bool active, float frequency, float bandwidth, float gainDb, float* c) {
    const EqCoefficients e = designEqCoefficients(frequency, bandwidth, gainDb, type);
    const bool filtering = active && type >= 0 && type < EqBand::kFlatType;
    c[0] = filtering ? e.b0 : 1.0f;
    c[1] = filtering ? e.b1 : -e.a1;
    c[2] = filtering ? e.b2 : -e.a2;
    c[3] = e.a1;
    c[4] = e.a2;
}

} // namespace

EqDesignPoint designPointOf(const EqBand& band) {
    return {band.frequency, band.bandwidth, band.gainDb, band.type, band.targetActive != 0};
}

void EqDesignGlide::init(float sampleRate) {
    if (!(sampleRate >= EqBand::kMinSampleRate)) sampleRate = EqBand::kMinSampleRate;
    rate_ = EqBand::kRampRateHz / sampleRate;
    position_ = 0.0f;
    left_ = 0;
}

void EqDesignGlide::start(const EqDesignPoint& from, const float* current, const EqDesignPoint& to,
                          const float* target) {
    from_ = from;
    to_ = to;
    std::copy(target, target + 5, target_);
    std::copy(current, current + 5, endC_);
    position_ = 1.0f;
    left_ = 0;
}

void EqDesignGlide::beginSegment() {
    std::copy(endC_, endC_ + 5, startC_);
    float p = position_;
    for (int32_t i = 0; i < kStep; ++i) {
        p += (EqBand::kRampFloor - p) * rate_;
        if (p < 0.0f) p = 0.0f;
    }
    inverseSpan_ = position_ > p ? 1.0f / (position_ - p) : 0.0f;
    segmentEnd_ = p;
    coefficientsAt(p, endC_);
    left_ = kStep;
}

void EqDesignGlide::coefficientsAt(float p, float* c) const {
    if (p <= 0.0f) {
        std::copy(target_, target_ + 5, c);
        return;
    }
    const float frequency = to_.frequency * std::pow(from_.frequency / to_.frequency, p);
    const float bandwidth = to_.bandwidth * std::pow(from_.bandwidth / to_.bandwidth, p);
    const float gainDb = to_.gainDb + p * (from_.gainDb - to_.gainDb);
    designAt(to_.type, to_.active, frequency, bandwidth, gainDb, c);
    if (from_.type != to_.type || from_.active != to_.active) {
        float old[5];
        designAt(from_.type, from_.active, frequency, bandwidth, gainDb, old);
        for (int j = 0; j < 5; ++j) c[j] += p * (old[j] - c[j]);
    }
}

} // namespace Rux::Vy
