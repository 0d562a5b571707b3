#pragma once
// The slice sequencer: twelve variations of up to 208 slice events over a
// loop of at most 16 beats. While a variation key (36..47), a trigger key or
// the editor's play command runs it, every event goes out as a long note
// event (SliceTriggerEvent, kind 0x60) to the slice player nested under the
// module, sample-accurately, shaped by groove, quantize and accent. Keys
// above the variation octave trigger, transpose or pass single slices. An
// editor edits the variations through data ids (gestures of id 79, macros,
// clipboard, recording from keys, the T.E.L.U.K randomizer) with undo, and
// exchanges them as Standard MIDI files; a loop can be sliced into the edit
// variation.
//
// Threads: the variations belong to the control side, which edits them and
// publishes a copy of each changed one (PhraseExchange); the audio thread
// takes the copy of the variation it plays at the start of each block and
// re-synchronises. Requests to the audio thread (key presses, stops,
// auditions, recording switches) travel in the exchange's request ring;
// recorded events travel back as operations.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/HeldNotes.h"
#include "engine/MidiFile.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPartArp.h"
#include "modules/midi/editing/PatternModels.h"
#include "modules/midi/editing/UndoHistory.h"
#include "modules/midi/phrases/PhraseExchange.h"
#include "modules/midi/phrases/PhrasePlayerHelpers.h"
#include "modules/midi/slices/SliceRecords.h"

namespace Rux::Vy {

class SliceSequencer;
class MidiFileReader;
class VyContentItem;

class SliceSequencerPatternModel : public NewUndoableSequencerDataModel {
public:
    explicit SliceSequencerPatternModel(SliceSequencer* module) : module_(module) {}
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;
    virtual ~SliceSequencerPatternModel() = default;

private:
    SliceSequencer* module_;
};

// What a MIDI import does with the file (data ids 57-61, 'imai').
struct SliceImportOptions {
    bool slicePlayerMode = false;
    bool storeTags = false;
    float barLength = 4.0f;
};

// Reads a merged file into pattern p (Standard MIDI file import of the slice
// sequencer). list: the per-step values of the notes when their number
// matches; currentTag carries the controller-119 tag from one import to the
// next; tags (208 bytes) takes the tags in slice-player mode with storeTags.
void importSliceMidi(SlicePattern& p, MidiFileReader& reader, const std::vector<SliceEventExtras>& list,
                     const SliceImportOptions& options, int32_t& currentTag, uint8_t* tags);
// Writes the played events of p (tags: 208 bytes) as a Standard MIDI file;
// null when nothing was written. Slices whose note would not fit a data byte
// (from 80 on) are left out.
const uint8_t* exportSliceMidi(const SlicePattern& p, const uint8_t* tags, MidiFileWriter& writer, double tempo,
                               int32_t* size);

class SliceSequencer : public VyMidiPartArp {
public:
    static constexpr int32_t kParameterCount = 56;
    static constexpr int32_t kPublicParameters = 9;
    static constexpr int32_t kLowestKey = 36;
    static constexpr int32_t kMaxPathBytes = 1024;

    enum Row : int32_t {
        RowActive = 0, RowLatch, RowSpeed, RowSync, RowKeytrack, RowGrooveDepth, RowGrooveMode, RowQuantizeDepth,
        RowQuantizeGrid, RowDummy1, RowDummy2, RowViewVari, RowViewShift, RowViewZoom, RowViewKey, RowViewParam,
        RowAutoGrid, RowKeyFollow, RowPosFollow, RowEditTool, RowRandDepth, RowRandReorder, RowRandLevel,
        RowRandPitch, RowRandFilter, RowRandDecay, RowRandPan, RowRandReverse, RowNoteRange,
        RowVariation1 = 29, RowSliceTags = 41, RowVariationName1 = 42, RowImportRex = 54, RowReset = 55,
    };
    enum NoteRange : int32_t { TriggerLoop = 0, TransposeLoop = 1, PlaySlices = 2 };

    SliceSequencer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~SliceSequencer() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    void handleScheduledEvent(int32_t sampleOffset) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;
    int32_t getStateDataId(int32_t) override { return 0; }
    void transportChanged(uint32_t transportFlags, double value) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    void idle() override;

