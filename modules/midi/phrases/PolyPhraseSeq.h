#pragma once
// The polyphonic phrase sequencer: twelve stored phrases of timed,
// overlapping note events, each with a key, a level and three sound lanes,
// played in time with the host. Keys 36..47 select and start phrases; keys
// from 48 transpose the running phrase, restart it or pass through, by the
// Note Range mode. The player applies groove, accent, velocity shaping, note
// repeat, a maximum note length and scale fitting, and can record incoming
// notes into the current phrase. An editor works on the current phrase
// through the module's pattern model, multi-pattern model and randomizer.
//
// Threads: the phrase store belongs to the control side (data ids, the
// models, idle); the player works on its own copy of the current phrase,
// which it takes from the store's published copies at the start of each
// block (PhraseExchange.h). Everything the editor asks of the player travels
// as a request to the start of the next block; what the editor reads of the
// player (position, transport record, sounding notes) is mirrored in atomics.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/HeldNotes.h"
#include "engine/MidiFile.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPartArp.h"
#include "modules/midi/phrases/PhraseExchange.h"
#include "modules/midi/phrases/PhrasePlayerHelpers.h"
#include "modules/midi/phrases/PhraseRecords.h"

namespace Rux::Vy {

class PolyPhraseSeqPatternModel;
class PolyPhraseSeqMultiPatternModel;
class PolyPhraseRandomize;

class PolyPhraseSeq : public VyMidiPartArp {
public:
    static constexpr int32_t kParameterCount = 63;
    static constexpr int32_t kPublicParameters = 9;
    static constexpr int32_t kKeyBase = 36;
    static constexpr int32_t kKeyTableSize = 80;

    // Parameter rows.
    enum Row : int32_t {
        RowActive = 0, RowLatch, RowSpeed, RowSync, RowGrooveDepth, RowGrooveMode, RowHumanizeVelo,
        RowHumanizeTime, RowScale, RowDummy1, RowDummy2, RowGrid, RowNoteRange, RowRandDepth,
        RowRandPhrase, RowRandLevel, RowRandCutoff, RowRandDecay, RowRandPan,
        RowPhrase1 = 19, RowPhraseName1 = 31, RowFillMode1 = 43,
        RowMaxNoteLength = 55, RowNoteRepeat, RowNoteRepeatMode, RowNoteRepeatDepth, RowVeloOffset,
        RowDynamics, RowAccentuate, RowAccentuateMode,
    };
    enum NoteRange : int32_t { TriggerPhrase = 0, TransposePhrase = 1, PlayNotes = 2 };
    enum Sync : int32_t { SyncBar = 0, SyncBeat = 1, SyncSixteenth = 2, SyncOff = 3 };

