#pragma once
// The generic polyphonic synth: everything an instrument needs besides its
// sound source. Key and velocity zones, mono and legato play with a held-note
// stack, glide, tuning, a filter section, filter and amplitude envelopes, two
// own LFOs (LFO 3 and 4; LFO 1 and 2 belong to the owning patch), a 16-row
// modulation matrix, voice stealing, MIDI (notes, pedals, controllers,
// pressure, the patch's pitch event) and the per-voice control layer that
// runs every 32 samples.
//
// A subclass supplies:
//  - a table of four rows: three in front of the generic block and one behind
//    it, bound with bindParameterTable in its constructor, followed by
//    prepare(streamInfo) (which applies every stored value);
//  - startVoice: take a voice with allocateVoice(0, nullptr), reach its record
//    with voice->as<Record>() (a record deriving from VySynthVoice), call
//    VySynthVoice::start and start the sound source;
//  - renderSource: the source samples of one voice for up to 32 frames (the
//    base applies the voice's gain ramps and mixes into the outputs);
//  - optionally voiceTicked (per-tick values after each control tick),
//    applyParameter for its own rows (calling the base for the others),
//    matrixCellType and extraDestination (destination codes above 18).
//
// Parameter table: 196 rows, 189 public: rows 0..2 the subclass's, 3..194 the
// generic block (block row r has id r + 3), 195 the subclass's trailing row.
// Rows whose value type depends on other values (synced times and LFO rates,
// the curve rows, the matrix cells) are answered from rows owned by the
// instance, so one synth's switches never show in another's table.
//
// Threads: setParameter and setData may run on a control thread; they store
// numbers (atomics) and bump the change counters, and the voices take the new
// values at their next refresh. Process, MIDI and the voices run on the audio
// thread and allocate nothing.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/HeldNotes.h"
#include "engine/VyModulator.h"
#include "engine/VyPatch.h"
#include "engine/VyPatchSettings.h"
#include "engine/VyVoice.h"
#include "framework/zpDSP.h"
#include "modules/synths/generic/ModMatrix.h"
#include "modules/synths/voice/Envelope.h"
#include "platform/Random.h"

namespace Rux::Vy {

class VySynth;

// The note event the synth handles (the patch's internal note-on, 32 bytes):
// a raw note-on is turned into one of these with offsets 0 and gain 1.
struct SynthNoteEvent {
    uint8_t status;      // 0x10 (low nibble: channel)
    uint8_t note;
    uint8_t velocity;
    uint8_t reserved0;
    int32_t keyOffset;   // semitones added to the key before zone tests
    float fineOffset;    // semitones
    float gain;          // zone gain of the patch, 1 when none
    uint8_t oneShot;     // the sender asks for a one-shot voice
    uint8_t reserved1[3];
    int32_t alternate;   // 0 none, else alternate index + 1
    uint8_t reserved2[8];
};
static_assert(sizeof(SynthNoteEvent) == sizeof(VyPatch::NoteOnEvent), "the patch's note-on layout");

// The generic part of a voice record; a subclass's record derives from it.
struct VySynthVoice : VyVoice {
    static constexpr int32_t kRoutes = 18;

    VySynth* synth;
    int32_t parameterSnapshot;
    int32_t matrixSnapshot;
    int32_t ticksLeft;      // samples to the next control tick
    int32_t controlPeriod;  // 32
    float controlInverse;   // 1/32
    int32_t delayCountdown; // samples
    bool sourceEnded;       // set by the subclass: the voice may end once silent

    ModulatorState lfos[4];
    EnvelopeState filterEnvelope;
    EnvelopeState ampEnvelope;

    float gainLeft, gainRight, stepLeft, stepRight;

    // Destinations, rebuilt every tick.
    float pitch;      // log units; cycles per sample after the tick
    float cutoff;     // log units; normalised angular frequency after the tick
    float resonance;
    float amplitude;
    float pan;
    float basePitch;  // log frequency (cycles per sample) of the subclass's key 60

    float targetPitch, currentPitch;
    float filterVelocityOffset, resonanceOffset, velocityGain, panOffset;

    // Copies of the synth's values, taken at refresh.
    float pitchOffset, cutoffCopy, resonanceCopy, gainCopy, panCopy, filterEnvDepthCopy, filterKeytrackCopy,
        glideCoefficient;

    int32_t routeCount;
    ModRoute routes[kRoutes];

    // Sources.
    float legato, velocity, releaseVelocity, key, filterEnvOutput, ampEnvOutput;
    float lfoOutputs[4];
    float zero, one, random, alternate, polyPressure;

    // Destination slots.
    float sink, delay, busA, busB, lfo3Rate, lfo4Rate;

    // The common start (after the subclass took the voice).
    void start(const SynthNoteEvent& event, VySynth& owner, bool glide);
    // Takes the synth's current values (and recompiles the routes when the
    // matrix or the part routes changed).
    void refresh();
    // One control tick.
    void tick();
    // Release (cut: fade out over the "Voice Mute Fadeout" time). velocity -1: none.
    void release(bool cut, int32_t releaseVelocityByte);
    // Mono legato: moves the voice to another key.
    void retarget(int32_t newNote, bool glide);

