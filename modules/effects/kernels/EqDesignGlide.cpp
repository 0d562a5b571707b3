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
    position_ = blend_ = 0.0f;
    queued_ = false;
    left_ = 0;
}

void EqDesignGlide::start(const EqDesignPoint& from, const float* current, const EqDesignPoint& to,
                          const float* target) {
    from_ = from;
    to_ = to;
    older_ = shapeOf(from);
    newer_ = shapeOf(to);
    queued_ = false;
    blend_ = older_ == newer_ ? 0.0f : 1.0f;
    position_ = 1.0f;
    std::copy(target, target + 5, target_);
    std::copy(current, current + 5, endC_);
    left_ = 0;
}

void EqDesignGlide::redirect(const float* current, const EqDesignPoint& to, const float* target) {
    // The values glide on from those reached.
    const float p = position_;
    from_.frequency = to_.frequency * std::pow(from_.frequency / to_.frequency, p);
    from_.bandwidth = to_.bandwidth * std::pow(from_.bandwidth / to_.bandwidth, p);
    from_.gainDb = to_.gainDb + p * (from_.gainDb - to_.gainDb);
    to_ = to;
    position_ = 1.0f;
    const Shape shape = shapeOf(to);
    if (queued_) {
        next_ = shape;
        queued_ = !(shape == newer_);
    } else if (blend_ > 0.0f) {
        if (shape == older_) {
            // Back to the shape the blend left: it turns round where it is.
            std::swap(older_, newer_);
            blend_ = 1.0f - blend_;
        } else if (!(shape == newer_)) {
            next_ = shape;
            queued_ = true;
        }
    } else if (!(shape == newer_)) {
        older_ = newer_;
        newer_ = shape;
        blend_ = 1.0f;
    }
    std::copy(target, target + 5, target_);
    std::copy(current, current + 5, endC_);
    left_ = 0;
}

float EqDesignGlide::advance(float p) const {
    for (int32_t i = 0; i < kStep; ++i) {
        p += (EqBand::kRampFloor - p) * rate_;
        if (p < 0.0f) p = 0.0f;
    }
    return p;
}

void EqDesignGlide::beginSegment() {
    std::copy(endC_, endC_ + 5, startC_);
    position_ = position_ > 0.0f ? advance(position_) : 0.0f;
    blend_ = blend_ > 0.0f ? advance(blend_) : 0.0f;
    if (blend_ == 0.0f && queued_) {
        // The next shape blends in from the one just reached.
        older_ = newer_;
        newer_ = next_;
        queued_ = false;
        blend_ = 1.0f;
    }
    coefficientsAt(position_, blend_, endC_);
    left_ = kStep;
}

void EqDesignGlide::coefficientsAt(float p, float b, float* c) const {
    if (p <= 0.0f && b <= 0.0f && !queued_) {
        std::copy(target_, target_ + 5, c);
        return;
    }
    const float frequency = to_.frequency * std::pow(from_.frequency / to_.frequency, p);
    const float bandwidth = to_.bandwidth * std::pow(from_.bandwidth / to_.bandwidth, p);
    const float gainDb = to_.gainDb + p * (from_.gainDb - to_.gainDb);
    designAt(newer_.type, newer_.active, frequency, bandwidth, gainDb, c);
    if (b > 0.0f) {
        float old[5];
        designAt(older_.type, older_.active, frequency, bandwidth, gainDb, old);
        for (int j = 0; j < 5; ++j) c[j] += b * (old[j] - c[j]);
    }
}

} // namespace Rux::Vy
