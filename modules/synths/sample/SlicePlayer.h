#pragma once
// The SlicePlayer: plays a loop cut into slices at its transients. Each slice
// sits on a beat of the loop and is played by one key from C3 (48) upwards,
// or by its slice number in an internal note event, with its own pitch,
// level, pan, cutoff, resonance and decay, forward or reversed, shortened
// with a fade or lengthened with a mirrored tail. The module edits its slice
// list on request (split, delete, crop, replace, retime, recompute a tail),
// previews the slices on its own clock, stores the list as text and exports
// it as a Standard MIDI File. Registered as "SlicePlayer".
//
// Data (setData): 29 information text, 30 content name, 31 slice list text,
// 38/39 one-slice and sequence preview requests, 40 view peaks, 43 apply
// Original Tempo (answers false), 45 split, 47 tail again, 48 delete, 49
// replace, 50 'ress' to the parent, 51 reload, 52 crop, 'Vysr'/'Vysd'.
// getData: 29, 30, 31, 37 total sixteenths, 41/42/'dmf2' slice MIDI file,
// 44/'slvw' the view record, 'CADi', 'CADs', 'Vyls', 'Vyms', 'keyr'.
//
// Threads: setParameter may be called from any thread (stored, marked and
// applied by the audio thread); MIDI and process run on the audio thread;
// loading, editing, text and export on control threads. A slice list is
// never changed once published: every edit (also a tail computed again or a
// retiming) installs a new array behind an atomic pointer (release/acquire).
// A replaced array stays allocated while it is the previous one (the GUI may
// still read it through the view record) and until the audio thread has taken
// a newer list; only then is it freed. Voices copy what they play at their
// start; a replaced sample is released once no voice plays it.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyVoice.h"
#include "engine/analysis/StretchReader.h"
#include "framework/zpDSP.h"
#include "modules/synths/sample/SampleOutputStage.h"
#include "modules/synths/sample/SampleRecordGenerations.h"
#include "modules/synths/voice/SampleReleaseHandOver.h"
#include "modules/synths/voice/Envelope.h"

namespace Rux::Vy {

class SlicePlayer;

struct SliceRecord {
    float beat;        // beats from the loop start; the terminator: total beats
    int32_t cue;       // frame where the slice was cut
    int32_t start;     // first frame played
    int32_t end;       // frame where the next slice begins
    int32_t rev;       // reflection point of the mirrored tail
    float tail;        // fraction of the slice usable as mirrored tail
    int32_t tag;       // 0 low, 1 mid, 2 high
    uint8_t mute;
    uint8_t reserved;
    uint8_t padding[2];
    float pitch;       // 0.5 unchanged
    float cutoff;      // 1 unchanged
    float resonance;   // 0
    float decay;       // 1 unchanged
    float lev;         // 0.5 (gain 4 lev^2)
    float pan;         // 0.5 centre
    Sample* sample;
};
static_assert(sizeof(SliceRecord) == 64, "the slice record's layout");

// A record with the neutral per-slice values.
SliceRecord neutralSliceRecord();

// The live view record (88 bytes) of data ids 44 and 'slvw'.
struct SliceViewData {
    const SliceRecord* slices;
    int32_t sliceCount;
    int32_t lastTriggered;
    int32_t reserved0;
    int32_t padding0;
    double viewStart;
    double viewLength;
    int32_t peakPoints;
    int32_t peakHeight;
    int32_t changeCount;
    uint8_t flag;
    uint8_t padding1[3];
    int32_t reserved1;
    int32_t padding2;
    double firstStart;
    double lastEnd;
    uint8_t reserved2[8];
};
static_assert(sizeof(SliceViewData) == 88, "the view record's layout");

// A published slice list: count slices and a terminator.
struct SliceList {
    SliceRecord* records = nullptr;
    int32_t count = 0;
    uint32_t generation = 0;
};

struct SliceVoice : VyVoice {
    SlicePlayer* module;
    Sample* sample;
    uint8_t chokeable;
    int32_t exclusiveCountdown;
    int32_t seenChangeCount;
    int32_t startDelay;
    int32_t oneMs;        // L
    int32_t tailFrames;   // q
    StretchReader reader;
    float rateFactor;
    float readRate;
    float cutoffOffset;
    float resonanceAmount;
    float gain;           // event gain x 4 lev^2
    float gainLevel;      // gain x Level
    float pan;
    int32_t controlCountdown;
    SampleOutputStage output;
    EnvelopeState filterEnvelope;
    EnvelopeState ampEnvelope;

    void start(const uint8_t* event, const SliceRecord& slice, const SliceRecord& next, SlicePlayer& owner);
    bool render(float* left, float* right, int32_t frames);
    void release(bool kill);

private:
    int32_t readPeriod(float* left, float* right, int32_t frames);
};

class SlicePlayer : public zpDSP, public VyVoiceUser {
public:
    enum Row : int32_t {
        Pitch, Fine, BendRange, PitchEnvDepth, Polyphony, Start, Extension, FiltOn, FiltMode, Cutoff, Reso,
        FiltAttack, FiltHold, FiltDecay, FiltSustain, FiltRelease, FiltEnvDepth, FiltEnvVel, Attack, Hold, Decay,
        Sustain, Release, Level, VelSens, Low, Mid, High, Snap, ContentInfo, Content, SliceInfo, OriginalTempo,
        PreviewInSync, PreviewLooped, UseRootNote, kRowCount
    };
    static constexpr int32_t kPublicRows = 29;
    static constexpr int32_t kMaxNameBytes = 4096;
    static constexpr int32_t kMaxSlices = 1000;
    static constexpr int32_t kMidiExportBytes = 2048;