    // Pointer of a source (codes 0..32; others give the zero value).
    const float* sourcePointer(int32_t code) const;
    // Pointer of a destination (codes 0..18, above that the subclass's or the sink).
    float* destinationPointer(int32_t code);

private:
    void compileRoutes();
    void updateGains(bool ramp);
};

class VySynth : public zpDSP, public VyVoiceUser {
public:
    static constexpr int32_t kLeadingRows = 3;
    static constexpr int32_t kBlockRows = 192;
    static constexpr int32_t kPublicRows = 189;
    static constexpr int32_t kTotalRows = 196;
    static constexpr int32_t kControlPeriod = 32;

    // Row numbers inside the generic block (add kLeadingRows for the index).
    enum BlockRow : int32_t {
        MidiMute = 0, KeyLow, KeyLowFade, KeyHigh, KeyHighFade, VelLow, VelLowFade, VelHigh, VelHighFade,
        Mono = 9, MonoMode, Legato, KeyPoly, MaxPoly, Priority, UnisonVoices, UnisonDetune, UnisonPan,
        DelaySync = 18, Delay, Octave, Semitones, Cents, PitchKeytrack, PitchBend, GlideMode, GlideTime,
        FilterMode = 27, Cutoff, Resonance, FilterKeytrack, FilterRootKey, FilterVelSens, FilterEnvDepth,
        FilterEnvInvert, FiltEnvOn,
        FilterEnvFirst = 36,  // 22 rows, setting type = row - 36
        Level = 58, Pan = 59,
        AmpEnvFirst = 60,     // 22 rows, setting type = row - 60
        Redamper = 82, Overlap, OneShot, OneShotAbove,
        Lfo3First = 86, Lfo4First = 96,  // 10 rows each (ModulatorParams settings)
        MatrixFirst = 106,               // 80 cells
        Mod3Name = 186, Mod3Data, Mod4Name, Mod4Data, FiltEnvName, AmpEnvName,
    };

    VySynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~VySynth() override;

    // The value type of matrix cell (row x 5 + column) for its current row.
    virtual const zpParameterType* matrixCellType(int32_t cell);
    // Where a destination code above 18 writes; null: nowhere.
    virtual float* extraDestination(VySynthVoice* voice, int32_t code);
    // Takes a voice and starts it.
    virtual void startVoice(const SynthNoteEvent& event, bool glide) = 0;
    // Renders up to 32 frames of a voice's source into left (and right).
    // Returns false when the source is mono (left only).
    virtual bool renderSource(VySynthVoice& voice, float* left, float* right, int32_t frames) = 0;
    // After every control tick of a voice.
    virtual void voiceTicked(VySynthVoice& voice);
    // Renders the same span (up to 32 frames) of two voices' sources at once,
    // into buffers {a left, a right, b left, b right}, so that their
    // per-sample recursions run side by side; each voice's output must be
    // exactly what renderSource gives it. stereo[] tells which sources are
    // stereo. Used only while pairedSources_ is set.
    virtual void renderSourcePair(VySynthVoice& a, VySynthVoice& b, float* const buffers[4], int32_t frames,
                                  bool stereo[2]);

    // zpDSP / interfaces.
    bool prepare(zpStreamInfo* streamInfo) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void stopVoice(VyVoice* voice, int* report) override;

    // The held-note stack and the per-instance random generator.
    MonoNoteStack& heldNotes() { return noteStack_; }
    rux::platform::Random& random() { return random_; }
    const PatchPartSettings& partSettings() const { return *partSettings_.load(std::memory_order_acquire); }
    float rateConstant() const { return rateK_; }
    int32_t parameterCounter() const { return parameterCounter_.load(std::memory_order_relaxed); }
    float sampleRate() const { return sampleRate_; }
    // The stored normalised value of a block row.
    float blockValue(int32_t row) const { return getValueAt(row + kLeadingRows); }

    // Values the voices read (public for the voice record and for tests).
    EnvelopeParams filterEnvelope;
    EnvelopeParams ampEnvelope;
    ModulatorParams* patchLfos[2] = {nullptr, nullptr};
    ModulatorParams ownLfos[2];  // LFO 3, LFO 4
    ModMatrix matrix;

    ZoneRange keyZone;
    ZoneRange velocityZone;
    std::atomic<int32_t> keyPoly{0};
    std::atomic<int32_t> glideMode{0};  // 0 off, 1 legato, 2 on
    std::atomic<bool> mono{false};
    std::atomic<bool> legato{false};
    std::atomic<bool> midiMute{false};
    std::atomic<bool> delaySync{false};
    std::atomic<bool> filterEnvOn{true};
    std::atomic<float> delay{0.0f};
    std::atomic<float> glideCoefficient{1.0f};
    std::atomic<float> pitchOffset{0.0f};
    std::atomic<float> cutoffTarget{0.0f};
    std::atomic<float> resonance{0.0f};
    std::atomic<float> filterKeytrack{1.0f};
    std::atomic<float> filterRootOffset{0.0f};
    std::atomic<float> filterVelocitySensitivity{0.0f};
    std::atomic<float> filterEnvDepthTarget{0.0f};
    std::atomic<float> level{0.25f};
    std::atomic<float> outputGainTarget{0.25f};
    std::atomic<float> panTarget{0.0f};
    std::atomic<int32_t> oneShotThreshold{999};

