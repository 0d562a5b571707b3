#pragma once
// The five-channel reverb: an input width matrix spreads the five inputs
// (L, R, Ls, Rs, C) onto five reverb lines (L, R, C, Ls, Rs), the early
// reflections delay each line and sum its reflection taps, the tank turns
// the feeds into diffuse tails, and the ER/tail balance, a high cut, the
// output width matrix and the dry/wet mix follow. A part with fewer
// channels (or absent channel pointers) has only its own channels read and
// written.

#include <atomic>
#include <cstdint>

#include "modules/effects/delays/DelayEffect.h"
#include "modules/effects/reverbs/SurroundEarlyReflections.h"
#include "modules/effects/reverbs/SurroundReverbTank.h"

namespace Rux::Vy {

class SurroundReverb : public DelayEffect, public ReverbParameterRows {
public:
    static constexpr int32_t kPublicParameters = 8;

    SurroundReverb(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;

    // Inspection.
    const SurroundEarlyReflections& earlyReflections() const { return er_; }
    const SurroundReverbTank& tank() const { return tank_; }
    int32_t capacity() const { return capacity_; }
    // Output width coefficients g, f and W.
    void outputWidth(float& g, float& f, float& w) const {
        g = outG_.load(std::memory_order_relaxed);
        f = outF_.load(std::memory_order_relaxed);
        w = outW_.load(std::memory_order_relaxed);
    }

private:
    void run(const float* const* in, float* const* out, int32_t frames);

    int32_t capacity_ = 0;
    FloatBuffer scratch_[10];
    FloatBuffer zeros_;
    SurroundEarlyReflections er_;
    SurroundReverbTank tank_;
    float highIn_[5] = {}, highOut_[5] = {};
    std::atomic<float> highK_{0.0f}, highG_{0.0f};
    std::atomic<float> dryTarget_{1.0f}, wetTarget_{0.0f}, erTarget_{1.0f}, tailTarget_{0.0f};
    float dry_ = 1.0f, wet_ = 0.0f, erGain_ = 1.0f, tailGain_ = 0.0f;
    std::atomic<float> inA_{1.0f}, inB_{0.0f}, inC_{0.0f};
    std::atomic<float> outG_{1.0f}, outF_{0.0f}, outW_{1.0f};
};

zpDSP* createSurroundReverb(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
