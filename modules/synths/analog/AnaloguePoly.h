#pragma once
// AnaloguePoly: a polyphonic two-oscillator subtractive synthesizer modelled
// on analogue instruments. Per voice two morphing band-limited oscillators
// (each optionally four detuned copies, oscillator 2 hard-synced on demand),
// ring modulation and a driven mixer, a low-pass of continuously variable
// slope with a resonant stage, three envelopes, two LFOs (free, tempo-synced
// or drifting), a small modulation matrix, a delay-based doubler and stereo
// width. Eight macro controls ("easy" parameters, rows 0-7) bend groups of
// the 60 detailed parameters; the values after the macros are the effective
// values (data id 77). Polyphony 1 is a mono legato mode. Registered as
// "AnaloguePoly".
//
// Data: 77 the 68 effective values; 'CADi' five int32 {2, 2, 1, 1, 6};
// 'CADs' the activity meter (int32); 'esbf' the editor's state store; 'rand'
// the parameter randomizer.
//
// Threads: setParameter may run on any thread (the randomizer's editor
// thread among them): it stores the value and marks the row, and the audio
// thread maps marked rows (macros, coefficients) at its next process or MIDI
// call. getParameterInfo answers from this instance's own rows. process and
// midiEvent run on the audio thread and allocate nothing.
//
// Voices: the pool's voices carry only the head; each voice record (under
// 2 KB plus its doubler line, sized from the sample rate in prepare) lives in
// a set of kVoiceRecords that the module owns, enough for the polyphony plus
// voices still fading out; when every record is taken, the quietest fading
// voice ends at once.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/HeldNotes.h"
#include "engine/VyVoice.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterType.h"
#include "modules/effects/kernels/AntialiasedClipper.h"
#include "modules/midi/editing/EditStateBuffer.h"
#include "modules/midi/editing/SynthRandomizers.h"
#include "modules/synths/voice/BandLimitedImpulse.h"
#include "platform/Random.h"

namespace Rux::Vy {

// The oscillator shape row: 0..300 named by the shape ("Tri" or "Noise" at 0,
// "Saw" at 100, "Square" at 200, "1% Pulse" at 300, the blends between).
class zpParameterTypeDravoWave : public zpParameterTypeFloat {
public:
    explicit zpParameterTypeDravoWave(const char* firstShape);
    void getValueText(char* buffer, size_t size, float x) const override;

private:
    const char* firstShape_;
};

// An exponential time whose curve is centre-weighted: plain =
// min exp(ln(max/min) (u|u| + 1) / 2) with u = 2x - 1.
class zpParameterTypeWarpedExp : public zpParameterTypeExp {
public:
    zpParameterTypeWarpedExp(const char* unit, float minimum, float maximum);
    // The texts follow toPlain; a typed text maps back through the curve.
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;
    // The plain exponential position of a warped value.
    static float unwarp(float x);
};

inline constexpr int32_t kAnaloguePolyParameterCount = 68;

class AnaloguePoly : public zpDSP, public VyVoiceUser {
public:
    enum Row : int32_t {
        EasyComplexity, EasyTone, EasyPunch, EasyLength, EasyFat, EasyContour, EasyMod, EasyEmph,
        Polyphony, Doubling, DoublingDetune, GlideTime,
        Osc1Range, Osc1Fine, Osc1Shape, Osc1EnvShape, Osc1Quad, Osc1QuadDetune,
        Osc2Range, Osc2Fine, Osc2Shape, Osc2EnvShape, Osc2Quad, Osc2QuadDetune, Osc2Sync, Osc2Phase,
        MixOsc1, MixOsc2, MixRing, MixDrive,
        LpfCutoff, LpfReso, LpfSlope, LpfDrive, LpfEnv, LpfKey,
        Env1Att, Env1Dec, Env1Sus, Env1Rel, Env2Att, Env2Dec, Env2Sus, Env2Rel,
        Env3StartLevel, Env3AttackTime, Env3Slope1, Env3Slope2, Env3Dest,
        LFO1Dest, LFO1Depth, Mod1Source, Mod1Depth, Mod1Dest, Mod2Depth, Mod2Dest,
        LFO1DepthFade, LFO2DepthFade, ModLfoMode, ModLfo2Mode, ModLfoRate, ModLfo2Rate,
        AmpShape, AmpLevel, Width, Velo2Amp, Velo2Hpf, Velo2Lpf,
        kRowCount
    };
    static_assert(kRowCount == kAnaloguePolyParameterCount);
    static constexpr int32_t kDataEffectiveValues = 77;
    // Voice records: up to 8 voices of the polyphony plus voices fading out.
    static constexpr int32_t kVoiceRecords = 32;