    PolyPhraseSeq(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~PolyPhraseSeq() override;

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

    PolyPhraseSeqPatternModel* patternModel() { return patternModel_.get(); }
    PolyPhraseSeqMultiPatternModel* multiPatternModel() { return multiModel_.get(); }
    PolyPhraseRandomize* randomizer() { return randomizer_.get(); }

    // ---- control side (editor, data ids, idle): the phrase store

    const PhraseRecord& phrase(int32_t p) const { return phrases_[clampPhrase(p)]; }
    const PhraseRecord& savedPhrase(int32_t p) const { return saved_[clampPhrase(p)]; }
    const char* phraseName(int32_t p) const { return names_[clampPhrase(p)]; }
    int32_t loopStartIndex(int32_t p) const { return loopStartIndex_[clampPhrase(p)]; }
    // The phrase the editor works on (the player's current one).
    int32_t currentPhrase() const { return currentPhrase_.load(std::memory_order_acquire); }
    float editGrid() const;
    // Stores phrase p as given (controller events included) and publishes
    // it: the way the models' edits take into the store.
    void storePhrase(int32_t p, const PhraseRecord& record);
    // Imports a Standard MIDI file into phrase p (p < 0: into every phrase).
    // False, and nothing changed, for bytes that are no readable MIDI file.
    bool importMidi(int32_t p, const uint8_t* bytes, int32_t size);
    // The phrase as a Standard MIDI file (the writer's buffer), null when empty.
    const uint8_t* exportMidi(int32_t p, int32_t* size);
    // The exported events of phrase p as 44-byte records (the held list).
    const EventListRecord* buildEventList(int32_t p, int32_t* size);
    void setEventList(const uint8_t* bytes, int32_t size);
    const std::vector<EventListRecord>& eventList() const { return eventList_; }

    // ---- what the control side reads of the player

    bool isPlaying() const { return playingMirror_.load(std::memory_order_acquire); }
    // The play position in phrase units (valid while playing).
    float playPosition() const { return positionMirror_.load(std::memory_order_acquire); }
    int32_t transposition() const { return transpositionMirror_.load(std::memory_order_acquire); }
    int32_t scaleType() const { return scaleTypeMirror_.load(std::memory_order_acquire); }
    int32_t scaleRoot() const { return scaleRootMirror_.load(std::memory_order_acquire); }
    // The events of the current phrase that sound now (at most 16).
    int32_t activeEvents(int32_t* out) const;
    // Audio-thread key of a phrase note after transposition and scale fitting.
    int32_t fittedKey(int32_t note) const;

    // The master groove curve of the owner ('mgrv'), as the player reads it.
    using MasterGroove = phrase::MasterGroove;

private:
    friend class PolyPhraseSeqPatternModel;
    friend class PolyPhraseSeqMultiPatternModel;

    enum RequestKind : int32_t {
        ReqStartPhrase = 1,   // a: phrase (clears the held keys)
        ReqReleasePhrase,     // (the phrase last started from the editor)
        ReqAudition,          // a: key
        ReqAuditionRelease,
        ReqPlay,
        ReqStop,
        ReqDisabled,          // 'Vyzz'
        ReqReset,             // 'prer', a: the byte
        ReqRecord,            // a: on, f: record quantum
        ReqClearTransposition,
        ReqStopIfPlaying,
    };

    static int32_t clampPhrase(int32_t p) { return p < 0 ? 0 : (p >= kPhraseCount ? kPhraseCount - 1 : p); }

    // ---- control side
    // After an edit of phrase p in the store: loop-start index, publication
    // (the player takes it and relocates at its next block).
    void commitPhrase(int32_t p, bool structural = true);
    void commitAll();
    void notifyLayout();
    void drainRecorder();
    void applyRecorderOp(const RecorderOp& op, PhraseRecord& r) const;
    int32_t defaultVelocityLevel();
    const void* ownerAnswer(int32_t id, int32_t* size);
    void setPhraseFromData(int32_t p, const void* data, int32_t size);
    void fetchMasterGroove();

    // ---- audio thread
    void applyParameter(int32_t index, float v);
    void applyMarked();
    void drainRequests();
    // Takes the newest copy of the current phrase; true when the player must relocate.
    bool syncPlayingPhrase(bool force);
    bool handleMidi(const uint8_t* message);
    void noteOn(int32_t key, int32_t velocity, uint8_t status);
    void noteOff(int32_t key);
    void startPhrase(int32_t p, int32_t velocity, uint8_t status);
    void takeEffectiveScale(int32_t keyIndex);
    void beginBlock(bool reset);
    void stopPlayback();
    void relocate();
    double syncPosition(bool fromStart, bool keep);
    void scheduleNextEvent();
    float grooveOffset(float time) const;
    int32_t playKey(int32_t note) const;
    void buildProcessedPhrase();
    void choosePlayingForm();
    void recordNote(int32_t key, int32_t velocity);
    void recordGrowth(int32_t numFrames);
    void postRecorder(const RecorderOp& op);
    int32_t processVelocity(int32_t velocity, float time) const;
    void updateRates();
    void updateHoldState();
    void reportPlay(bool playing);
    void forward3(uint8_t status, uint8_t data1, uint8_t data2);
    void publishMirrors();
    float wrappedPosition() const;

    // ---- owned parts
    std::unique_ptr<PolyPhraseSeqPatternModel> patternModel_;
    std::unique_ptr<PolyPhraseSeqMultiPatternModel> multiModel_;
    std::unique_ptr<PolyPhraseRandomize> randomizer_;

    // ---- control-side store
    PhraseRecord phrases_[kPhraseCount];
    PhraseRecord saved_[kPhraseCount];
    PhraseRecord clipboard_;
    PhraseRecord gestureCopy_;
    PhraseRecord scratch_;
    char names_[kPhraseCount][kPhraseNameBytes] = {};
    int32_t loopStartIndex_[kPhraseCount] = {};
    std::vector<EventListRecord> eventList_;
    int32_t lastInserted_ = -1;
    int32_t keyRange_ = 127;
    MidiFileWriter writer_{65536};
    char nameText_[16] = {};
    char transposeText_[16] = {};
    int32_t transportReply_[7] = {};
    float grooveReply_[16] = {};
    int32_t cadsReply_[52] = {};
    int32_t intReply_[2] = {};
    float floatReply_ = 0.0f;
    int32_t totalSizeReply_ = 0;
    static const int32_t kCadInfo[5];

    PhraseExchange<PhraseRecord> exchange_;
    PublishedRecord<MasterGroove> masterGroove_;
    rux::platform::Random displayRandom_;

    // ---- player (audio thread)
    PhraseRecord working_;       // the current phrase as the player plays it
    uint64_t workingRevision_ = 0;
    int32_t workingPhrase_ = -1;
    PhraseRecord processed_;     // note repeat and maximum length applied
    PhraseEvent mergeScratch_[PhraseRecord::kMaxEvents];
    const MasterGroove* master_ = nullptr;
    const PhraseRecord* form_ = &working_;
    int32_t formLoopStart_ = -1;
    bool processedDirty_ = true;
    bool playing_ = false;
    double position_ = 0.0;  // phrase units (double: block sizes never change a note's sample)
    int32_t current_ = 0;
    int32_t nextEvent_ = -1;
    int32_t scheduledEvent_ = -1;
    int32_t previousEvent_ = -1;
    float lateness_ = 0.0f;
    bool waiting_ = false;
    bool shortPhrase_ = false;
    bool keepCurrentNote_ = false;
    bool hostPlaying_ = false;
    bool stopRequest_ = false;
    bool resyncRequest_ = false;
    bool reportingPlay_ = false;
    phrase::PlayerRates rates_;
    float speedFactor_ = 1.0f;
    int32_t grooveMode_ = 0;
    float grooveDepth_ = 1.0f;
    float swingLength_ = 0.0f;
    float dynamics_ = 1.0f;
    float veloOffset_ = 0.0f;
    float accentAmount_ = 0.0f;
    float accentPeriod_ = 4.0f;
    bool offBeat_ = false;
    float humanize_ = 0.0f;
    float repeatLength_ = 10000.0f;
    float maxLength_ = 10000.0f;
    int32_t repeatMode_ = 1;
    float repeatDepth_ = 0.0f;
    float recordQuantum_ = 0.25f;
    float recordStepLimit_ = 0.1f;
    bool active_ = true;
    bool latch_ = false;
    bool sustained_ = false;
    bool resetDuringHold_ = false;
    int32_t noteRange_ = TransposePhrase;
    int32_t sync_ = SyncBar;
    int32_t transposition_ = 0;
    int32_t lastTransposeKey_ = -1;
    int32_t effType_ = 0, effRoot_ = 0;
    int32_t paramType_ = 0, paramRoot_ = 0;
    int32_t lastTriggerVelocity_ = 100;
    bool recording_ = false;
    bool phraseKeyHeld_ = false;
    int32_t pendingStart_ = -1;
    int32_t pendingRelease_ = -1;
    int32_t lastEditorPhrase_ = -1;
    int32_t pendingAudition_ = -1;
    bool pendingAuditionRelease_ = false;
    int32_t lastAudition_ = 0;
    int32_t running_ = -1;
    HeldNotes heldKeys_;
    HeldNotes sounding_;
    int32_t soundingMap_[128] = {};
    TriggerGuard guard_;
    int32_t keyTable_[kKeyTableSize][4] = {};
    uint8_t noteMessage_[midi::kLongNoteEventSize] = {};
    midi::ParameterRequests requests_;
    int32_t lastBeat_ = 0;

    // ---- mirrors and idle flags (written by the audio thread or any thread)
    std::atomic<int32_t> currentPhrase_{0};
    std::atomic<bool> playingMirror_{false};
    std::atomic<float> positionMirror_{0.0f};
    std::atomic<float> loopStartMirror_{0.0f};
    std::atomic<float> loopEndMirror_{8.0f};
    std::atomic<float> samplesPerUnitMirror_{22050.0f};
    std::atomic<float> barLengthMirror_{4.0f};
    std::atomic<int32_t> transpositionMirror_{0};
    std::atomic<int32_t> scaleTypeMirror_{0};
    std::atomic<int32_t> scaleRootMirror_{0};
    std::atomic<int32_t> lastTransposeKeyMirror_{-1};
    std::atomic<int32_t> runningMirror_{-1};
    std::atomic<int32_t> recordingMirror_{-1};
    std::atomic<int32_t> holdMirror_{-1};
    std::atomic<int32_t> previousEventMirror_{-1};
    std::atomic<int32_t> firstSoundingMirror_{-1};
    std::atomic<uint32_t> pitchClassMirror_{0};
    std::atomic<int32_t> beatMirror_{0};
    std::atomic<int32_t> activeCount_{0};
    std::atomic<int32_t> activeList_[16] = {};
    std::atomic<bool> patternChanged_{false};
    std::atomic<bool> patternListChanged_{false};
    std::atomic<bool> scaleBroadcast_{false};
    std::atomic<bool> tranChanged_{false};
    std::atomic<bool> nameTextChanged_{false};
    std::atomic<bool> transposeTextChanged_{false};
    std::atomic<bool> grooveDirty_{true};
    std::atomic<bool> receivingScale_{false};
    std::atomic<bool> randomizeReset_{false};
    std::atomic<int32_t> scaleReportType_{0};
    std::atomic<int32_t> scaleReportRoot_{0};
    std::atomic<bool> scaleReportPending_{false};
};

// The groove offset of the poly sequencer at time x (phrase units) before
// the depth: mode 0 the master curve (when given), 1..4 swing, 5 laid back,
// 6 ahead, 7 random (random01 is the draw, 0..1).
float polyGrooveOffset(int32_t mode, float x, float barLength, const float* master, float random01);

zpDSP* createPolyPhraseSeq(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