    // Pitch.
    std::atomic<float> keytrack{1.0f};
    std::atomic<float> fineTune{0.0f};
    float bendEventOffset = 0.0f;  // semitones (audio thread)
    float pitchBend = 0.0f;        // semitones (audio thread)
    std::atomic<int32_t> transpose{0};
    std::atomic<bool> pitchBendOn{true};

    // Smoothed values (audio thread).
    float cutoffSmoothed = 0.0f, filterEnvDepthSmoothed = 0.0f, gainSmoothed = 0.25f, panSmoothed = 0.0f,
          modWheelSmoothed = 0.0f, pressureSmoothed = 0.0f;
    std::atomic<float> modWheelTarget{0.0f};
    std::atomic<float> pressureTarget{0.0f};
    std::atomic<bool> smoothing{false};

    float lastNotePitch = 0.0f;
    int32_t alternateCounter = 0;

    // Controllers (audio thread).
    float modWheel = 0.0f, breath = 0.0f, wheel3 = 0.0f, foot = 0.0f, expression = 1.0f, sustainValue = 0.0f,
          softPedal = 0.0f, channelPressure = 0.0f, rawPitchBend = 0.0f;
    bool sustainDown = false;
    bool sostenutoDown = false;
    uint64_t sostenutoMask[2] = {0, 0};

protected:
    // Set by a type whose renderSourcePair runs two voices at once.
    bool pairedSources_ = false;
    // Binds the four subclass rows (three leading, one trailing) around the
    // generic block; the instance's table, its switched rows and the value
    // array are set up here.
    void bindParameterTable(const ParameterInfo* subclassRows);
    // Derives the module's values from one stored value (no notification).
    // Subclasses handle their rows and pass the others on.
    virtual void applyParameter(int32_t index, float value);
    float getValueAt(int32_t index) const {
        return (values_ && index >= 0 && index < totalCount_) ? values_[index].load(std::memory_order_relaxed) : 0.0f;
    }
    int32_t stepOf(int32_t index, float value);
    void bumpCounter() { parameterCounter_.fetch_add(1, std::memory_order_relaxed); }

    float sampleRate_ = 44100.0f;
    float inverseSampleRate_ = 1.0f / 44100.0f;
    float cutoffBase_ = 0.0f;

private:
    friend struct VySynthVoice;

    void updatePitch();
    void applyCutoff();
    void applyFilterEnvDepth();
    bool noteOn(const SynthNoteEvent& event);
    bool noteOff(int32_t key, int32_t velocityByte, bool cut);
    void controller(int32_t number, int32_t value);
    void renderVoice(VySynthVoice& voice, float* left, float* right, int32_t frames);
    void renderVoicePair(VySynthVoice& a, VySynthVoice& b, float* left, float* right, int32_t frames);
    void mixSource(VySynthVoice& voice, const float* sourceL, const float* sourceR, float* left, float* right,
                   int32_t n);
    void freeEndedVoices();
    float zoneGain(const SynthNoteEvent& event) const;
    bool sostenutoHas(int32_t key) const;
    const ParameterInfo* switchedRow(int32_t index, const zpParameterType* type);
    void addVariant(int32_t index, const zpParameterType* type);
    void applyTexts(int32_t row, const void* data, int32_t size);

    std::atomic<int32_t> parameterCounter_{0};
    float rateK_ = 0.0f;  // ln(100 / control rate), per instance
    PatchPartSettings defaultSettings_{};
    // Set by the patch on the audio thread, read by parameter changes from any
    // thread.
    std::atomic<const PatchPartSettings*> partSettings_{&defaultSettings_};
    // A row that combines with the settings block changed off the audio thread.
    std::atomic<bool> patchRowsPending_{false};
    static bool combinesWithPatchSettings(int32_t row);
    void applyPatchRows();
    VyPatch* patch_ = nullptr;
    ModulatorParams fallbackLfos_[2];  // LFO 1 and 2 when no patch owns the synth
    MonoNoteStack noteStack_;
    rux::platform::Random random_;

    ParameterInfo rows_[kTotalRows] = {};
    static constexpr int32_t kMaxVariants = 256;
    ParameterInfo variants_[kMaxVariants] = {};
    int32_t variantCount_ = 0;
    int16_t variantFirst_[kTotalRows] = {};
    int16_t variantNumber_[kTotalRows] = {};

    std::mutex textMutex_;
    char* texts_[4] = {nullptr, nullptr, nullptr, nullptr};  // Mod3Name, Mod4Name, FiltEnvName, AmpEnvName
};

// The generic block's static rows (192), for readers of the table.
const ParameterInfo* vySynthBlockRows();

} // namespace Rux::Vy
