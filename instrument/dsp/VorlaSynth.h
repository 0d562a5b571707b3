#pragma once
// The rise synth: a sweep oscillator, a noise layer and a three-note chord,
// each shaped over the length of a rise by curve groups that move from a start
// value to an end value. A note-on starts a rise whose length follows the
// note's octave; the rise position runs from 0 to 1 either from the note-on or
// locked to the host's bar grid. When the rise ends the synth hands over to
// the Drop, which it runs in place on its own outputs.

#include <atomic>
#include <cstdint>

#include "engine/HeldNotes.h"
#include "framework/ParameterInfo.h"
#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"
#include "instrument/dsp/VorlaChannelBlock.h"
#include "instrument/dsp/VorlaNoise.h"
#include "platform/Random.h"

class zpStreamInfo;

namespace rux {
class Node;
}

namespace Rux::Vy {

class content;

class VorlaSynth : public zpDSP {
public:
    static constexpr int32_t kNumParameters = 118;

    // Parameter rows that the synth, the product's DSP root and the tests
    // address by name.
    enum Parameter : int32_t {
        NoiseGainOffset = 0,
        SweepGainOffset = 1,
        ChordGainOffset = 2,
        SweepFreqBegin = 13,
        SweepFreqClose = 14,
        SweepFreqDepth = 16,
        EffectMixBegin = 77,
        EffectMixClose = 78,
        EffectMixCurve = 79,
        SweepOscMode = 80,
        ChordOscMode = 81,
        FilterMode = 82,
        FilterNoiseActive = 83,
        FilterSweepActive = 84,
        FilterChordActive = 85,
        LFOShape = 86,
        LFOReserved = 87,
        LFO2Shape = 88,
        LFO2Reserved = 89,
        LFO2Rate = 90,
        SyncMode = 91,
        SyncOffsetBars = 92,
        SyncOffsetFine = 93,
        ChordMode = 94,
        ChordTranspose = 95,
        PumperRate = 96,
        PumperDepth = 97,
        FilterDistMode = 98,
        StereoWidth = 99,
        Inverted = 100,
        SweepFreqNotes = 101,
        ChordFollowSweep = 107,
        MasterLowCut = 108,
        LowCutFrequency = 109,
        LockEffects = 110,
        LockDecay = 111,
        LockPumper = 112,
        TransposeUpSwitchNote = 113,
    };

    // The curve groups in the order of their display notifications 1000..1017.
    enum CurveGroup : int32_t {
        NoiseGainGroup = 0,
        SweepGainGroup,
        SweepFreqGroup,
        SweepOscShapeGroup,
        ChordGainGroup,
        FilterFreqGroup,
        FilterResoGroup,
        PanGroup,
        ChordOscShapeGroup,
        ChordFilterFreqGroup,
        MasterGainGroup,
        NoiseShapeGroup,
        NoiseTuneGroup,
        LFORateGroup,
        LFODepthGroup,
        LFO2DepthGroup,
        EffectMixGroup,
        DistortionGroup,
        kNumCurveGroups
    };

    // Data ids.
    static constexpr int32_t kDataDisplayFirst = 1000;  // display notifications 1000..1017
    static constexpr int32_t kDataPatchName = 1030;
    static constexpr int32_t kDataPatchPath = 1031;
    static constexpr int32_t kDataStop = 1032;
    static constexpr int32_t kDataLoadNoises = 1033;
    static constexpr int32_t kDataPositionBuffer = 1034;
    static constexpr int32_t kDataRisePosition = 2001;
    static constexpr int32_t kDataRandomize = 2002;
    static constexpr int32_t kDataChunkA = rux::fourCC("chna");
    static constexpr int32_t kDataChunkK = rux::fourCC("chnk");
    // The chunk record: int32 kChunkTag, then the patch path NUL-padded to 256 bytes.
    static constexpr int32_t kChunkTag = 1089;
    static constexpr int32_t kChunkPathBytes = 256;
    static constexpr int32_t kChunkSize = 4 + kChunkPathBytes;

    // The id under which the Drop answers whether it is silent.
    static constexpr int32_t kDropSilentDataId = 4;

    enum RiseState : int32_t { Idle = 0, Running = 1, Ended = 2 };

