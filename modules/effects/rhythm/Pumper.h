#pragma once
// Side-chain style pumping without a side chain: at every trigger the gain
// falls quickly to a floor, holds and recovers along a shaped curve. Triggers
// come from note-ons, from the manual trigger row or from a beat grid locked
// to the song position and shifted by up to +-100 ms. getData reports a
// change counter of the five envelope rows ('chgd', 10) and the seconds since
// the last trigger ('sprc', 11).

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class Pumper : public EffectModule {
public:
    static constexpr int32_t kChangeCounterId = ('c' << 24) | ('h' << 16) | ('g' << 8) | 'd';
    static constexpr int32_t kSinceTriggerId = ('s' << 24) | ('p' << 16) | ('r' << 8) | 'c';

    Pumper(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    const void* getData(int32_t id, int32_t* size) override;

    float currentGain() const { return gain_; }

private:
    void trigger();
    // Frames from frameOffset to the next grid point. rearm: the grid is
    // (re)armed before a block (prepare, Auto, the transport), and a point
    // on the block's first frame is the next trigger (0); otherwise it is
    // asked at a trigger, and the next comes at least one frame later.
    int32_t samplesToNextTrigger(int32_t frameOffset, bool rearm) const;
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Control side, read by process.
    std::atomic<float> floor_{0.04f};
    std::atomic<float> attackRate_{0.0f};
    std::atomic<float> holdRate_{0.0f};
    std::atomic<float> releaseRate_{0.0f};
    std::atomic<float> shapeExponent_{1.0f};
    std::atomic<bool> auto_{true};
    std::atomic<float> offsetMs_{0.0f};
    std::atomic<float> speed_{1.0f};
    std::atomic<int32_t> changeCounter_{0};
    std::atomic<bool> manualTrigger_{false};
    std::atomic<bool> resync_{false};
    std::atomic<bool> autoChanged_{false};

    // Audio side.
    float base_ = 0.0f;
    int32_t stage_ = 3;
    float phase_ = 1.0f;
    float gain_ = 1.0f;
    float range_ = 1.0f;
    int32_t countdown_ = 22050;
    double samplesPerBeat_ = 22050.0;
    float releaseFrom_ = 0.01f;
    float releaseTo_ = 0.01f;
    float releasePosition_ = 1.0f;
    float previous_ = 1.0f;
    int32_t samplesSinceTrigger_ = 10000000;
    std::atomic<float> secondsSinceTrigger_{0.0f};
    int32_t publishedCounter_ = 0;
    float publishedSeconds_ = 0.0f;
};

zpDSP* createPumper(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
