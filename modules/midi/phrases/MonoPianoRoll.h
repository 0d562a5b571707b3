#pragma once
// The monophonic piano roll: twelve phrases of up to 64 notes, one of which
// plays in a loop while a trigger key (36..47) is held, latched or started
// from the editor, one note at a time, each with its own pan, filter and
// decay and a glide flag (a gliding note is announced with a portamento
// controller and overlaps the previous one). Keys above the trigger octave
// select nothing, transpose the phrase or pass through, by the Note Range
// mode. Notes played into it can be recorded while it loops. An editor edits
// the phrases through data ids (the edit commands of id 78 and the flat view
// of id 79), undoes through the pattern model, randomizes them and exchanges
// them with Standard MIDI files.
//
// Threads: as the polyphonic phrase sequencer, the store belongs to the
// control side and is published to the player, which takes it at the start
// of each block (PhraseExchange.h); the recorder's changes travel back as
// operations; requests to the player travel to the start of the next block.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/HeldNotes.h"
#include "engine/MidiFile.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPartArp.h"
#include "modules/midi/editing/PatternModels.h"
#include "modules/midi/phrases/PhraseExchange.h"
#include "modules/midi/phrases/PhrasePlayerHelpers.h"
#include "modules/midi/phrases/PhraseRecords.h"

namespace Rux::Vy {

class MonoPianoRoll;
class MonoPhraseRandomize;

// The undo side of the piano roll, on the edited phrase's history.
class MonoPianoRollPatternModel : public NewUndoableSequencerDataModel {
public:
    explicit MonoPianoRollPatternModel(MonoPianoRoll* module) : module_(module) {}
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;
    virtual ~MonoPianoRollPatternModel() = default;

private:
    MonoPianoRoll* module_;
};

class MonoPianoRoll : public VyMidiPartArp {
public:
    static constexpr int32_t kParameterCount = 64;
    static constexpr int32_t kPublicParameters = 9;
    static constexpr int32_t kKeyBase = 36;

    enum Row : int32_t {
        RowActive = 0, RowLatch, RowSpeed, RowSync, RowGrooveDepth, RowGrooveMode, RowHumanizeVelo,
        RowHumanizeTime, RowScale, RowDummy1, RowDummy2, RowGrid, RowKeyFollow, RowPosFollow, RowViewPhrase,
        RowViewKey, RowViewBar, RowViewPage, RowNoteRange, RowEditTool, RowRandDepth, RowRandReorder,
        RowRandLevel, RowRandFilter, RowRandDecay, RowRandPan, RowRandGlide,
        RowPhrase1 = 27, RowPhraseName1 = 39, RowFillMode1 = 51, RowResetView = 63,
    };
    enum NoteRange : int32_t { TriggerPhrase = 0, TransposePhrase = 1, PlayNotes = 2 };
    enum ViewPage : int32_t { PageVelocity = 0, PageFilter, PageDecay, PagePan, PageGlide };

