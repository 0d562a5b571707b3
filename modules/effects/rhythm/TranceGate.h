#pragma once
// A tempo-locked step gate: a pattern of up to 32 steps, each with its own
// gate length, cutoff, damping, level and pan, plays in sync with the song
// position at a note rate, with swing and the host's groove. Each step opens
// with an attack, holds and releases; the signal passes unfiltered, through
// a state-variable filter (LP, BP, HP) or a six-stage phaser whose frequency
// follows the step's cutoff, an LFO and the previous step's input level. The
// previous step's voice fades out while the next one starts. Each instance
// holds 32 patterns (data ids 13..44, the built-in texts through "PTCC").

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/synths/voice/GrooveOffset.h"

namespace Rux::Vy {

class TranceGate : public EffectModule {
public:
    static constexpr int32_t kPatterns = 32;
    static constexpr int32_t kPatternBytes = 161;
    static constexpr int32_t kMaxSteps = 32;
    static constexpr int32_t kBuiltInId = ('P' << 24) | ('T' << 16) | ('C' << 8) | 'C';

    TranceGate(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    void idle() override;

    // Audio side, for tests: the phase increment of the running step.
    double phaseIncrement() const { return increment_; }

private:
    struct Voice {
        float f = 0.0f;
        float q = 0.0f;
        float level = 0.0f;
        float pan = 0.0f;
        float c = 0.0f;
        float feedback = 0.0f;
        float depth = 0.0f;
        float band[2] = {};
        float low[2] = {};
        float phaser[2][7] = {};  // per channel: previous chain input, six stage outputs
    };
    void startStep(int32_t frameIndex);
    void clearFilters(bool svf, bool phaser);
    void publishPattern(int32_t pattern);
    void loadBuiltIns();

    // Control side.
    std::atomic<int32_t> pattern_{0};
    std::atomic<float> rate_{4.0f};
    std::atomic<float> swing_{0.0f};
    std::atomic<float> attackSpeed_{1.0f};
    std::atomic<float> hold_{0.0f};
    std::atomic<float> release_{0.0f};
    std::atomic<int32_t> mode_{1};
    std::atomic<float> cutoffOffset_{0.0f};
    std::atomic<float> resonance_{0.0f};
    std::atomic<float> envMod_{0.0f};
    std::atomic<float> lfoMod_{0.0f};
    std::atomic<int32_t> lfoSteps_{0};
    std::atomic<float> mixTarget_{1.0f};
    std::atomic<int32_t> changeCounter_{1};
    std::atomic<int32_t> grooveSteps_{16};
    std::atomic<float> grooveMirror_[GrooveOffset::kOffsetCount + 1] = {};
    uint8_t patterns_[kPatterns][kPatternBytes] = {};  // control side copy, served by getData
    bool edited_[kPatterns] = {};
    bool builtInsLoaded_ = false;
    GrooveOffset groove_;
    int32_t publishedInt_ = 0;
    // The audio side's copy of every pattern byte.
    std::atomic<uint8_t> live_[kPatterns][kPatternBytes] = {};

    // Audio side.
    float mix_ = 1.0f;
    double phase_ = 1.0;
    double increment_ = 1.0;
    double attackRamp_ = 1.0;
    double holdPoint_ = 0.0;
    double energy_ = 1e-8;
    std::atomic<int32_t> stepIndex_{0};
    Voice current_;
    Voice previous_;
    float lastInput_[2] = {};
    float phaserBase_ = 0.0f;
};

zpDSP* createTranceGate(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
