#pragma once
// The Stretcher: a sample instrument that plays one loaded sample (a loop, a
// phrase, a chord) at any key and, independently, at any speed or in step
// with the host tempo. Pitch and time are separated by grains read with the
// engine's StretchReader; the voice decides per grain where it starts, how
// long its cross-fade lasts and which fade shape it uses, after one of five
// modes: Polyphonic (grains fitted between the sample's transients and
// aligned on its pitch periods), Monophonic (pitch-synchronous), Vocoder
// (pitch-synchronous on a fixed carrier), Cyclic (plain grains) and
// Varispeed (resampling, no grains). Each voice then runs the sample-voice
// output stage. Registered as "Stretcher".
//
// Data: 36 the information text, 37 the content name (loads, replaces or
// clears the sample), 38 the view record (StretcherViewData), 39 and 40 the
// level and pan curves, 45 and 46 beats and sixteenths, 47 the waveform
// overview, 48 resets the view, 'Vysr'/'Vysd' rename or reload, 'CADi' and
// 'CADs' for an outside controller, 'Vyls'/'Vyms' content list entries.
//
// Threads: setParameter may be called from any thread; it stores the value
// and marks the row, and the audio thread derives the row's values at its
// next MIDI or process call. setData, getData and idle run on control
// threads. The sample and its analysis records are published to the audio
// thread as one immutable record behind an atomic pointer (release/acquire);
// a replaced record is freed once the audio thread has taken a newer one, a
// replaced sample once no voice plays it. The view values the audio thread
// reads (region and loop fractions) are atomics; the record handed to the GUI
// is a control-side copy refreshed by getData.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/HeldNotes.h"
#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyVoice.h"
#include "engine/analysis/BreakpointEnvelope.h"
#include "engine/analysis/StretchReader.h"
#include "framework/zpDSP.h"
#include "modules/synths/sample/SampleOutputStage.h"
#include "modules/synths/sample/SampleRecordGenerations.h"
#include "modules/synths/voice/SampleReleaseHandOver.h"
#include "modules/synths/voice/Envelope.h"
#include "modules/synths/voice/GrooveOffset.h"
#include "platform/Random.h"

namespace Rux::Vy {

class BeatAnalysis;
class PitchAnalysis;
class Stretcher;

// The view record exchanged as data id 38 (104 bytes, native byte order).
struct StretcherViewData {
    double marker;
    double regionStart;
    double regionEnd;
    double loopLength;     // fraction of the region
    double loopEnd;        // fraction of the region from its start
    double viewStart;
    double viewEnd;
    double playPosition;   // fraction of the sample; -1 when no voice plays
    int32_t frameCount;
    int32_t padding;
    const void* levelCurve;
    const void* panCurve;
    int32_t changeCount;
    uint8_t reserved[12];
};
static_assert(sizeof(StretcherViewData) == 104, "the view record's layout");

// The sample and its analysis as the audio thread sees them.
struct StretcherContent {
    Sample* sample = nullptr;
    const BeatAnalysis* beats = nullptr;
    const PitchAnalysis* pitch = nullptr;
    uint32_t generation = 0;
};

struct StretcherVoice : VyVoice {
    Stretcher* module;
    Sample* sample;
    const BeatAnalysis* beats;
    const PitchAnalysis* pitch;
    int32_t sliceCount;
    int32_t sliceIndex;
    double sliceStart;
    uint8_t timedGrain;
    uint8_t exclusive;
    uint8_t chokeable;
    uint8_t endFaded;
    int32_t seenChangeCount;
    StretchReader reader;
    int32_t mode;
    double playPosition;
    double grainMark;
    double positionIncrement;
    int32_t loopEnd;
    int32_t loopLength;
    int32_t loopMode;
    double loopLengthFraction;
    double loopEndFraction;
    float pitchOffset;
    float bendCompensation;
    float rateRatio;
    float startAtNote;
    float smoothedFormant;
    float readRate;       // the grain read rate of the last block
    float formantFactor;  // e of the last block
    int32_t controlCountdown;
    SampleOutputStage output;
    float cutoffOffset;
    float eventGain;
    float levelGain;      // Level's gain: a released voice's only falls
    float amplitude;
    float modeGain;       // 0.7 Cyclic, 0.85 Polyphonic, else 1
    float pan;
    float panOffset;
    float controlPosition;
    EnvelopeState filterEnvelope;
    EnvelopeState ampEnvelope;
    BreakpointEnvelopeCursor levelCursor;
    BreakpointEnvelopeCursor panCursor;

    void start(const uint8_t* event, double position, bool late, Stretcher& owner, const StretcherContent& content);
    bool render(float* left, float* right, int32_t frames);
    void release(bool kill);
    // The position the module reports and Self Sync starts from.
    double reportedPosition() const;

private:
    void updateLoop();
    void placeGrainPolyphonic(float readRate);
    void placeGrainCyclic();
    void placeGrainPitchSynchronous(float w, float e, float o);
    void placeNewPair(double f, float fadeRate, double grainLength);
    float period(double x) const;
    float voicingAt(double f) const;
};

class Stretcher : public zpDSP, public VyVoiceUser {
public:
    enum Row : int32_t {
        Pitch, Fine, BendRange, Polyphony, Mode, TempoSync, SelfSync, GrooveDepth, Speed, Window, Transients,
        Random, Formant, KeyFormant, Start, FiltOn, FiltMode, Cutoff, Reso, FiltAttack, FiltHold, FiltDecay,
        FiltSustain, FiltRelease, FiltEnvDepth, FiltEnvVel, FiltKey, Attack, Hold, Decay, Sustain, Release, Level,
        VelSens, KeyPan, Test, ContentInfo, Content, ViewData, LevelCurve, PanCurve, LoopMode, UserMode, Tempo,
        kRowCount
    };
    static constexpr int32_t kPublicRows = 36;
    static constexpr int32_t kMaxNameBytes = 4096;