    SlicePlayer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~SlicePlayer() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float normalised) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void transportChanged(uint32_t, double) override {}
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t getStateDataId(int32_t) override { return 0; }
    void idle() override;
    void stopVoice(VyVoice* voice, int* report) override;

    void setPreviewFlag(bool preview) { previewFlag_ = preview; }

    // Control side: installs count slices and a terminator (the module takes
    // the array, allocated with new[]).
    void setSlices(SliceRecord* records, int32_t count, bool countsAsChange = true);
    // The list as the control side sees it.
    const SliceList* currentList() const { return list_.load(std::memory_order_acquire); }
    Sample* currentSample() const { return sample_.load(std::memory_order_acquire); }
    // Arrays replaced and not yet freed.
    size_t retiredLists() const { return retired_.size(); }
    int32_t queuedSamples() const { return released_.queued(); }
    float listTempo() const { return listTempo_; }
    float totalSixteenths() const { return totalSixteenths_.load(std::memory_order_relaxed); }
    int32_t previewIndex() const { return previewIndex_; }

private:
    friend struct SliceVoice;

    void applyPendingParameters();
    void applyParameter(int32_t index);
    float valueOf(int32_t index) const { return values_[index].load(std::memory_order_relaxed); }
    void updatePitchRatio();
    void recomputeDamping();

    // Content.
    bool loadContent(const char* name, int32_t length);
    void clearContent();
    void replaceSample(Sample* sample);
    void collectRetired();
    bool renameOrReload(int32_t id, const void* data, int32_t size);

    // Editing (SliceEditing.cpp).
    bool split(double x);
    bool remove(double x);
    bool replace(SliceRecord* record);
    bool crop(double a, double b);
    void computeTailAgain(int32_t n);
    void applyOriginalTempo();
    void fillPeaks(void* buffer, int32_t bytes);
    SliceRecord* copyOfList(const SliceList& list, int32_t extra) const;

    // Text and MIDI export (SliceText.cpp).
    bool readSliceText(const char* text, int32_t length);
    const char* writeSliceText(int32_t* length);
    const uint8_t* exportMidi(bool limitTo80, int32_t* length);

    // Audio thread.
    void noteOn(const uint8_t* event);
    void noteOff(int32_t key, bool kill);
    void previewStep(bool trigger);
    void sendNote(int32_t key, int32_t velocity, int32_t slice);

    std::atomic<uint64_t> pending_{0};

    // Audio-thread values.
    float inverseRate_ = 1.0f / 44100.0f;
    float sampleRate_ = 44100.0f;
    float pitch_ = 0.0f, bendRange_ = 12.0f, bend_ = 0.0f, tuningOffset_ = 0.0f, pitchRatio_ = 1.0f;
    bool useRootNote_ = false;
    float start_ = 0.0f, length_ = 1.0f, targetCutoff_ = 0.0f, smoothedCutoff_ = 0.0f, damping_ = 0.0f;
    float filterEnvDepth_ = 0.0f, pitchEnvDepth_ = 0.0f, levelGain_ = 0.5f, resonance_ = 0.0f;
    OutputStageSettings outputSettings_;
    EnvelopeParams filterEnvelope_;
    EnvelopeParams ampEnvelope_;
    int32_t previewIndex_ = -1, previewCountdown_ = -1, previewVelocity_ = 100;
    bool previewSync_ = true, previewLooped_ = true, reverseLatch_ = false;
    bool bandOn_[3] = {true, true, true};
    int32_t changeCount_ = 0;
    int32_t nrpnNumber_ = -1;
    uint8_t nrpnFlag_ = 0;
    uint8_t nrpnData_[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    FloatBuffer scratchLeft_, scratchRight_;

    // Shared between the threads.
    std::atomic<const SliceList*> list_{nullptr};
    std::atomic<Sample*> sample_{nullptr};
    SampleRecordGenerations generations_;
    SampleReleaseHandOver released_;  // replaced samples on their way out
    std::atomic<int32_t> oneSlicePreview_{0};
    std::atomic<int32_t> sequencePreview_{0};
    std::atomic<int32_t> lastTriggered_{-1};
    std::atomic<int32_t> oneMs_{2};
    std::atomic<float> samplesPerBeat_{22050.0f};  // at the list's own tempo
    std::atomic<float> totalSixteenths_{32.0f};
    std::atomic<int32_t> cadsMark_[14] = {};

    // Control side.
    bool previewFlag_ = false;
    content* store_ = nullptr;
    uint32_t listGeneration_ = 0;
    const SliceList* previous_ = nullptr;
    std::vector<const SliceList*> retired_;
    char* infoText_ = nullptr;
    char* missingName_ = nullptr;
    char* pendingText_ = nullptr;
    float listTempo_ = 120.0f;
    float sixteenthsAnswer_ = 32.0f;
    SliceViewData view_{};
    std::vector<char> text_;
    std::vector<uint8_t> midiExport_;
    int32_t cadInfo_[5] = {3, 3, 1, 14, 2};
    int32_t cadsAnswer_[14] = {};
    int32_t sliceCountAnswer_ = 0;
};

// The module registry's create function of "SlicePlayer".
zpDSP* createSlicePlayer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
