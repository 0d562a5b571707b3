#pragma once
// Four-pole multimode filter with saturation: a "DCF" and a "VCF" core, each
// with 23 responses mixed from the input and the four stage outputs, a
// resonance path, and six saturation types applied after the filter with
// their own band-limiting. Changing the core, the response or the saturation type fades
// the output out and in again; the other rows that come meanwhile are taken
// at the silent middle, where the core starts at rest. A far falling Output
// Gain leads the other rows (up to 0.1 s). One or two channels, each with
// its own cores.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

// A first-order section at a frequency (Hz): k = (cos t - sin t) / (cos t +
// sin t), t = pi/2 x 2F/fs, with 2F/fs clamped to 0.0002..0.999.
float saturationFilterPole(float frequency, float sampleRate);

// The bit crush of the shaper: keeps the bits of the float that the mask selects.
float saturationFilterCrush(float x, uint32_t mask);

// What both cores share: the saturation settings and the shaper path after
// the filter mix.
struct SaturationFilterCore {
    float period = 1.0f / 44100.0f;
    float sampleRate = 44100.0f;
    int32_t responseType = 0;
    int32_t saturationType = 5;
    int32_t appliedSaturation = -1;
    float cutoffTarget = 0.99f;
    float cutoff = 0.99f;
    float cutoffGlide = 0.05f;  // per sample, from the sample rate
    float resonance = 0.0f;
    float feedbackAmount = 0.0f;
    float drive = 0.0f;
    float baseGain = 0.0625f;
    bool gainFollowsResonance = true;
    float inputGain = 0.0625f;
    float G = 4.0f;
    float preGain = 0.0f;
    float offset1 = 0.0f, offset2 = 0.0f, offset1Target = 0.0f, offset2Target = 0.0f;
    float continuousWeight = 1.0f, heldWeight = 0.0f;
    float rectifier = 0.0f;
    float holdRate = 0.0f, holdPhase = 0.0f, held = 0.0f;
    uint32_t crushMask = 0xFFFFFFFFu;
    float bias = 1e-9f;
    float weights[5] = {0, 0, 0, 0, 1};
    float kLow = 0.0f, kHigh = 0.0f;
    float previousM = 0.0f, post = 0.0f, previousS = 0.0f, shaped = 0.0f;

    void setSampleRate(float rate);
    void setResponse(int32_t type);
    // Applies a saturation type change (filters and offset targets) when the
    // type differs from the one applied, then recomputes the settings.
    void applySaturation();
    void computeSettings();
    void clearShaper();
    // Cut-off and offsets at their targets, the shaper settled on silence.
    void settle();
    void settleShaper();
    void approachOffsets();
    // Post low-pass, shaper, its high-pass and the hold; returns v, the
    // clean mix plus the shaped path.
    float shape(float m);
    float mix(float x, const float* y) const {
        return weights[0] * x + weights[1] * y[0] + weights[2] * y[1] + weights[3] * y[2] + weights[4] * y[3];
    }
};

struct SaturationFilterCoreA : SaturationFilterCore {
    float stages[4] = {};
    float feedback = 0.0f;
    float previousY4 = 0.0f;
    float k10 = 0.0f;

    void prepare(float rate);
    // Filter and shaper at rest; the settings stay.
    void rest();
    void setResonance(float r);
    float step(float x);
};

struct SaturationFilterCoreB : SaturationFilterCore {
    float s1 = 0.0f, s2 = 0.0f, energy = 0.0f;
    float y[4] = {};
    float previousIn[4] = {};
    float energyThreshold = 200.0f / 44100.0f;
    float k40 = 0.0f;
    float previousMix = 0.0f, highPass = 0.0f;

    void prepare(float rate);
    // Filter and shaper at rest; the settings stay.
    void rest();
    void setResonance(float r);
    // The filtered and resonant mix before the 40 Hz high-pass.
    float filter(float x);
    float step(float x);
    // Single-sample entry: no 40 Hz high-pass, no hold.
    float singleStep(float x);
};

class SaturationFilter : public EffectModule {
public:
    static constexpr int32_t kMaxChannels = 2;

    SaturationFilter(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    // One sample per channel through the VCF cores.
    void processHook(float** inputs, float** outputs) override;

    int32_t channelCount() const { return channels_; }
    float fadeLevel() const { return fade_; }

private:
    void updateCores();
    // Whether the playing core's cut-off is near its target.
    bool cutoffArrived() const;
    void applyResonance();
    // Glide steps of output gain and drive; true when a change was pending.
    // The drive waits where holdDrive says so.
    bool beginGlides(bool holdDrive = false);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    std::atomic<bool> changed_{false};
    std::atomic<float> gainTarget_{1.0f};
    std::atomic<float> driveTarget_{0.0f};
    std::atomic<int32_t> selector_{0};
    std::atomic<int32_t> response_{0};
    std::atomic<int32_t> requested_{5};
    std::atomic<float> cutoffTarget_{0.99f};
    std::atomic<float> resonance_{0.1f};
    std::atomic<uint32_t> generation_{0};

    bool ramping_ = false;
    float gain_ = 0.0f, gainStep_ = 0.0f;
    float drive_ = 0.0f, driveStep_ = 0.0f;
    int32_t appliedSelector_ = 0;
    int32_t channels_ = 2;
    SaturationFilterCoreA coreA_[kMaxChannels];
    SaturationFilterCoreB coreB_[kMaxChannels];
    int32_t currentType_ = 5, nextType_ = 5;
    int32_t switchState_ = 0;
    float fade_ = 1.0f, fadeStep_ = 0.0f;
    // The core switched to starts at rest, and the input comes into it
    // with the fade in.
    bool inputFades_ = false;
    int32_t heldFrames_ = 0;  // the shaping rows held back while a falling Output leads
    uint32_t appliedGeneration_ = 0;
    float resonanceDue_ = 0.08f, appliedResonance_ = 0.08f;  // 0.8 x the row
};

zpDSP* createSaturationFilter(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
