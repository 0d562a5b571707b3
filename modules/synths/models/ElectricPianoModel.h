#pragma once
// ElectricPianoModel: a polyphonic electric piano. Each voice moves a tine
// point on a quadrature pair of sine-like waves and reads it through an
// electromagnetic and an electrostatic pickup law (mixed by PickupType),
// adds a freely tuned bell partial and a filtered stereo hammer noise, and
// the summed block passes through an embedded VintageTremolo (tremolo or
// auto-pan). Notes sound two octaves below their number (note 93 is A 440).
// Registered as "ElectricPianoModel".
//
// Data: 'CADi' five int32 {2, 2, 1, 1, 5}; 'CADs' the activity level x 16;
// 'rand' the parameter randomizer.
//
// Threads: setParameter may run on any thread (the randomizer's editor
// thread among them): it stores the value, forwards tremolo settings and
// marks the row; the audio thread derives the row's values at its next
// process or MIDI call. Voices come from the owning patch's pool.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/VyVoice.h"
#include "framework/zpDSP.h"
#include "modules/effects/modulation/VintageTremolo.h"
#include "modules/midi/editing/SynthRandomizers.h"
#include "platform/Random.h"

namespace Rux::Vy {

class ElectricPianoModel : public zpDSP, public VyVoiceUser {
public:
    enum Row : int32_t {
        PickupOn, PickupType, PickupHeight, PickupDistance, PickupKeytrack, VeloToLevel, VeloToCharacter, Decay,
        DecayKeytrack, Attack, AttackMode, AttackVelo, Release, BellOn, BellMix, BellPUMix, BellKeytrack, BellDecay,
        BellTune, BellKey2Tune, NoiseOn, NoiseMix, NoiseDecay, NoiseFreq, NoiseRand, NoiseFreqKeytrack, NoiseAttack,
        TremoloOn, TremoloDepth, TremoloSync, TremoloRate, TremoloMode, Polyphony, kRowCount
    };
    static constexpr int32_t kTranspose = -24;

    struct Voice : VyVoice {
        float tinePhase, tineIncrement, noteBend, bendTarget, bend;
        float magneticOffset, staticOffset, distance, staticDistance, magneticGain, staticGain;
        float staticTracker, magneticTracker;
        float bellPhase, bellIncrement, bellEnvelope, bellDecay, bellDry, bellPickup;
        bool bellActive;
        float amplitude, start, decayMultiplier, level, leftGain, rightGain;
        int32_t attackMode;  // 1 peak, 0 ramp
        float peak, ramp, rampStep;
        float noiseGain, noiseEnvelope, noiseDecay, noiseRamp, noiseRampStep, noiseA, noiseB, noiseCoefficient;
        float randomFactor, redrawPhase, noiseRandom;
        bool noiseActive;
        int32_t key;  // after the transpose
        float lastLeft, lastRight, fade;
    };

    ElectricPianoModel(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~ElectricPianoModel() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    const void* getData(int32_t id, int32_t* size) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void stopVoice(VyVoice* voice, int* report) override;

    ElectricPianoRandomizer* randomizer() const { return randomizer_.get(); }
    VintageTremolo* tremolo() const { return tremolo_.get(); }
    // For tests: the random source of the noise.
    rux::platform::Random& random() { return random_; }

private:
    void applyPending();
    void applyRow(int32_t index);
    float valueOf(int32_t index) const { return values_[index].load(std::memory_order_relaxed); }
    void startVoice(int32_t key, int32_t velocity, float pan, float decayScale, float brightness);
    bool renderVoice(Voice& v, float* left, float* right, int32_t frames, int32_t noiseSlot);
    void freeEveryVoice();

    std::unique_ptr<VintageTremolo> tremolo_;
    std::unique_ptr<ElectricPianoRandomizer> randomizer_;
    std::atomic<uint64_t> pending_{0};
    rux::platform::Random random_;

    // Parameter-derived values (audio side).
    float pickupOn_ = 1.0f, attackSetting_ = 0.5f, releaseCoefficient_ = 0.99f, decay_ = 0.5f, peakCoefficient_ = 0.99f;
    float pickupType_ = 0.0f, attackVelo_ = 0.0f, bellDry_ = 0.0f, bellPickup_ = 0.0f, bellDecay_ = 0.99f;
    int32_t bellTune_ = 30;
    float bellKey2Tune_ = 1.0f, bellKeytrack_ = 0.0f, veloToLevel_ = 0.3f, veloToCharacter_ = 1.0f;
    float noiseGain_ = 0.0f, noiseRandom_ = 0.0f, noiseDecay_ = 0.99f, noiseFreq_ = 0.8f, noiseFreqKeytrack_ = 0.5f;
    float noiseAttackSetting_ = 0.0f;
    float bendRatio_ = 1.0f, activity_ = 0.0f;
    float stolenFade_ = 0.99f;
    int32_t displayRecord_[5] = {2, 2, 1, 1, 5};
    std::atomic<int32_t> display_{0};  // 16 x the activity level of the last block
    int32_t displayAnswer_ = 0;
    bool polyphonyChanged_ = false;
    int32_t polyphony_ = 0;

    // Noise: frames x 4 slots per buffer, sized from the prepared block.
    std::unique_ptr<float[]> noise_[2];
    int32_t noiseFrames_ = 0;
    std::atomic<int32_t> changeCounter_{0};
    float sampleRate_ = 44100.0f, inverseRate_ = 1.0f / 44100.0f;
};

zpDSP* createElectricPianoModel(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