    struct Voice;
    struct Lanes;
    // The values a voice reads from the module (derived from the rows).
    struct Settings;
    // A shared LFO and its drift generator.
    struct SharedLfo {
        float phase = 0.0f, increment = 0.0f, beats = 1.0f;
        bool drift = false, sync = false;
        int32_t samplesToTick = 1, msToTarget = 0, interval = 20, elapsed = 0;
        float target = 0.0f, previousTarget = 0.0f, counter = 0.0f;
    };

    AnaloguePoly(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~AnaloguePoly() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    const void* getData(int32_t id, int32_t* size) override;
    void stopVoice(VyVoice* voice, int* report) override;
    VyVoice* unlinkVoice(VyVoice* voice) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

    AnalogueRandomizer* randomizer() const { return randomizer_.get(); }
    EditStateBuffer& editState() { return editState_; }

    // Inspection (tests).
    float effectiveValue(int32_t index) const;
    const Settings& settings() const { return *settings_; }
    Voice* voiceOf(const VyVoice* pooled) const;
    int32_t doublerCapacity() const { return doublerCapacity_; }
    float sampleRate() const { return sampleRate_; }
    int32_t droppedNotes() const { return droppedNotes_; }
    // Voices rendered side by side (1 to 8; tests compare with one at a time).
    void setVoicesSideBySide(int32_t count) { sideBySide_ = count < 1 ? 1 : count > 8 ? 8 : count; }
    // The shared exponential table: exp(x) for x in -20..20, by interpolation.
    static float tableExp(float x);
    // Seeds the noise and start-phase generator.
    void seedRandom(uint32_t seed) { random_.seed(seed); }

private:
    friend struct Voice;

    void markRow(int32_t index);
    void applyPending();
    void applyRow(int32_t index);
    void applyMacroGroup(int32_t macro);
    float macro(int32_t index, float m, int32_t mode, float scale, int32_t kind);
    float valueOf(int32_t index) const { return values_[index].load(std::memory_order_relaxed); }
    void applyLfoRate(int32_t lfo);
    void advanceSharedLfo(SharedLfo& lfo, int32_t frames);
    void noteOn(const uint8_t* message, bool sequencer);
    void noteOff(int32_t key, bool kill);
    Voice* startVoice(const uint8_t* message, int32_t size, float accent, float decay, float pan, int32_t glideKey);
    void releaseVoices();
    void finishVoice(VyVoice* pooled);

    std::unique_ptr<AnalogueRandomizer> randomizer_;
    EditStateBuffer editState_;
    std::unique_ptr<Settings> settings_;

    // Rows marked by setParameter, mapped by the audio thread.
    std::atomic<uint32_t> dirty_[3]{};
    std::atomic<float> effective_[kRowCount]{};
    float effectiveAnswer_[kRowCount] = {};
    float lastMixOsc1_ = -1.0f, lastMixOsc2_ = -1.0f, lastLpfEnv_ = -1.0f, lastEnv1Sus_ = -1.0f;

    // This instance's rows: the table, and the rows whose type follows a mode.
    ParameterInfo rows_[kRowCount]{};
    ParameterInfo osc1FineRows_[2]{}, osc2FineRows_[2]{}, lfoRateRows_[2][2]{};

    // Voices.
    std::unique_ptr<Voice[]> records_;
    VyVoice* recordOwner_[kVoiceRecords] = {};
    std::unique_ptr<float[]> doublerLines_;
    std::unique_ptr<Lanes> lanes_;
    int32_t sideBySide_ = 8;
    int32_t doublerCapacity_ = 0;
    int32_t polyphony_ = 1;
    bool polyphonyChanged_ = false;
    MonoNoteStack notes_;
    int32_t lastKey_ = -1;
    int32_t glideSource_ = 0;
    bool glideSourceSet_ = false;
    int32_t droppedNotes_ = 0;

    // Shared LFOs and transport.
    SharedLfo lfo_[2];
    float tempoFactor_ = 0.125f;  // tempo / 960

    // Pitch and level.
    float bend_ = 0.0f, bendOffset_ = 0.0f, volume_ = 1.0f;

    // Meter for 'CADs'.
    float meter_ = 0.0f;
    std::atomic<int32_t> meterIndex_{0};
    int32_t meterAnswer_ = 0;
    int32_t displayRecord_[5] = {2, 2, 1, 1, 6};

    rux::platform::Random random_;
    float sampleRate_ = 44100.0f, inverseRate_ = 1.0f / 44100.0f;
};

// The module registry's create function of "AnaloguePoly".
zpDSP* createAnaloguePoly(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
