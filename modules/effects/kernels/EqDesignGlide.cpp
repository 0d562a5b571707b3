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
    maxWaitSteps_ = static_cast<int32_t>(kMaxWaitSeconds * sampleRate) / kStep;
    waited_ = 0;
    position_ = gainPosition_ = blend_ = 0.0f;
    queued_ = false;
    left_ = 0;
    event_ = kKeepShapes;
    freshNewer_ = false;
    shareStart_ = shareEnd_ = lastShare_ = 0.0f;
}

void EqDesignGlide::start(const EqDesignPoint& from, const float* current, const EqDesignPoint& to,
                          const float* target) {
    from_ = from;
    to_ = to;
    older_ = shapeOf(from);
    newer_ = shapeOf(to);
    queued_ = false;
    blend_ = older_ == newer_ ? 0.0f : 1.0f;
    position_ = gainPosition_ = 1.0f;
    waited_ = 0;
    event_ = blend_ > 0.0f ? kNewShape : kKeepShapes;
    if (ordered_) orderMoves();
    std::copy(target, target + 5, target_);
    if (crossfade_)
        beginShapes(current);
    else
        std::copy(current, current + 5, endC_);
    left_ = 0;
}

void EqDesignGlide::redirect(const float* current, const EqDesignPoint& to, const float* target) {
    // The values glide on from those reached.
    const float p = position_;
    const float frequency = to_.frequency * std::pow(from_.frequency / to_.frequency, p);
    const float bandwidth = to_.bandwidth * std::pow(from_.bandwidth / to_.bandwidth, p);
    const float gainDb = to_.gainDb + gainPosition_ * (from_.gainDb - to_.gainDb);
    from_.gainDb = p > 0.0f && newer_.type == kBell ? bellGainOnTheWay(frequency, bandwidth, gainDb) : gainDb;
    from_.frequency = frequency;
    from_.bandwidth = bandwidth;
    to_ = to;
    position_ = gainPosition_ = 1.0f;
    const Shape shape = shapeOf(to);
    event_ = kKeepShapes;
    if (queued_) {
        next_ = shape;
        queued_ = !(shape == newer_);
    } else if (blend_ > 0.0f) {
        if (shape == older_) {
            // Back to the shape the blend left: it turns round where it is.
            std::swap(older_, newer_);
            blend_ = 1.0f - blend_;
            event_ = kTurnRound;
        } else if (!(shape == newer_)) {
            next_ = shape;
            queued_ = true;
        }
    } else if (!(shape == newer_)) {
        older_ = newer_;
        newer_ = shape;
        blend_ = 1.0f;
        event_ = kNewShape;
    }
    if (ordered_) orderMoves();
    std::copy(target, target + 5, target_);
    if (crossfade_)
        beginShapes(current);
    else
        std::copy(current, current + 5, endC_);
    left_ = 0;
}

void EqDesignGlide::beginShapes(const float* current) {
    const bool blending = blend_ > 0.0f || queued_;
    if (event_ == kNewShape) {
        // The filter heard so far goes on as the older shape, at full share.
        std::copy(current, current + 5, olderEnd_);
        shareEnd_ = blend_;
        freshNewer_ = true;
    } else if (event_ == kTurnRound) {
        std::copy(lastOlder_, lastOlder_ + 5, endC_);
        std::copy(current, current + 5, olderEnd_);
        shareEnd_ = blending ? 1.0f - lastShare_ : 0.0f;
        return;
    } else {
        std::copy(lastOlder_, lastOlder_ + 5, olderEnd_);
        shareEnd_ = blending ? lastShare_ : 0.0f;
    }
    std::copy(current, current + 5, endC_);
}

namespace {

bool isCut(int32_t type) { return type >= 0 && type <= 3; }
bool hasGain(int32_t type) { return type >= 4 && type <= 6; }

} // namespace

