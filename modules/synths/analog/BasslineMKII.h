#pragma once
// BasslineMKII: a monophonic bass synthesizer. One oscillator block (a
// band-limited saw/pulse core with a sub-octave square, a fifth above and a
// sine blend) feeds a resonant peaking "Boost" whose centre tracks the note,
// a soft-clipped state-variable low-pass with its own decay envelope, an
// exponential amplitude envelope with a soft or hard attack, a drive stage
// (overdrive or clip) and a smoothed output gain. No voice pool: notes go on
// a held-note stack with last-note priority (overlapping notes glide), all
// state lives in the module, and the mono result is added to the first two
// outputs. Registered as "BasslineMKII".
//
// Data: 1030 the name, 1031 the path (the name follows the path's last
// segment), 'chnk' and 'chna' the state block {int32 1089; 256-byte path}.
// A state block of another size or marker is refused (false) and changes
// nothing. Blocks and texts handed out stay valid until the next call.
//
// Threads: setParameter may run on any thread; it stores the value (the
// zpDSP step) and marks the row, and the audio thread derives the row's
// values at its next process or MIDI call. setData and getData run on
// control threads (their texts are guarded by a mutex the audio thread never
// takes). process and midiEvent run on the audio thread and allocate nothing.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/HeldNotes.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterType.h"
#include "modules/synths/voice/BandLimitedImpulse.h"

namespace Rux::Vy {

// "Waveform": "Saw Oct" .. "Saw" .. "Square" .. "Sine" and the blends between.
class zpParameterTypeWaveform : public zpParameterTypeFloat {
public:
    zpParameterTypeWaveform();
    void getValueText(char* buffer, size_t size, float x) const override;
};

// "Boost Env": "Gain n%" below the middle, "Off" at it, "Freq n%" above.
class zpParameterTypeEQEnv : public zpParameterTypeFloat {
public:
    zpParameterTypeEQEnv();
    void getValueText(char* buffer, size_t size, float x) const override;
};

// "Attack": "n% Soft" below the middle, "Neutral" at it, "n% Hard" above.
class zpParameterTypeAttck : public zpParameterTypeFloat {
public:
    zpParameterTypeAttck();
    void getValueText(char* buffer, size_t size, float x) const override;
};

class BasslineMKII : public zpDSP {
public:
    enum Row : int32_t {
        Wave, Sub, Fifth, StartPhaseMode, Glide, EQGain, EQFreq, EQEnv, Cutoff, Reso, EnvMod, HPFCutoff, Attack,
        AmpDecay, FilterDecay, PitchAttack, Drive, DriveType, VeloToAmp, VeloToFilter, VeloToEQ, RetriggerEnv,
        PitchBendRange, Level, kRowCount
    };
    static constexpr int32_t kDataName = 1030;
    static constexpr int32_t kDataPath = 1031;
    static constexpr int32_t kChunkMarker = 1089;
    static constexpr int32_t kChunkPathBytes = 256;
    static constexpr int32_t kChunkBytes = 4 + kChunkPathBytes;
    static constexpr int32_t kNameBytes = 512;

