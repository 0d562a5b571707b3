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
// An owner may order the moves of its glides (setOrdered): each change is
// then split into the moves that make the stage quieter (a gain that falls,
// a cut that closes or is switched in, a boost switched out), the moves of
// the frequency and bandwidth, and the moves that make it louder (a gain
// that rises, a cut that opens or is switched out, a boost switched in).
// A falling gain runs three times as fast; the later kinds move only as far
// as the owner's gate lets them (setGate, the earliest kind of move still
// running in any of its stages), so that across all its stages the way
// between two settings goes down first and up last; none is held back for
// more than kMaxWaitSeconds. A switch in or out
// blends at the values of the active side. A boosting bell moved across
// the input is held on its way to no more than either end's bell gives
// where it passes, and a shelf narrower than one without overshoot moves
// its frequency with its width opened up to that one's.
//
// An owner may crossfade the two shapes of a change of type or switch
// (setCrossfadingShapes): the ramp then gives the coefficients of both
// shapes at the gliding values and the older shape's share, for two filters
// run side by side while the blend lasts, instead of one set blended from
// the two sets of coefficients (whose poles and zeros belong to neither
// shape, and ring far above both where they pass close to the input).
//
// Audio side only; nothing allocates.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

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
    // The kinds of move of an ordered glide, in the order they run.
    enum Order : int32_t { kQuieter = 0, kAcross = 1, kLouder = 2, kSettled = 3 };
    static constexpr float kQuieterSpeedUp = 3.0f;
    static constexpr int32_t kBell = 4;  // EqBand's peak type
    // The longest a move is held back by the gate (five ramp times, longer
    // than a preset's rows arriving one per block take), so that moves
    // running on elsewhere (a frequency swept by automation) delay a rise
    // but never keep it from happening.
    static constexpr float kMaxWaitSeconds = 0.1f;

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

    // Crossfading (setCrossfadingShapes): one sample of the ramp; c receives
    // the newer shape's coefficients, older the older shape's and *share the
    // older shape's share of the output (0 once the blend is over). Returns
    // how the owner's two filters change roles (ShapeEvent).
    int32_t stepShapes(float* c, float* older, float* share) {
        int32_t event = kKeepShapes;
        if (left_ == 0) {
            beginSegment();
            event = event_;
            event_ = kKeepShapes;
        }
        --left_;
        const float t = static_cast<float>(left_) * (1.0f / static_cast<float>(kStep));
        for (int j = 0; j < 5; ++j) {
            c[j] = endC_[j] + t * (startC_[j] - endC_[j]);
            older[j] = olderEnd_[j] + t * (olderStart_[j] - olderEnd_[j]);
            lastOlder_[j] = older[j];
        }
        *share = shareEnd_ + t * (shareStart_ - shareEnd_);
        lastShare_ = *share;
        return event;
    }

    // How the owner's two filters of a crossfade change roles.
    enum ShapeEvent : int32_t {
        kKeepShapes = 0,
        kNewShape = 1,    // the newer filter becomes the older one; the newer starts from rest
        kTurnRound = 2,   // the two filters swap roles
    };
    void setCrossfadingShapes(bool on) { crossfade_ = on; }
    bool crossfadingShapes() const { return crossfade_; }
    // After start or redirect: how the two filters change roles there.
    int32_t takeShapeEvent() {
        const int32_t e = crossfade_ ? event_ : kKeepShapes;
        event_ = kKeepShapes;
        return e;
    }
    // The owner's two filters' states (newer, older) change roles at an event.
    template <size_t N>
    static void changeRoles(int32_t event, double (&newer)[N], double (&older)[N]) {
        if (event == kNewShape) {
            std::copy(newer, newer + N, older);
            std::fill(newer, newer + N, 0.0);
        } else if (event == kTurnRound) {
            std::swap(newer, older);
        }
    }

    // The ramp has reached the new design.
    bool done() const { return left_ == 0 && position_ == 0.0f && gainPosition_ == 0.0f && blend_ == 0.0f && !queued_; }
    float position() const { return position_; }

    // Set once by the owner before any ramp: the moves are ordered (above).
    void setOrdered(bool on) { ordered_ = on; }
    bool ordered() const { return ordered_; }
    // The latest kind of move allowed to run from the next step on (kSettled: all).
    void setGate(int32_t gate) { gate_ = gate; }
    // The earliest kind of move still to run (kSettled when none is).
    int32_t pendingOrder() const;

private:
    struct Shape {
        int32_t type = EqBand::kFlatType;
        bool active = false;
        bool operator==(const Shape&) const = default;
    };
    static Shape shapeOf(const EqDesignPoint& p) { return {p.type, p.active}; }

    void beginSegment();
    float advance(float p, float rate) const;
    // The position of a move of the given kind after one more step (a gain
    // that falls moves faster).
    float moved(float p, int32_t order, bool gain) const;
    // The coefficients at frequency/bandwidth position p, gain position g
    // and blend position b; given older (crossfading), the older shape's
    // go there instead of being blended into c.
    void coefficientsAt(float p, float g, float b, float* c, float* older = nullptr) const;
    // Crossfading: the segment ends after a start or redirect, from the
    // newer filter's current coefficients.
    void beginShapes(const float* current);
    // Ordered: the kinds of the moves of from_ -> to_ and of the blend, and
    // the values of a switch taken from the active side.
    // Ordered: the gain of a boosting bell at the frequency and bandwidth
    // reached on its way from from_ to to_, no higher than either end's
    // bell is there, so that a bell moving across the input is not heard
    // louder than where it comes from or goes to.
    float bellGainOnTheWay(float frequency, float bandwidth, float gainDb) const;
    // Ordered: the bandwidth of a shelf whose frequency moves, at position
    // p of the way, no narrower than a shelf without overshoot has over the
    // middle of the way, so that the bump (or dip) a narrow shelf has next
    // to its corner is not carried across the input.
    float shelfBandwidthOnTheWay(float p, float bandwidth) const;
    static bool isShelf(int32_t type) { return type == 5 || type == 6; }
    static constexpr float kShelfFlatBandwidth = 1.41421356f;  // Q 0.707
    void orderMoves();
    void orderBlend();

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
    float position_ = 0.0f;      // frequency and bandwidth (and gain when not ordered)
    float gainPosition_ = 0.0f;  // gain, ordered
    float blend_ = 0.0f;
    bool ordered_ = false;
    int32_t gate_ = kSettled;
    int32_t valueOrder_ = kAcross;
    int32_t gainOrder_ = kAcross;
    int32_t blendOrder_ = kAcross;
    int32_t waited_ = 0;  // steps a move of this ramp has been held back
    int32_t maxWaitSteps_ = 0;
    float rate_ = EqBand::kRampRateHz / 44100.0f;
    // The current segment: from startC_ to endC_, kStep samples later.
    float startC_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float endC_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int32_t left_ = 0;
    // Crossfading: the older shape's segment, its share, and the values of
    // the last sample stepped.
    bool crossfade_ = false;
    int32_t event_ = kKeepShapes;
    float olderStart_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float olderEnd_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float lastOlder_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float shareStart_ = 0.0f;
    float shareEnd_ = 0.0f;
    float lastShare_ = 0.0f;
    bool freshNewer_ = false;  // the segment's newer shape starts at its end values
};

} // namespace Rux::Vy