    // ---- control side
    const SlicePattern& variation(int32_t v) const { return live_[clampVariation(v)]; }
    const SlicePattern& backup(int32_t v) const { return backup_[clampVariation(v)]; }
    const uint8_t* sliceTags() const { return tags_; }
    int32_t editVariation() const;
    int32_t currentVariation() const { return currentMirror_.load(std::memory_order_acquire); }
    float editGrid() const;
    SliceSequencerPatternModel* patternModel() { return patternModel_.get(); }
    void setWallClock(WallClock clock);
    // The randomizer's generator (control side); tests seed it.
    rux::platform::Random& editRandom() { return editRandom_; }
    void undoEdit();
    void redoEdit();
    bool canUndoEdit() const;
    bool canRedoEdit() const;

    // ---- what the control side reads of the player
    bool isPlaying() const { return playingMirror_.load(std::memory_order_acquire); }
    float playPosition() const { return positionMirror_.load(std::memory_order_acquire); }

private:
    friend class SliceSequencerPatternModel;

    enum RequestKind : int32_t {
        ReqPress = 1,       // a: variation index
        ReqRelease,         // a: variation index
        ReqStop,            // b: 1 when recording was on
        ReqVyzz,
        ReqReset,           // a: byte
        ReqRecord,          // a: on
        ReqAudition,        // a: slice
        ReqStopIfPlaying,
        ReqCurrentIfStopped,  // a: variation
        ReqPlayCommand,     // a: edit variation
        ReqStopRecordingIfLatchOff,
    };

    static int32_t clampVariation(int32_t v) { return std::clamp(v, 0, slices::kVariations - 1); }

    // ---- control side
    void commit(int32_t v, bool structural = true);
    void commitAll();
    void drainRecorder();
    void applyRecorderOp(const RecorderOp& op, SlicePattern& p) const;
    const void* ownerAnswer(int32_t id, int32_t* size);
    float defaultLevel();
    void buildDisplayData();
    void notifyObserver(int32_t id);
    void zoomToLoop();
    void adjustShiftAfterZoom();
    void copyVariationToAll();
    bool importLoop(const uint8_t* bytes, int32_t size);
    bool importLoopAnalysis(VyContentItem* item, int32_t v);
    void importMidi(MidiFileReader& reader, int32_t target, bool slicePlayer, bool storeTags);
    void finishMidiImport(int32_t id);
    void markUndoStart(int32_t v);
    void pushUndo(int32_t v);
    void editCommand(int32_t command, int32_t index, float x, float y, int32_t flags);
    void macro(int32_t m);
    void resetStepValues(int32_t m);
    void doubleLoop();
    void setStepValue(int32_t i, float x, int32_t flags);
    void moveEvent(int32_t index, float x, float y, int32_t flags);
    bool addEvent(float x, float y);
    void deleteEvent(SlicePattern& p, int32_t i) const;
    void revert();
    void randomizeEdit();
    void randomize(SlicePattern& p);
    void restoreSliceOrder(SlicePattern& p);
    bool randomizeRejected(const SlicePattern& p, const SlicePattern& base) const;
    void sliceAdded(float n, float position);
    void sliceDeleted(int32_t n);
    void sliceMoved(float n, float position);
    void fetchCurves();
    void publishTags();
    float rand01() { return static_cast<float>(editRandom_.next()) / 32767.0f; }

    // ---- audio thread
    void applyParameter(int32_t index, float v);
    void applyMarked();
    void drainRequests();
    bool syncPlayingPattern(bool force);
    bool handleNoteInput(const uint8_t* m);
    void runPendingActions(int32_t a);
    void startPlaying(bool tellStart);
    void stopPlayback();
    void resync();
    void scheduleNextEvent();
    double startPosition(bool starting, bool keep);
    float grooveOffset(float t);
    float accentAt(double position) const;
    void recordKey(int32_t key, int32_t velocity);
    void emitAudition(int32_t slice);
    void updateRates();
    void updateRunMode();
    void reportPlay(bool on);
    void forward3(uint8_t status, uint8_t data1, uint8_t data2);
    void fillTrigger(const SliceEvent& e, int32_t velocity, float reverseLength);
    void publishMirrors();

    // ---- owned parts
    std::unique_ptr<SliceSequencerPatternModel> patternModel_;
    std::unique_ptr<UndoHistory> histories_[slices::kVariations];
    std::unique_ptr<RandomizeHistory> randomizeHistory_;