    BasslineMKII(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~BasslineMKII() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;

    // Audio side, for tests.
    int32_t heldNoteCount() const { return notes_.count; }
    float targetFrequency() const { return targetFrequency_; }  // cycles per sample
    float currentFrequency() const { return currentFrequency_; }
    float envelopeLevel() const { return level_; }
    float decayValue() const { return decayValue_; }
    float boostRatio() const { return boostRatio_; }  // the boost centre over the note frequency

private:
    void applyPendingParameters();
    void applyParameter(int32_t index);
    float valueOf(int32_t index) const { return values_[index].load(std::memory_order_relaxed); }
    int32_t stepOf(int32_t index) const;

    void noteOn(const uint8_t* event, int32_t note, int32_t velocity, int32_t transpose, float fine);
    void noteOff(int32_t note);
    void startNote(int32_t velocity, bool retriggeredLegato);
    void startRelease();
    bool sounding() const { return attackRate_ != 0.0f || level_ + decayValue_ >= 0.001f; }
    void render(float* left, float* right, int32_t frames);
    // Peaking coefficients (b0, b1, b2, a1, a2) for a centre (Hz) and a gain (dB).
    void designBoost(float centre, float gainDb, float* coefficients) const;

    void setPathText(const char* text, int32_t length);
    void setNameText(const char* text, int32_t length);
    void notifyData(int32_t id);

    // Parameter rows marked by setParameter, applied by the audio thread.
    std::atomic<uint32_t> pending_{0};

    // Held notes (priority Last).
    MonoNoteStack notes_;

    // Parameter-derived values.
    float shape_ = 1.0f, subLevel_ = 0.0f, fifthLevel_ = 0.0f;
    float cutoffCoefficient_ = 0.0f, highPass_ = 0.0f, damping_ = 0.0f, filterEnvDepth_ = 0.0f, cutoffOffset_ = 0.0f;
    float boostFreqDepth_ = 0.0f, boostFreqOffset_ = 0.0f, boostGainDepth_ = 0.0f, boostGainOffset_ = 0.0f;
    float filterDecay_ = 0.0f;
    float makeupTarget_ = 1.0f, makeup_ = 1.0f, clipGainTarget_ = 0.125f, clipGain_ = 0.125f;
    float outputLevel_ = 0.0f;
    int32_t startPhaseMode_ = 0;
    float sineLevel_ = 0.0f, sawLevel_ = 1.0f;

    // Oscillator.
    BandLimitedImpulseBuffer mainBuffer_{};
    BandLimitedImpulseBuffer fifthBuffer_{};
    float glide_ = 1.0f;
    float targetFrequency_ = 0.0f, currentFrequency_ = 0.0f;
    float mainPhase_ = 0.5f, fifthPhase_ = 0.5f;
    float mainThreshold_ = 0.5f, fifthThreshold_ = 0.5f;
    float subToggle_ = 0.0f;
    float integrator_ = 0.0f;
    float sinePhase_ = 0.0f, fifthSinePhase_ = 0.0f, subSinePhase_ = 0.0f;
    bool mainEdge_ = false, fifthEdge_ = false;

    // Filter and boost smoothing.
    float envValue_ = 0.0f, envStart_ = 0.0f, envTarget_ = 0.0f;
    float cutoffRatio_ = 0.0f;
    float smoothing_ = 0.0f;  // k
    float band_ = 0.0f, low_ = 0.0f, previousFilterInput_ = 0.0f, pole_ = 0.0f;
    float boostRatio_ = 1.0f, boostRatioTarget_ = 1.0f, boostGainDb_ = 0.0f;

    // Amplitude and output.
    float decayValue_ = 0.0f, decayMultiplier_ = 1.0f, ampDecay_ = 1.0f;
    float release_ = 1.0f;  // c
    float levelCoefficient_ = 1.0f, level_ = 0.0f, fastRise_ = 1.0f;
    bool retriggerRise_ = false, releasing_ = true;
    bool cut_ = false;  // all sound off: the fast fade until the next note
    bool staleTail_ = false;  // rows changed since the release
    float outputHighPass_ = 0.0f, gain_ = 0.0f, volume_ = 1.0f, rampStep_ = 0.0f;
    float velocityGain_ = 1.0f, veloToAmp_ = 0.5f, veloToFilter_ = 0.0f, veloToBoost_ = 0.0f;
    float attackValue_ = 1.0f, attackRateSetting_ = 0.0f, attackRate_ = 0.0f, attackStart_ = 1.0f;
    float releaseFactor_ = 1.0f, decayFactor_ = 1.0f, quickFade_ = 1.0f, releaseLevel_ = 1.0f;
    bool retrigger_ = false;
    float bendRange_ = 2.0f;

    // Boost biquad.
    float target_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};   // b0, b1, b2, a1, a2
    float current_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float increment_[5] = {};
    static constexpr int32_t kBoostSteps = 8;
    int32_t boostCounter_ = 0;
    float boostState_[2] = {};
    float boostDbSetting_ = 0.0f, boostDbTarget_ = 0.0f;
    bool boostValid_ = false;

    // Modulation.
    float bendRatio_ = 1.0f, modWheelTarget_ = 0.0f, modWheel_ = 0.0f;
    float pitchEnvStart_ = 0.0f, pitchEnv_ = 0.0f, pitchEnvDecay_ = 1.0f;

    // Clippers and drive.
    float previousBoostOutput_ = 0.0f;
    float driveGainTarget_ = 1.0f, driveGain_ = 1.0f, previousAmplitude_ = 0.0f;
    bool clipDrive_ = false;
    float lastOutput_ = 0.0f;

    float sampleRate_ = 44100.0f, inverseRate_ = 1.0f / 44100.0f;

    // Texts (control threads).
    std::mutex textMutex_;
    char* path_ = nullptr;
    char* name_ = nullptr;
    char nameBuffer_[kNameBytes] = {};
    uint8_t chunk_[kChunkBytes] = {};
};

// The module registry's create function of "BasslineMKII".
zpDSP* createBasslineMKII(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
