#pragma once
// What the delays share: a sample rate bounded to the range their lines are
// sized for, stored values applied as finite normalised values, the synced
// time base read through the tempo guard, channel pointers resolved for a
// piece of a block (an absent input reads silence, an absent output goes to
// a scratch buffer), and the pass-through of a module that was never
// prepared (no line exists yet).

#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class DelayEffect : public EffectModule {
public:
    // Rates outside these bounds (or not finite) are taken at the nearest bound.
    static constexpr float kMinRate = 1000.0f;
    static constexpr float kMaxRate = 384000.0f;

    DelayEffect(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    // EffectModule prepare, the rate bounded, the scratch buffers sized.
    bool prepare(zpStreamInfo* streamInfo) override;

    bool isPrepared() const { return prepared_; }

protected:
    // A stored normalised value as the delays apply it: clamped to 0..1, and
    // 0 when it is not a number.
    static float unit(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
    // Step index of a choice list with steps + 1 entries.
    static int32_t choice(float x, int32_t steps) {
        const auto i = static_cast<int32_t>(static_cast<float>(steps) * unit(x) + 0.5f);
        return i < steps ? i : steps;
    }
    float stored(int32_t index) { return unit(getParameter(index)); }

    // Samples per quarter note at the host's tempo, through the tempo guard
    // (the last valid tempo stays when the host sends 0, a negative or a
    // non-finite tempo).
    double samplesPerQuarter();

    // One piece of a block: channel pointers already moved to the piece.
    struct Channels {
        const float* in[5];
        float* out[5];
    };
    // Channels 0..count-1 of a block for the piece at offset (count <= 5).
    Channels channels(const ProcessBlockArgs& args, int32_t offset, int32_t count) const;

    // Before the first prepare: copies each present input to its output and
    // returns true (the caller then returns); false once prepared.
    bool passUnprepared(const ProcessBlockArgs& args, int32_t count) const;

    void boundRate();

private:
    FloatBuffer zeros_;
    FloatBuffer scratch_;
    bool prepared_ = false;
};

} // namespace Rux::Vy
