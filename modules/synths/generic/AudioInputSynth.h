#pragma once
// Plays the engine's live audio input through MIDI notes. Each note opens a
// voice with its own envelope that gates the input ("Gate"), ring-modulates
// it with a sine at the note's pitch ("Ring") or rings a two-pole resonator
// tuned to the note ("Reso"). A thru path adds the unprocessed input at its
// own level. The input is taken as stereo, from one side, or replaced by
// white noise. Registered as "AudioInputSynth".

#include <atomic>
#include <cstdint>

#include "engine/VyVoice.h"
#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"
#include "modules/synths/voice/Envelope.h"
#include "platform/Random.h"

namespace Rux::Vy {

class AudioInputSynth;
class VyStreamManager;

inline constexpr int32_t kDataPartDisabled = rux::fourCC("Vyzz");
inline constexpr int32_t kDataCapabilities = rux::fourCC("CADi");
inline constexpr int32_t kDataCapabilityDisplay = rux::fourCC("CADs");

struct AudioInputVoice : VyVoice {
    bool flagged;          // started by a flagged (exclusive) note event
    bool flaggedRendered;  // the same, taken after the first render
    AudioInputSynth* synth;
    int32_t snapshot;
    float baseFrequency;   // cycles per sample
    float frequency;
    float ringPhase;       // -1..1
    float bandLeft, lowLeft, bandRight, lowRight;
    float resonatorCoefficient;
    float damping;
    float highLeft, highRight, highCoefficient;
    int32_t ticksLeft;
    EnvelopeState envelope;
    float eventGain, gainLevel, pan;
    float gainLeft, stepLeft, gainRight, stepRight;
};

class AudioInputSynth : public zpDSP, public VyVoiceUser {
public:
    enum Row : int32_t {
        Pitch, Fine, Polyphony, Input, Mode, Thru, Attack, Hold, Decay, Sustain, Release, Level, VelSens, kRows
    };
    enum InputSelect : int32_t { InputStereo, InputLeft, InputRight, InputNoise };
    enum ModeSelect : int32_t { ModeGate, ModeRing, ModeReso };
    static constexpr int32_t kLevelDisplayId = 14;
    static constexpr int32_t kVoiceGainDisplayId = 15;

    AudioInputSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~AudioInputSynth() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void stopVoice(VyVoice* voice, int* report) override;

    EnvelopeParams envelope;

private:
    friend struct AudioInputVoice;
    void updateRatio();
    void noteOn(const uint8_t* event, bool sequencer);
    void releaseVoice(AudioInputVoice& voice, bool cut);
    void renderVoice(AudioInputVoice& voice, const float* inLeft, const float* inRight, float* left, float* right,
                     int32_t frames, int32_t mode);
    void renderChunk(float* left, float* right, int32_t offset, int32_t frames);

    float sampleRate_ = 44100.0f;
    float inverseSampleRate_ = 1.0f / 44100.0f;
    VyStreamManager* streams_ = nullptr;
    std::atomic<float> level_{1.0f};
    std::atomic<float> transpose_{0.0f};  // semitones
    float pitchBend_ = 0.0f;              // semitones (audio thread)
    float bendEventOffset_ = 0.0f;        // semitones (audio thread)
    std::atomic<float> ratio_{1.0f};
    std::atomic<float> thruTarget_{1.0f};
    float thruGain_ = 1.0f;
    std::atomic<int32_t> input_{InputStereo};
    std::atomic<int32_t> mode_{ModeGate};
    std::atomic<int32_t> counter_{0};
    std::atomic<bool> thruOff_{false};
    FloatBuffer buffer_;
    rux::platform::Random random_;
    // Displays (written by the audio thread, read by the GUI).
    std::atomic<int32_t> activity_{0};
    std::atomic<float> levelDisplay_{0.0f};
    std::atomic<float> firstVoiceGain_{0.0f};
    std::atomic<float> peakHold_{0.0f};
    int32_t info_[5] = {0, 0, 1, 1, 1};
    float answer_ = 0.0f;  // the values getData answers
    int32_t answerInt_ = 0;
};

// The module registry's create function of "AudioInputSynth".
zpDSP* createAudioInputSynth(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
