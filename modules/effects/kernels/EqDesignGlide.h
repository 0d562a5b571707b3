#pragma once
// How an equaliser stage moves from one design to the next over its ramp of
// about 20 ms. A straight blend of the five coefficients of two designs far
// apart passes through sharp resonances that the carried filter states ring
// at far above full scale (a 24 dB low cut moved from 20 Hz to 8 kHz reaches
// +36 dBFS on full-scale noise). Here the design itself glides instead: the
// frequency and the bandwidth on a log scale and the gain in dB move from
// the old design to the new one along the ramp position p (1 at the old
// design, 0 at the new, falling toward -0.2 at EqBand's ramp rate and held
// at 0), the coefficients are designed afresh every kStep samples of the
// ramp and blended between those points. Two designs of a different type or
// switch are both designed at the gliding values and blended by a position
// of their own, so that both sides share one frequency throughout.
//
// A ramp may be redirected while it runs (redirect): the values then glide
// on from where they are to the new design, and a change of type or switch
// blends on from the blend reached, so that a move is never held back by
// the ramp before it.
//
// Audio side only; nothing allocates.

#include <cstdint>

#include "engine/dsp/EqBand.h"

namespace Rux::Vy {

// One design as EqBand keeps it: its clamped values and the switch it took.
struct EqDesignPoint {
    float frequency = 0.5f;  // fraction of the Nyquist frequency
    float bandwidth = 1.0f;  // 1 / Q
    float gainDb = 0.0f;
    int32_t type = EqBand::kFlatType;
    bool active = false;
};

// The latest design of band (after EqBand::design).
EqDesignPoint designPointOf(const EqBand& band);

class EqDesignGlide {
public:
    static constexpr int32_t kStep = 16;

    // The ramp rate for sampleRate (raised to 32000 when lower); no ramp runs.
    void init(float sampleRate);

    // A ramp from the design `from`, whose coefficients (b0 b1 b2 a1 a2) are
    // current, to `to`, designed as target; the position starts at 1.
    void start(const EqDesignPoint& from, const float* current, const EqDesignPoint& to, const float* target);

    // While a ramp runs: the ramp goes on from the coefficients of its last
    // step (current) to `to`, designed as target.
    void redirect(const float* current, const EqDesignPoint& to, const float* target);

    // One sample of the ramp: the positions move on and c receives the
    // coefficients of this sample.
    void step(float* c) {
        if (left_ == 0) beginSegment();
        --left_;
        const float t = static_cast<float>(left_) * (1.0f / static_cast<float>(kStep));  // 1 at the segment's start
        for (int j = 0; j < 5; ++j) c[j] = endC_[j] + t * (startC_[j] - endC_[j]);
    }

    // The ramp has reached the new design.
    bool done() const { return left_ == 0 && position_ == 0.0f && blend_ == 0.0f && !queued_; }
    float position() const { return position_; }

private:
    struct Shape {
        int32_t type = EqBand::kFlatType;
        bool active = false;
        bool operator==(const Shape&) const = default;
    };
    static Shape shapeOf(const EqDesignPoint& p) { return {p.type, p.active}; }

    void beginSegment();
    float advance(float p) const;
    // The coefficients at value position p and blend position b.
    void coefficientsAt(float p, float b, float* c) const;

    // The values glide from from_ to to_ along position_; the shape blends
    // from older_ to newer_ along blend_ (the share of older_), and a third
    // shape asked for while a blend runs (queued_) follows once it is over.
    EqDesignPoint from_;
    EqDesignPoint to_;
    Shape older_;
    Shape newer_;
    Shape next_;
    bool queued_ = false;
    float target_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float position_ = 0.0f;
    float blend_ = 0.0f;
    float rate_ = EqBand::kRampRateHz / 44100.0f;
    // The current segment: from startC_ to endC_, kStep samples later.
    float startC_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float endC_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int32_t left_ = 0;
};

} // namespace Rux::Vy
