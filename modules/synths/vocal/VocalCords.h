#pragma once
// A sung-voice instrument, polyphonic or mono with legato. Each voice makes a
// glottal pulse train from band-limited impulses at the note's pitch, led by
// a pitch path (scoop, vibrato, jitter, a second-order smoother), integrated
// and low-passed by a brightness filter that follows key and velocity, mixed
// with breath noise and a buzz gated to the end of each glottal period,
// coloured by a nasal resonator and a body high-pass, and sent to both
// outputs. The pitch and brightness run one step per 32 samples.
//
// Noise and jitter come from the instance's own generator (0..32767).

#include <atomic>
#include <cstdint>

#include "engine/HeldNotes.h"
#include "engine/VyVoice.h"
#include "framework/zpDSP.h"
#include "modules/synths/voice/BandLimitedImpulse.h"
#include "platform/Random.h"

namespace Rux::Vy {

struct VocalCordsVoice : VyVoice {
    float keyOffset;
    float velocityFactor;
    float frequency;  // cycles per sample
    int32_t seenChanges;
    int32_t controlCountdown;
    float s1, s2;
    float jitter, vibratoIncrement, vibratoDepth, vibratoPhase;
    float pulseCountdown;
    BandLimitedImpulseBuffer impulses;
    float glottal, bright, brightTarget, brightCurrent;
    float noiseState, noiseCoefficient;
    float resonatorLow, resonatorBand, resonatorCoefficient, previousBright;
    float noseGain, bodyCoefficient, bodyState;
    float breathScale, buzzScale;
    float level, levelTarget, levelCoefficient;
};

class VocalCords : public zpDSP, public VyVoiceUser {
public:
    static constexpr int32_t kParameters = 15;
    static constexpr int32_t kControlPeriod = 32;

    VocalCords(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~VocalCords() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

    // Tests fix the noise and jitter draws.
    void seedRandom(uint32_t seed) { random_.seed(seed); }
    float pitchChangeFactor() const { return pitchChange_; }
    float aftertouch() const { return aftertouch_; }

private:
    // Parameter-derived values: written by setParameter, read by the voices
    // when they take over a change.
    struct Values {
        std::atomic<float> scoop{1.0f}, jitter{0.0f}, vibratoIncrement{0.0f}, vibratoDepth{0.0f}, vibratoAt{0.0f};
        std::atomic<float> bright{0.0f}, keyBright{0.0f}, velBright{0.0f}, velLevel{0.0f};
        std::atomic<float> breath{0.0f}, buzz{0.0f}, nose{0.0f}, body{0.0f};
    };

    void startVoice(VocalCordsVoice& v, int32_t note, int32_t velocity);
    void retune(VocalCordsVoice& v, int32_t note, int32_t velocity);
    void letGoFast(VocalCordsVoice& v);
    void letGo(VocalCordsVoice& v);
    void takeOver(VocalCordsVoice& v);
    bool renderVoice(VocalCordsVoice& v, float* left, float* right, int32_t frames);

    Values values_;
    std::atomic<int32_t> changes_{0};
    std::atomic<bool> mono_{false};
    std::atomic<int32_t> octave_{0};
    MonoNoteStack monoStack_;
    bool sustain_ = false;
    float aftertouch_ = 0.0f;
    float pitchChange_ = 0.0f;
    float noiseCoefficient_ = 0.0f;
    float sampleRate_ = 44100.0f;
    float inverseSampleRate_ = 1.0f / 44100.0f;
    rux::platform::Random random_;
};

zpDSP* createVocalCords(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