    MonoPianoRoll(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~MonoPianoRoll() override;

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
    const MonoPhraseRecord& phrase(int32_t p) const { return phrases_[clampPhrase(p)]; }
    const MonoPhraseRecord& savedPhrase(int32_t p) const { return saved_[clampPhrase(p)]; }
    int32_t editedPhrase() const;
    int32_t currentPhrase() const { return currentPhrase_.load(std::memory_order_acquire); }
    float editGrid() const;
    const PianoRollView& view() const { return *view_; }
    MonoPianoRollPatternModel* patternModel() { return patternModel_.get(); }
    MonoPhraseRandomize* randomizer() { return randomizer_.get(); }
    // The edit command of data id 78.
    void editPhrase(int32_t command, int32_t index, int32_t value, int32_t flags);
    void setWallClock(WallClock clock);
    const UndoHistory& history(int32_t p) const { return *histories_[clampPhrase(p)]; }
    int32_t selectedEvent() const { return selectedEvent_; }
    int32_t lastInserted() const { return lastInserted_; }
    int32_t editCounter() const { return editCounter_; }

    // ---- what the control side reads of the player
    bool isPlaying() const { return playingMirror_.load(std::memory_order_acquire); }
    float playPosition() const { return positionMirror_.load(std::memory_order_acquire); }
    int32_t transposition() const { return transpositionMirror_.load(std::memory_order_acquire); }
    // A note (key - 48) as the player plays it: transposition and scale fitting.
    int32_t fittedNote(int32_t note) const;

private:
    friend class MonoPianoRollPatternModel;

    enum RequestKind : int32_t {
        ReqTrigger = 1,      // a: phrase (clears the held keys when b)
        ReqRelease,          // (the phrase last triggered from the editor)
        ReqAudition,         // a: note
        ReqAuditionRelease,
        ReqPlay,             // a: edited phrase
        ReqStop,
        ReqDisabled,
        ReqReset,            // a: byte
        ReqRecord,           // a: on
        ReqClearTransposition,
        ReqStopIfPlaying,
        ReqCurrentIfStopped, // a: phrase
    };

    static int32_t clampPhrase(int32_t p) { return p < 0 ? 0 : (p >= kPhraseCount ? kPhraseCount - 1 : p); }

    // ---- control side
    void commitPhrase(int32_t p, bool structural = true);
    void drainRecorder();
    void applyRecorderOp(const RecorderOp& op, MonoPhraseRecord& r) const;
    const void* ownerAnswer(int32_t id, int32_t* size);
    float defaultVelocity();
    void beginPhraseEdit(int32_t p);
    void endPhraseEdit(int32_t p);
    void publishEditView();
    void notifyObserver(int32_t id);
    // False, and nothing changed, when the reader found no readable file.
    bool importInto(MidiFileReader& reader, bool toAll);
    void initialiseAll(float x);
    void setLoopEnd(float x);
    void setLoopStart(float x);
    void macroAction(int32_t action);
    void copyBarHalf();
    void pasteBarHalf();
    void draw(int32_t index, int32_t value, int32_t flags);
    void randomizeEdited();
    void undoRedo(bool undo);

    // ---- audio thread
    void applyParameter(int32_t index, float v);
    void applyMarked();
    void drainRequests();
    bool syncPlayingPhrase(bool force);
    bool handleMidi(const uint8_t* message);
    void beginBlock(bool reset);
    void stopPlayback();
    void relocate();
    double syncPosition(bool starting, bool keep);
    void scheduleNextEvent();
    float grooveOffset(float time);
    int32_t playNote(int32_t note) const;
    void recordNote(int32_t key, int32_t velocity);
    void postRecorder(const RecorderOp& op);
    void updateRates();
    void updateHoldState();
    void reportPlay();
    void forward3(uint8_t status, uint8_t data1, uint8_t data2);
    void publishMirrors();
    const MonoPhraseEvent* recordedEvent() const;

    // ---- owned parts
    std::unique_ptr<MonoPianoRollPatternModel> patternModel_;
    std::unique_ptr<MonoPhraseRandomize> randomizer_;
    std::unique_ptr<UndoHistory> histories_[kPhraseCount];
    std::unique_ptr<RandomizeHistory> randomizeHistory_;
    std::unique_ptr<PianoRollView> view_;

    // ---- control-side store and editing
    MonoPhraseRecord phrases_[kPhraseCount];
    MonoPhraseRecord saved_[kPhraseCount];
    MonoPhraseRecord clipboard_;
    MonoPhraseRecord gestureCopy_;
    MonoPhraseRecord scratch_;
    char names_[kPhraseCount][kPhraseNameBytes] = {};
    int32_t loopStartIndex_[kPhraseCount] = {};
    std::vector<EventListRecord> eventList_;
    int32_t lastInserted_ = -1;
    bool preEdit_[kPhraseCount] = {};
    int32_t editCounter_ = 0;
    int32_t selectedEvent_ = -1;
    int32_t lastDrawnValue_ = 50;
    bool gesture_ = false;
    bool cumulative_ = false;
    bool randomizeSeries_ = false;
    MidiFileWriter writer_{65536};
    int32_t highestKey_ = 127;
    int32_t transportReply_[7] = {};
    int32_t intReply_[2] = {};
    float floatReply_ = 0.0f;
    int32_t historyReply_[18] = {};
    float grooveReply_[16] = {};
    rux::platform::Random displayRandom_;
    static const int32_t kCadInfo[5];
    static const uint8_t kResetByte;

    PhraseExchange<MonoPhraseRecord> exchange_;

    using MasterGroove = phrase::MasterGroove;
    PublishedRecord<MasterGroove> masterGroove_;
    const MasterGroove* master_ = nullptr;
    void fetchMasterGroove();

    // ---- player (audio thread)
    MonoPhraseRecord working_;
    uint64_t workingRevision_ = 0;
    int32_t workingPhrase_ = -1;
    int32_t workingLoopStart_ = -1;
    bool playing_ = false;
    double position_ = 0.0;  // phrase units (double: block sizes never change a note's sample)
    int32_t current_ = 0;
    int32_t nextEvent_ = 0;
    int32_t scheduledEvent_ = -1;
    int32_t soundingEvent_ = -1;
    float lateness_ = 0.0f;
    bool waitingForWrap_ = false;
    bool longNote_ = false;
    bool stopRequest_ = false;
    bool speedChanged_ = false;
    bool freeRunning_ = false;
    bool reentryGuard_ = false;
    bool patchInputDisabled_ = false;
    bool hostStarted_ = false;
    phrase::PlayerRates rates_;
    float speedFactor_ = 1.0f;
    int32_t grooveMode_ = 0;
    float grooveDepth_ = 1.0f;
    float swingStep_ = 0.0f;
    int32_t scaleMode_ = 0;
    int32_t scaleRoot_ = 0;
    int32_t transposition_ = 0;
    float humanize_ = 0.0f;
    bool active_ = true;
    bool latch_ = false;
    bool keyFollow_ = true;
    bool posFollow_ = true;
    int32_t noteRange_ = TriggerPhrase;
    int32_t sync_ = 0;
    bool recording_ = false;
    uint32_t recordState_ = 0;
    float recordedStart_ = 0.0f;
    int32_t recordedKey_ = -1;
    int32_t monitored_ = -1;
    int32_t pendingTrigger_ = -1;
    int32_t pendingRelease_ = -1;
    int32_t lastEditorPhrase_ = 0;
    int32_t pendingAudition_ = -1;
    bool pendingAuditionRelease_ = false;
    int32_t lastAudition_ = 0;
    int32_t triggerVelocity_ = 100;
    int32_t running_ = 0;
    HeldNotes heldKeys_;
    HeldNotes sounding_;
    int32_t soundingTag_[128] = {};
    TriggerGuard guard_;
    uint8_t noteMessage_[midi::kLongNoteEventSize] = {};
    midi::ParameterRequests requests_;
    int32_t lastBeat_ = 0;

    // ---- mirrors and idle requests
    std::atomic<int32_t> currentPhrase_{0};
    std::atomic<bool> playingMirror_{false};
    std::atomic<float> positionMirror_{0.0f};
    std::atomic<float> loopStartMirror_{0.0f};
    std::atomic<float> loopEndMirror_{8.0f};
    std::atomic<float> samplesPerUnitMirror_{22050.0f};
    std::atomic<float> barLengthMirror_{4.0f};
    std::atomic<int32_t> transpositionMirror_{0};
    std::atomic<int32_t> scaleModeMirror_{0};
    std::atomic<int32_t> scaleRootMirror_{0};
    std::atomic<int32_t> runningMirror_{0};
    std::atomic<int32_t> recordingMirror_{0};
    std::atomic<int32_t> holdMirror_{0};
    std::atomic<int32_t> soundingEventMirror_{-1};
    std::atomic<int32_t> firstSoundingMirror_{-1};
    std::atomic<int32_t> beatMirror_{0};
    std::atomic<bool> gestureMirror_{false};
    std::atomic<bool> viewRebuild_{true};
    std::atomic<bool> viewReset_{false};
    std::atomic<bool> tranRequest_{false};
    std::atomic<bool> pattRequest_{false};
    std::atomic<bool> crevRequest_{false};
    std::atomic<bool> seriesReset_{false};
    std::atomic<bool> receivingScale_{false};
    std::atomic<bool> grooveDirty_{true};
    std::atomic<int32_t> keyFollowPhrase_{-1};
    std::atomic<int32_t> viewBarRequest_{-1};
    std::atomic<bool> scaleReportPending_{false};
    std::atomic<int32_t> scaleReportMinor_{0};
    std::atomic<int32_t> scaleReportRoot_{0};
};

// The groove offset of the piano roll at time t before the depth (mode 0 the
// master curve when given, 1..4 swing, 5 laid back, 6 ahead, 7 random with
// the draw random01 in 0..1).
float monoGrooveOffset(int32_t mode, float t, float barLength, const float* master, float random01);

zpDSP* createMonoPianoRoll(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