    VorlaSynth(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~VorlaSynth() override;
    VorlaSynth(const VorlaSynth&) = delete;
    VorlaSynth& operator=(const VorlaSynth&) = delete;

    // ---- DSP interface ----
    void transportChanged(uint32_t transportFlags, double value) override;
    int32_t process(const ProcessBlockArgs& args) override;
    // A set from outside: with an owner (setOwner), the value goes to the
    // owner's row for it, which hands it to the thread that renders; without
    // one, as applyValue.
    void setParameter(int32_t index, float normalised) override;
    // Stores and notifies, then applies the value to the synth's working
    // state. The owner's way in, on a thread that may touch the synth.
    void applyValue(int32_t index, float normalised);
    // The DSP whose row firstIndex + i is the synth's row i, and which takes
    // the synth's sets from outside (null: none).
    void setOwner(ruxPlugin::IDSPInterface* owner, int32_t firstIndex) {
        owner_ = owner;
        ownerFirstIndex_ = firstIndex;
    }
    // Rows 13 and 14 carry the note type while SweepFreqNotes is on.
    const ParameterInfo* getParameterInfo(int32_t index) override;

    // ---- parent interface ----
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;

    // ---- MIDI interface ----
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    // Sends the pending display notifications, then runs the observer's idle.
    void idle() override;

    bool prepare(zpStreamInfo* streamInfo) override;

    // The module that ends the rise (set by the product's DSP root; may be null).
    void setDrop(zpDSP* drop) { drop_ = drop; }
    zpDSP* getDrop() const { return drop_; }

    // The static parameter table (rows 13 and 14 with the Hz type).
    static const ParameterInfo* parameterTable();
    // The row of index as getParameterInfo gives it while Sweep Freq Notes is
    // (sweepNotes) or is not on.
    static const ParameterInfo* rowInfo(int32_t index, bool sweepNotes);
    // Draws a randomized set with this synth's generator without applying
    // it: values holds the current values on entry (the lock rows are read
    // from it) and the drawn ones on return; drawn[i] marks the rows drawn,
    // the others keep their values. For the thread that randomizes.
    void drawRandomValues(float* values, bool* drawn);
    // Note number (0..120) of a sweep-frequency row value in note mode.
    static int32_t sweepNoteStep(float normalised);

    // ---- state, for the owner and for tests ----
    RiseState riseState() const { return static_cast<RiseState>(state_.load(std::memory_order_relaxed)); }
    double risePosition() const { return position_; }
    float riseLengthBeats() const { return riseLengthBeats_; }
    // Length of a note-on rise in samples at the current tempo.
    int32_t riseLengthSamples() const;
    int32_t triggerNote() const { return triggerNote_; }
    bool keyHeld() const { return keyHeld_ != 0; }
    float fadeGain() const { return fadeGain_; }
    float pumperGain() const { return pumperGain_; }
    float syncOffsetBeats() const { return syncOffset_; }
    bool fromMidi() const { return fromMidi_ != 0; }
    bool hostSync() const { return hostSync_ != 0; }
    float capturedPosition() const { return capturedPosition_; }
    float tempo() const { return tempo_; }
    float quarterNotesPerBar() const { return quarterNotesPerBar_; }
    double beatsPerSample() const { return beatsPerSample_; }
    int32_t filterMode() const { return filterMode_; }
    int32_t chordMode() const { return chordMode_; }
    int32_t chordTranspose() const { return chordTranspose_; }
    float lfoBPeriod() const { return lfoBPeriod_; }
    float pumperPeriod() const { return pumperPeriod_; }
    float pumperDepth() const { return pumperDepth_; }
    float stereoWidth() const { return stereoWidth_; }
    int32_t switchNote() const { return switchNote_; }
    bool sweepNotes() const { return sweepNotes_.load(std::memory_order_relaxed) != 0; }
    const HeldNotes& heldNotes() const { return heldNotes_; }
    VorlaChannelBlock& channel(int32_t index) { return index == 0 ? left_ : right_; }
    VorlaNoiseStore& noiseStore() { return noise_; }
    const float* positionBuffer() const { return positionBuffer_; }
    int32_t positionBufferSize() const { return positionCount_; }
    // Raised display flag of a curve group (cleared by idle).
    bool displayFlag(int32_t group) const {
        return group >= 0 && group < kNumCurveGroups && displayFlags_[group].load(std::memory_order_relaxed) != 0;
    }
    // The generator of the randomizer (one per instance).
    rux::platform::Random& randomGenerator() { return random_; }
    // Seeds the randomizer's generator and, from it, the channel blocks'
    // start-phase generators, and restarts the oscillators from them at once
    // (every instance seeds itself differently; tests fix the seed here). Not
    // while a block may run: the owner then uses drawChannelSeeds and has the
    // audio side call restartPhases.
    void seedGenerators(uint32_t seed);
    // Seeds the randomizer's generator and draws the channel blocks' seeds
    // from it; the blocks take them at the next restartPhases or prepare.
    void drawChannelSeeds(uint32_t seed);
    // The audio side: the channel blocks' generators start again from their
    // seeds and every oscillator restarts at its next sample, so that the
    // phases after it follow from the seed alone. prepare does the same.
    void restartPhases();
    // Both channel blocks recompute their coefficients at the next sample;
    // run at every note-on and note-off.
    void restartCoefficients();
    // The seed last given to seedGenerators or drawChannelSeeds.
    uint32_t seed() const { return seed_; }
    // Both channel blocks' seeds (left in the high half), for tests.
    uint64_t channelSeeds() const { return channelSeeds_.load(std::memory_order_acquire); }

private:
    void applyParameter(int32_t index, float v);
    void applySyncOffset(int32_t rowSet);
    void recomputeSyncOffset();
    void applyAllParameters();
    void randomize();
    void raiseDisplayFlag(int32_t group) { displayFlags_[group].store(1, std::memory_order_relaxed); }

    void noteOn(int32_t channel, int32_t note);
    void noteOff(int32_t channel, int32_t note);
    void startRise(int32_t note);
    void updatePitch();
    void fetchTransport();
    void sendToDrop(const uint8_t* message);
    void runDrop(float** outputs, int32_t offset, int32_t frames);

    void storeText(char** destination, const void* data, int32_t size);
    content* findContentStore() const;

    ruxPlugin::IDSPInterface* owner_ = nullptr;
    int32_t ownerFirstIndex_ = 0;

    VorlaChannelBlock left_{0};
    VorlaChannelBlock right_{1};

    int32_t sampleCounter_ = 0;
    double position_ = 0.0;
    float riseLengthBeats_ = 4.0f;
    uint8_t keyHeld_ = 0;

    int32_t chordMode_ = 0;
    int32_t chordTranspose_ = 0;
    float lfoBPeriod_ = 0.75f;
    float pumperPeriod_ = 0.75f;
    float pumperDepth_ = 0.0f;
    int32_t filterMode_ = 0;
    float stereoWidth_ = 0.8f;

    float fadeStep_ = 100.0f / 44100.0f;
    float fadeGain_ = 0.0f;
    float pumperGain_ = 1.0f;
    float pumperSmoothing_ = 4410.0f / 44100.0f;

    float* positionBuffer_ = nullptr;
    int32_t positionCount_ = 0;

    HeldNotes heldNotes_;

    int32_t lastPitchClass_ = 0;
    int32_t triggerNote_ = -1;
    std::atomic<int32_t> state_{Idle};

    zpDSP* drop_ = nullptr;

    char* patchName_ = nullptr;
    char* patchPath_ = nullptr;

    uint8_t hostSync_ = 0;
    uint8_t hostPlaying_ = 0;
    std::atomic<uint8_t> sweepNotes_{0};
    uint8_t fromMidi_ = 0;
    float syncOffset_ = 0.0f;

    // Transport copy. Only valid values are taken over: a tempo or bar length
    // of 0 (or not finite) keeps the last valid one.
    float quarterNotesPerBar_ = 0.0f;  // 0 until the transport was fetched
    double beatsPerSample_ = 120.0 / 60.0 / 44100.0;
    float beatsPerSecond_ = 2.0f;
    float tempo_ = 120.0f;

    float capturedPosition_ = 0.0f;
    int32_t switchNote_ = 0;

    float tail_[2] = {0.0f, 0.0f};
    float lastSample_[2] = {0.0f, 0.0f};

    float sampleRate_ = 44100.0f;

    uint8_t dropNoteOn_[3] = {0x90, 60, 100};
    uint8_t dropNoteOff_[3] = {0x80, 60, 0};

    VorlaNoiseStore noise_;

    std::atomic<uint8_t> displayFlags_[kNumCurveGroups] = {};

    // Answer buffer of data id 2001 (polled by the GUI thread).
    float positionAnswer_ = -1.0f;
    // The rise position as the GUI sees it, published by the audio thread.
    std::atomic<float> publishedPosition_{0.0f};

    rux::platform::Random random_;
    // The start-phase seeds of the channel blocks, left in the high half:
    // drawn on the randomizer's thread, taken by the audio side.
    std::atomic<uint64_t> channelSeeds_{0};
    uint32_t seed_ = 0;
};

// Module registry create function for the type "VorlaSynth" (an instrument):
// a new rise synth, child of the parent when the parent is a DSP parent.
zpDSP* createVorlaSynth(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