    // ---- control-side store and editing
    SlicePattern live_[slices::kVariations];
    SlicePattern backup_[slices::kVariations];
    SlicePattern source_;
    SlicePattern clipboard_;
    SlicePattern scratch_;
    SlicePattern randomizeBase_;
    char names_[slices::kVariations][128] = {};
    uint8_t tags_[208] = {};
    SliceDisplayData display_;
    std::vector<SliceEventExtras> eventList_;
    MidiFileWriter writer_{65536};
    bool firstSnapshot_[slices::kVariations] = {};
    int32_t editCounter_ = 0;
    bool gesture_ = false;
    int32_t selectedEvent_ = -1;
    float selectedPosition_ = 0.0f;
    int32_t selectedSlice_ = 0;
    int32_t randomizeCounter_ = 0;
    bool randomizeBaseValid_ = false;
    float lastStepValue_ = 0.0f;
    int32_t importTag_ = -1;
    float previousZoom_ = 0.01f;
    bool zoomGuard_ = true;
    int32_t lastPressed_ = -1;
    bool recordingControl_ = false;
    rux::platform::Random editRandom_;
    int32_t intReply_[5] = {};
    float floatReply_[2] = {};
    int32_t transportReply_[7] = {};
    float grooveReply_[16] = {};
    int32_t keyReply_ = 127;
    static const int32_t kCadInfo[5];
    static const uint8_t kResetByte;

    PhraseExchange<SlicePattern> exchange_;

    struct Curves {
        float groove[16] = {};
        float accent[16] = {};
        bool grooveValid = false;
        bool accentValid = false;
    };
    PublishedRecord<Curves> curves_;
    const Curves* curvesNow_ = nullptr;

    // ---- player (audio thread)
    SlicePattern working_;
    uint64_t workingRevision_ = 0;
    int32_t workingVariation_ = -1;
    int32_t firstLoop_ = -1;
    bool playing_ = false;
    double position_ = 0.0;
    int32_t current_ = 0;
    int32_t nextEvent_ = 0;
    int32_t scheduledEvent_ = -1;
    int32_t displayedEvent_ = -1;
    bool waitingForWrap_ = false;
    bool speedChanged_ = false;
    bool stopRequest_ = false;
    bool stopOnRelease_ = false;
    bool startedByPlay_ = false;
    bool playGuard_ = false;
    bool recording_ = false;
    bool erase_ = false;
    int32_t pressQueue_ = -1;
    int32_t releaseQueue_ = -1;
    int32_t lastPressedAudio_ = -1;
    bool deliveringQueued_ = false;
    int32_t pendingAudition_ = -1;
    phrase::PlayerRates rates_;
    float speedFactor_ = 1.0f;
    int32_t sync_ = 0;
    float grooveDepth_ = 1.0f;
    int32_t grooveMode_ = 0;
    float swingStep_ = 0.0f;
    float quantizeDepth_ = 0.0f;
    float quantizeGrid_ = 0.25f;
    bool active_ = true;
    bool latch_ = false;
    bool posFollow_ = true;
    int32_t noteRange_ = TriggerLoop;
    int32_t transposition_ = 0;
    int32_t lastVelocity_ = 100;
    int32_t running_ = 0;
    int16_t keyOffset_[128] = {};
    HeldNotes heldKeys_;
    TriggerGuard guard_;
    SliceTriggerEvent trigger_;
    midi::ParameterRequests requests_;

    // ---- mirrors and idle requests
    std::atomic<int32_t> currentMirror_{0};
    std::atomic<bool> playingMirror_{false};
    std::atomic<float> positionMirror_{0.0f};
    std::atomic<float> loopStartMirror_{0.0f};
    std::atomic<float> loopEndMirror_{4.0f};
    std::atomic<float> samplesPerBeatMirror_{24000.0f};
    std::atomic<float> barLengthMirror_{4.0f};
    std::atomic<int32_t> displayedMirror_{-1};
    std::atomic<int32_t> runningMirror_{0};
    std::atomic<int32_t> recordingMirror_{0};
    std::atomic<int32_t> runModeMirror_{0};
    std::atomic<float> defaultLevelMirror_{1.0f};
    std::atomic<bool> viewChanged_{true};
    std::atomic<bool> viewReset_{false};
    std::atomic<bool> tranFlag_{false};
    std::atomic<bool> pattFlag_{false};
    std::atomic<bool> crevFlag_{false};
    std::atomic<bool> grooveDirty_{true};
    std::atomic<bool> randomizeBaseReset_{false};
    std::atomic<int32_t> keyFollowVariation_{-1};
    std::atomic<int32_t> viewShiftRequest_{-1};  // x 1e6
    std::atomic<bool> gestureMirror_{false};
    std::atomic<uint8_t> tagsMirror_[208] = {};
};

// The groove offset at time t before the depth (mode 0 the master curve when
// given, 1..4 swing, 5 laid back, 6 ahead, 7 random with the draw random01).
float sliceGrooveOffset(int32_t mode, float t, float barLength, const float* master, float random01);

zpDSP* createSliceSequencer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
