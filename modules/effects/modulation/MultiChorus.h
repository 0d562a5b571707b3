#pragma once
// Stereo chorus of three, four or six modulated delay voices. One LFO
// (triangle or smoothed sine) moves all voices with fixed phase offsets; each
// voice's delay is steered every 32 samples and glides linearly between.
// The input below Low Cut bypasses the chorus. The triangle with six voices
// runs them in two stages (two voices feeding four); every other setting
// runs them in parallel.

#include <atomic>
#include <cstdint>

#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class MultiChorus : public ModulationEffect {
public:
    MultiChorus(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    // Audio side, for tests.
    float lfoPhase() const { return phase_; }
    float wetGain() const { return wet_; }
    float dryGain() const { return dry_; }

private:
    struct Head {
        int32_t index = 100;
        float fraction = 0.0f;
        float rate = -1.0f;
    };

    void controlUpdate();
    float readHead(int voice, const float* line);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<int32_t> voicesTarget_{1};
    std::atomic<bool> sineTarget_{true};
    std::atomic<bool> ramping_{false};
    std::atomic<float> depthTarget_{0.0f};
    std::atomic<float> delayTarget_{0.0f};
    std::atomic<float> widthTarget_{0.0f};
    std::atomic<float> lowCutTarget_{0.0f};
    std::atomic<float> dryTarget_{1.0f};
    std::atomic<float> wetTarget_{0.0f};
    std::atomic<float> increment_{0.0f};
    std::atomic<float> phaseOffset_{1.0f};
    std::atomic<float> pairGain_{1.0f};

    // Audio side.
    int32_t voices_ = 1;
    bool sine_ = true;
    int32_t countdown_ = 1;
    float controlSmoothing_ = 0.0f;
    float depth_ = 0.0f, delay_ = 0.0f, lowCut_ = 0.0f;
    float width_ = 0.0f, dry_ = 1.0f, wet_ = 0.0f, fade_ = 0.0f;
    float widthStep_ = 0.0f, dryStep_ = 0.0f, wetStep_ = 0.0f, fadeStep_ = 0.0f;
    float phase_ = 0.0f;
    float lowA_[2] = {};
    float lowB_[2] = {};
    float emphasis_[2] = {};
    FloatBuffer lines_[2];
    int32_t last_ = 0;  // M
    int32_t write_ = 0;
    Head heads_[6];
};

zpDSP* createMultiChorus(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
