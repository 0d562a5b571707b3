#pragma once
// Corrects the pitch of a monophonic voice towards the nearest note of a key
// and scale, with a retune time that sets how fast the correction moves. The
// two inputs are mixed to mono, resynthesised by one correction voice, passed
// through a fixed high shelf and written to both outputs. "tune" reads the
// correction (0.5 none, 0 and 1 half a semitone down and up).

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/pitch/AutoTuneVoice.h"

namespace Rux::Vy {

// The corrector's note decision, apart from the module so that its rules can
// be driven directly: the target offset from the nearest note of the scale,
// the retune glide and its limits.
struct AutoTuneCorrection {
    int32_t key = 0;
    int32_t scale = 1;
    float reference = 440.0f;
    float retuneTime = 31.6f;
    float slowRetuneTime = 138.0f;
    float maxStep = 2.0f;
    float applied = 0.0f;
    float current = 0.0f;
    float lastTarget = -100.0f;
    float voicedTime = 0.0f;

    // The slow retune time from the retune time (ms).
    static float slowRetune(float t);
    // One grain: returns the frequency to sound at.
    float target(bool voiced, float f, float elapsedMs);
};

class AutoTune : public EffectModule, public AutoTuneVoiceUser {
public:
    AutoTune(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const void* getData(int32_t id, int32_t* size) override;
    float targetFrequency(int32_t voice, bool voiced, float f, float elapsedMs) override;

    const AutoTuneVoice& voice() const { return voice_; }

private:
    void designShelf();

    AutoTuneVoice voice_;
    AutoTuneRings rings_;
    AutoTuneCorrection correction_;
    std::atomic<int32_t> key_{0}, scale_{1}, range_{2};
    std::atomic<bool> rangeChanged_{false};
    std::atomic<float> reference_{440.0f}, retune_{31.6f}, slowRetune_{138.0f};
    std::atomic<int32_t> detection_{1};
    std::atomic<bool> detectionChanged_{false};
    std::atomic<float> meterCorrection_{0.0f};
    float b0_ = 1.0f, b1_ = 0.0f, b2_ = 0.0f, a1_ = 0.0f, a2_ = 0.0f, z1_ = 0.0f, z2_ = 0.0f;
    float meter_ = 0.5f;
};

zpDSP* createAutoTune(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