void EqDesignGlide::orderMoves() {
    const bool heard = older_.active || newer_.active || (queued_ && next_.active);
    if (!heard) {
        // Nothing on either side is heard: the design is taken at once.
        position_ = gainPosition_ = blend_ = 0.0f;
        if (queued_) newer_ = next_;
        older_ = newer_;
        queued_ = false;
        return;
    }
    if (blend_ == 1.0f && !queued_ && older_.active != newer_.active) {
        // A switch in or out: the values of the side heard, the blend alone moves.
        if (newer_.active)
            from_ = {to_.frequency, to_.bandwidth, to_.gainDb, from_.type, from_.active};
        else
            to_ = {from_.frequency, from_.bandwidth, from_.gainDb, to_.type, to_.active};
        position_ = gainPosition_ = 0.0f;
        orderBlend();
        return;
    }
    const int32_t type = newer_.active ? newer_.type : older_.type;
    if (to_.gainDb == from_.gainDb || !hasGain(type))
        gainPosition_ = 0.0f;
    else
        gainOrder_ = to_.gainDb < from_.gainDb ? kQuieter : kLouder;
    orderBlend();
    if (to_.frequency == from_.frequency && to_.bandwidth == from_.bandwidth) {
        position_ = 0.0f;
    } else if (isCut(type) && to_.frequency != from_.frequency) {
        // Low-pass types 0 and 2 close downwards, high-pass 1 and 3 upwards.
        const bool closes = (type == 1 || type == 3) == (to_.frequency > from_.frequency);
        valueOrder_ = closes ? kQuieter : kLouder;
    } else {
        // A cut's bandwidth changes with its slope: it moves with the blend.
        valueOrder_ = isCut(type) && blend_ > 0.0f ? blendOrder_ : kAcross;
    }
}

void EqDesignGlide::orderBlend() {
    if (older_.active == newer_.active) {
        // A cut of first order made second, a steeper slope, makes it quieter.
        const bool steeper = isCut(older_.type) && isCut(newer_.type) && older_.type < 2 && newer_.type >= 2;
        const bool flatter = isCut(older_.type) && isCut(newer_.type) && older_.type >= 2 && newer_.type < 2;
        blendOrder_ = !older_.active ? kAcross : steeper ? kQuieter : flatter ? kLouder : kAcross;
        return;
    }
    // A cut switched in, or a band that boosts switched out, makes it quieter.
    const Shape& on = newer_.active ? newer_ : older_;
    const bool quieter = isCut(on.type) ? newer_.active : (to_.gainDb > 0.0f) != newer_.active;
    blendOrder_ = quieter ? kQuieter : kLouder;
}

int32_t EqDesignGlide::pendingOrder() const {
    int32_t order = kSettled;
    if (position_ > 0.0f) order = std::min(order, valueOrder_);
    if (gainPosition_ > 0.0f) order = std::min(order, gainOrder_);
    if (blend_ > 0.0f || queued_) order = std::min(order, blendOrder_);
    return order;
}

float EqDesignGlide::advance(float p, float rate) const {
    for (int32_t i = 0; i < kStep; ++i) {
        p += (EqBand::kRampFloor - p) * rate;
        if (p < 0.0f) p = 0.0f;
    }
    return p;
}

float EqDesignGlide::moved(float p, int32_t order, bool gain) const {
    if (p <= 0.0f) return 0.0f;
    if (!ordered_) return advance(p, rate_);
    if (order > gate_ && waited_ < maxWaitSteps_) return p;
    return advance(p, gain && order == kQuieter ? kQuieterSpeedUp * rate_ : rate_);
}

void EqDesignGlide::beginSegment() {
    std::copy(endC_, endC_ + 5, startC_);
    std::copy(olderEnd_, olderEnd_ + 5, olderStart_);
    shareStart_ = shareEnd_;
    if (ordered_) {
        // How long the gate has held a move back: past maxWaitSteps_, the
        // move goes on whatever still runs elsewhere.
        const bool held = (position_ > 0.0f && valueOrder_ > gate_) || (gainPosition_ > 0.0f && gainOrder_ > gate_) ||
                          (blend_ > 0.0f && blendOrder_ > gate_);
        if (held && waited_ < maxWaitSteps_) ++waited_;
    }
    position_ = moved(position_, valueOrder_, false);
    gainPosition_ = ordered_ ? moved(gainPosition_, gainOrder_, true) : position_;
    blend_ = moved(blend_, blendOrder_, false);
    if (blend_ == 0.0f && queued_) {
        // The next shape blends in from the one just reached.
        older_ = newer_;
        newer_ = next_;
        queued_ = false;
        blend_ = 1.0f;
        if (ordered_) orderBlend();
        if (crossfade_) {
            // The newer filter goes on as the older one; the new shape starts from rest.
            event_ = kNewShape;
            std::copy(startC_, startC_ + 5, olderStart_);
            shareStart_ = 1.0f;
            freshNewer_ = true;
        }
    }
    if (crossfade_) {
        coefficientsAt(position_, gainPosition_, blend_, endC_, olderEnd_);
        shareEnd_ = blend_;
        if (freshNewer_) {
            std::copy(endC_, endC_ + 5, startC_);
            freshNewer_ = false;
        }
    } else {
        coefficientsAt(position_, gainPosition_, blend_, endC_);
    }
    left_ = kStep;
}

