#pragma once
// Stereo-linked noise gate: when the louder channel's key exceeds the
// threshold the gain moves to its open level, stays there for the hold time
// after the last crossing and then releases to its closed level. Range sets
// the two levels (negative values duck). The key may be band-limited and
// listened to; data id 9 gives the gate state (2 triggered in the last
// block, 1 holding, 0 without hold).

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/LogGlide.h"

namespace Rux::Vy {

class Gate : public EffectModule {
public:
    Gate(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const void* getData(int32_t id, int32_t* size) override;

    float gain() const { return gain_; }

private:
    // The key high-pass cutoff jumps to its target.
    void snapHighPass();
    void glideHighPass(int32_t frames);
    // The key filters at rest while the key is out.
    void restKey();
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    std::atomic<float> threshold_{0.0f};
    std::atomic<float> attack_{1.0f};
    std::atomic<float> release_{1.0f};
    std::atomic<float> openTarget_{1.0f};
    std::atomic<float> closedTarget_{1.0f};
    std::atomic<int32_t> holdLength_{0};
    std::atomic<int32_t> keyMode_{0};
    std::atomic<float> lowPass_{1.0f};
    std::atomic<float> highPassTarget_{0.0f};
    std::atomic<int32_t> state_{0};

    float gain_ = 0.0f;
    float open_ = 1.0f;
    float closed_ = 1.0f;
    int32_t holdCountdown_ = 0;
    float keyLow_[2][2] = {};
    // The cutoff the key high-passes run at glides to the one set.
    float highPassSet_ = 0.0f;
    LogGlide highPassGlide_{0.0004f};  // the filters' own lower bound
    bool highPassGliding_ = false;
    ParallelAllpassFilter keyHigh_[2];
    int32_t stateAnswer_ = 0;
    bool triggered_ = false;
};

zpDSP* createGate(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
