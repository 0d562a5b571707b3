#pragma once
// A small three-operator FM voice: a steady and a decaying modulator add to
// the phase increment of a carrier; all three oscillators are polynomial
// sines over a phase running from -1 to 1. No envelope beyond a per-sample
// decay after note-off, no filter, no matrix. Registered as "FMSynth".

#include <atomic>
#include <cstdint>

#include "engine/VyVoice.h"
#include "framework/zpDSP.h"

namespace Rux::Vy {

class FMSynth;

struct FMVoice : VyVoice {
    float carrierPhase, carrierIncrement;
    float mod1Phase, mod1Increment, mod1Depth;
    float mod2Phase, mod2Increment, mod2Depth;
    FMSynth* synth;
    int32_t snapshot;
    float mod1Level, mod2Level;
    float mod2Envelope, mod2Decay;
    float amplitude, decay;
};

class FMSynth : public zpDSP, public VyVoiceUser {
public:
    enum Row : int32_t { M1Ratio, M1Fine, M1Depth, M1VelSens, M2Ratio, M2Fine, M2Depth, M2VelSens, kRows };

    FMSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~FMSynth() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

private:
    void apply(int32_t index);
    void noteOn(int32_t note, int32_t pitchNote, int32_t velocity);
    void render(FMVoice& voice, float* left, float* right, int32_t frames);

    std::atomic<int32_t> counter_{0};
    std::atomic<float> ratio1_{0.0f}, depth1_{0.0f}, ratio2_{0.0f}, depth2_{0.0f};
    float sampleRate_ = 44100.0f;
};

// The module registry's create function of "FMSynth".
zpDSP* createFMSynth(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