namespace {

// The level in dB of a bell at f0 (fractions of the Nyquist frequency) at
// the frequency f, as EqBand designs it.
float bellDbAt(float f0, float bandwidth, float gainDb, float f) {
    const EqCoefficients e = designEqCoefficients(f0, bandwidth, gainDb, EqDesignGlide::kBell);
    const double w = 3.14159265358979 * static_cast<double>(f);
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    // y = b0 x + s1, s1 = b1 x + a1 y + s2, s2 = b2 x + a2 y: H = B(z) / (1 - a1/z - a2/z^2).
    const double nr = e.b0 + e.b1 * c1 + e.b2 * c2, ni = -(e.b1 * s1 + e.b2 * s2);
    const double dr = 1.0 - e.a1 * c1 - e.a2 * c2, di = e.a1 * s1 + e.a2 * s2;
    return static_cast<float>(10.0 * std::log10((nr * nr + ni * ni) / std::max(dr * dr + di * di, 1e-30)));
}

} // namespace

float EqDesignGlide::bellGainOnTheWay(float frequency, float bandwidth, float gainDb) const {
    if (!ordered_ || !(gainDb > 0.0f) || from_.frequency == to_.frequency) return gainDb;
    // The share of the gain that either end's bell gives here, squared: a
    // wide bell at that gain would still pass the louder end's level at the
    // frequencies it has left behind.
    const float share =
        std::max(bellDbAt(from_.frequency, bandwidth, gainDb, frequency), bellDbAt(to_.frequency, bandwidth, gainDb, frequency)) /
        gainDb;
    const float squared = share * share;
    return squared < 1.0f ? gainDb * std::max(squared, 0.0f) : gainDb;
}

float EqDesignGlide::shelfBandwidthOnTheWay(float p, float bandwidth) const {
    if (!ordered_ || !(p > 0.0f) || from_.frequency == to_.frequency || !(bandwidth < kShelfFlatBandwidth))
        return bandwidth;
    // Held fully down over the way but for its last and first few
    // hundredths (at p = 1 the design it leaves, at 0 the one it reaches),
    // where the frequency is close to its end's.
    const float hold = std::min({25.0f * p, 25.0f * (1.0f - std::min(p, 1.0f)), 1.0f});
    return bandwidth * std::pow(kShelfFlatBandwidth / bandwidth, hold);
}

void EqDesignGlide::coefficientsAt(float p, float g, float b, float* c, float* older) const {
    if (p <= 0.0f && g <= 0.0f && b <= 0.0f && !queued_) {
        std::copy(target_, target_ + 5, c);
        if (older) std::copy(target_, target_ + 5, older);
        return;
    }
    const float frequency = to_.frequency * std::pow(from_.frequency / to_.frequency, p);
    const float bandwidth = to_.bandwidth * std::pow(from_.bandwidth / to_.bandwidth, p);
    const float gainDb = to_.gainDb + g * (from_.gainDb - to_.gainDb);
    const float bellGainDb = p > 0.0f ? bellGainOnTheWay(frequency, bandwidth, gainDb) : gainDb;
    const float shelfBandwidth = shelfBandwidthOnTheWay(p, bandwidth);
    const auto widthOf = [&](int32_t type) { return isShelf(type) ? shelfBandwidth : bandwidth; };
    designAt(newer_.type, newer_.active, frequency, widthOf(newer_.type), newer_.type == kBell ? bellGainDb : gainDb, c);
    if (b > 0.0f) {
        float old[5];
        float* o = older ? older : old;
        designAt(older_.type, older_.active, frequency, widthOf(older_.type), older_.type == kBell ? bellGainDb : gainDb,
                 o);
        if (!older)
            for (int j = 0; j < 5; ++j) c[j] += b * (old[j] - c[j]);
    } else if (older) {
        std::copy(c, c + 5, older);
    }
}

} // namespace Rux::Vy