    Stretcher(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~Stretcher() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void transportChanged(uint32_t transportFlags, double value) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t getStateDataId(int32_t) override { return 0; }
    void idle() override;
    void stopVoice(VyVoice* voice, int* report) override;

    // Embedding modules (Preview) load without analysing in Varispeed.
    void setPreviewFlag(bool preview) { previewFlag_ = preview; }
    // The other flag handed to the content store with each load.
    void setContentLoadFlag(bool share) { contentLoadFlag_ = share; }

    // Audio side, for tests and the voices.
    int32_t effectiveRootKey() const { return rootKey_.load(std::memory_order_relaxed); }
    float playbackRate() const { return playbackRate_; }
    int32_t mode() const { return mode_; }
    int32_t playMode() const { return playMode_; }
    const StretcherContent* currentContent() const { return content_.load(std::memory_order_acquire); }
    // Control side: replaced samples not yet released.
    int32_t queuedSamples() const { return released_.queued(); }

    // The root key a sample's root note plays unshifted on.
    static int32_t foldRootKey(int32_t root);

private:
    friend struct StretcherVoice;

    void applyPendingParameters();
    void applyParameter(int32_t index);
    float valueOf(int32_t index) const { return values_[index].load(std::memory_order_relaxed); }
    void updatePlaybackRate();
    void updateTotalPitch();
    void updateTempo(float n);
    void recomputeDamping();

    bool loadContent(const char* name, int32_t size);
    void publishContent(Sample* sample, const BeatAnalysis* beats, const PitchAnalysis* pitch);
    void collectRetiredContent();
    bool buildAnalysis(Sample& sample, bool beats, bool pitch);

    void noteOn(const uint8_t* event);
    void noteOff(int32_t key, bool kill);
    void controller(int32_t number, int32_t value);
    void legato(StretcherVoice& voice, int32_t key);
    StretcherVoice* heldVoice();

    // Parameter rows marked by setParameter, applied by the audio thread.
    std::atomic<uint64_t> pending_{0};

    // Audio-thread values derived from the parameters.
    float inverseRate_ = 1.0f / 44100.0f;
    float sampleRate_ = 44100.0f;
    float pitch_ = 0.0f, bendRange_ = 12.0f, tuningOffset_ = 0.0f, bend_ = 0.0f, totalPitch_ = 0.0f;
    float levelGain_ = 1.0f, playbackRate_ = 1.0f, grainRate_ = 0.0f, random_ = 0.0f;
    float formant_ = 0.0f, formantKeyscale_ = 0.0f, transientsAmount_ = 0.0f, transientsRaw_ = 0.0f;
    float start_ = 0.0f, targetCutoff_ = 0.0f, smoothedCutoff_ = 0.0f, damping_ = 0.0f, filterEnvDepth_ = 0.0f;
    bool filterHeard_ = false;  // the filter was on in the block before
    float keyTracking_ = 0.0f, keyPanSign_ = 0.5f, resonance_ = 0.0f;
    bool tempoSync_ = true, selfSync_ = false, monoFlag_ = true, sustain_ = false, holdLimit_ = false;
    int32_t mode_ = 0, playMode_ = 0, keyPan_ = 0, changeCount_ = 0;
    float inverseLoopTempo_ = 1.0f;
    OutputStageSettings outputSettings_;
    EnvelopeParams filterEnvelope_;
    EnvelopeParams ampEnvelope_;
    MonoNoteStack notes_;
    int32_t nrpnNumber_ = -1;
    uint8_t nrpnFlag_ = 0;
    uint8_t nrpnData_[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    FloatBuffer scratchLeft_, scratchRight_;
    rux::platform::Random random;  // KeyPan "Rnd" and grain sizes
    GrooveOffset groove_;

    // Shared between the threads.
    std::atomic<int32_t> rootKey_{60};
    std::atomic<double> regionStart_{0.0}, regionEnd_{1.0}, loopLengthFraction_{1.0}, loopEndFraction_{1.0};
    std::atomic<double> playPosition_{-1.0};
    std::atomic<int32_t> viewChangeCount_{0};
    std::atomic<float> beats_{4.0f}, sixteenths_{16.0f};
    std::atomic<bool> analysisPending_{false};
    // Grain Size set (not by a Mode's suggestion) since the last Mode write;
    // the suggestion under way.
    std::atomic<bool> windowSetSinceMode_{false};
    std::atomic<bool> suggestingWindow_{false};
    std::atomic<const StretcherContent*> content_{nullptr};
    SampleRecordGenerations generations_;
    SampleReleaseHandOver released_;  // replaced samples on their way out

    // Control side.
    bool previewFlag_ = false;
    bool contentLoadFlag_ = true;
    content* store_ = nullptr;
    std::vector<const StretcherContent*> retiredContent_;
    uint32_t contentGeneration_ = 0;
    char* infoText_ = nullptr;
    char* missingName_ = nullptr;
    StretcherViewData view_{};
    float beatsAnswer_ = 4.0f, sixteenthsAnswer_ = 16.0f;
    int32_t cadInfo_[5] = {3, 2, 1, 1, 0};
    int32_t cadState_ = 0;
    BreakpointEnvelope levelCurve_;
    BreakpointEnvelope panCurve_;
};

// The module registry's create function of "Stretcher".
zpDSP* createStretcher(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
