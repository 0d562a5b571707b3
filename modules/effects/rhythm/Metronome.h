#pragma once
// A click on every beat of the song position (every eighth note in meters
// with an odd count of eighths), the first beat of a bar accented and higher:
// a square wave with an exponential decay, added to the module's outputs or
// to one of 16 output streams of the owning patch. Switching it on or off is
// reported upward as 'play'.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class VyStreamManager;

class Metronome : public EffectModule {
public:
    static constexpr int32_t kPlayDataId = ('p' << 24) | ('l' << 16) | ('a' << 8) | 'y';

    Metronome(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;

private:
    void renderClick(float** channels, int32_t frames, int32_t offset);

    std::atomic<bool> on_{false};
    std::atomic<float> level_{0.0f};
    std::atomic<float> decay_{0.0f};
    std::atomic<float> period_{44.1f};
    std::atomic<float> accentLevel_{0.0f};
    std::atomic<float> accentPeriod_{11.0f};
    std::atomic<int32_t> outputBus_{0};

    bool reportedOn_ = false;
    uint8_t onByte_ = 0;
    float amplitude_ = 0.0f;
    float flipLength_ = 1.0f;
    float countdown_ = 0.0f;
    ruxPlugin::IDSPParentInterface* playTarget_ = nullptr;
    VyStreamManager* streams_ = nullptr;
};

zpDSP* createMetronome(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
