#pragma once
// The chord sequencer: the player holds keys, the module recognises or builds
// a chord from them, voices it into up to ten notes (the chord pool) and
// plays the current chord phrase against that pool: strums, arpeggio steps
// and single notes at the times written in the phrase, with groove and
// humanising. Twelve phrases; the keys 36..47 select them. The module also
// exports the current rendering of a phrase as a Standard MIDI file and
// imports one as a phrase.
//
// Threads: the phrase store (edit copies, stored copies, clipboards) belongs
// to the control side (data ids, the editor's models, idle). After every
// change the control side publishes a copy of the phrase; the audio thread
// takes the newest copy of the phrase it plays at the start of each block
// and re-plans. Starts, stops, resyncs and pattern keys asked for by the
// control side travel through a request ring to the next block. What the
// control side reads of the player (position, chord, voicing, playing steps)
// is mirrored in atomics; notifications are raised as flags that idle turns
// into observer and model calls.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/HeldNotes.h"
#include "engine/MidiFile.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPartArp.h"
#include "modules/midi/chords/ChordPhraseData.h"
#include "modules/midi/chords/ChordRecognition.h"
#include "modules/midi/phrases/PhraseExchange.h"
#include "modules/midi/phrases/PhrasePlayerHelpers.h"

namespace Rux::Vy {

class ChordSeqEditors;
class ChordSeqMultiPatternModel;
class ChordSeqPatternModel;

class ChordProcessor : public VyMidiPartArp {
public:
    static constexpr int32_t kParameterCount = 39;
    static constexpr int32_t kPublicParameters = 20;
    static constexpr int32_t kSplitKey = 36;
    static constexpr int32_t kChordKeyBase = 48;
    static constexpr int32_t kVoiceSlots = 10;
    static constexpr int32_t kCommandRows = 128;  // every command byte has a row
    static constexpr int32_t kReleaseStopSamples = 100;
    static constexpr int32_t kPlayingItemCapacity = 512;

    enum Row : int32_t {
        RowActive = 0, RowLatch, RowSpeed, RowSync, RowChordMode, RowScale, RowRoot, RowAdd76, RowAdd9,
        RowChordLayout, RowTranspose, RowMode, RowChordTime, RowGrooveMode, RowGrooveDepth, RowHumanizeDepth,
        RowHumanizeMode, RowCorrectMode, RowBassLimit, RowAutoInversion, RowDummy1, RowDummy2,
        RowPhrase1 = 22, RowRandDepth = 34, RowRandParamReorder, RowRandParamVelo, RowRandParamType, RowGrid,
    };
    enum ChordMode : int32_t { ModeDetect = 0, ModeCreate = 1, ModeDetectCorrect = 2 };
    enum Sync : int32_t { SyncBar = 0, SyncBeat = 1, SyncSixteenth = 2, SyncOff = 3 };
    enum CorrectMode : int32_t { CorrectKept = 0, CorrectChoked = 1, CorrectRetuned = 2 };
    // Data ids.
    enum DataId : int32_t {
        DataBlock = 40, DataChordName = 41, DataSpread = 42, DataImport = 43, DataPlay = 44, DataStop = 45,
        DataTransport = 46, DataPosition = 47, DataPatternModel = 48, DataPhraseSetModel = 49,
        DataPhraseName = 50,
    };

    ChordProcessor(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~ChordProcessor() override;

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

    // ---- control side: what the editor's models use (editor thread)

    // The phrase being played and edited (0..11).
    int32_t currentPhrase() const { return currentPhraseMirror_.load(std::memory_order_acquire); }
    // The edit copy and the stored copy of phrase p (0..11; others are clamped).
    ChordPhrase& editPhrase(int32_t p) { return edit_[clampChordPhrase(p)]; }
    const ChordPhrase& storedPhrase(int32_t p) const { return stored_[clampChordPhrase(p)]; }
    ChordPhrase& patternClipboard() { return clipboard_; }
    ChordPhrase& gestureBackup() { return gestureBackup_; }
    BarClipboard& barClipboard() { return barClipboard_; }
    PhraseNoteList& editNotes() { return editNotes_; }
    // Phrase p's edit copy changed: it is published to the player; with
    // resync a playing sequence re-plans its next step.
    void phraseChanged(int32_t p, bool resync);
    // Raises the pattern model's layout change at the next idle.
    void requestLayoutNotice() { phraseDataChanged_.store(true, std::memory_order_release); }

    bool isPlaying() const { return playingMirror_.load(std::memory_order_acquire); }
    // The play position in beats (while playing).
    float playPositionBeats() const { return positionMirror_.load(std::memory_order_acquire); }
    // Phrase units per beat (the Speed row).
    float speedFactor() const;
    // Item numbers of the steps sounding at the playhead; returns the count.
    int32_t playingItems(uint8_t* items, int32_t capacity) const;
    bool startedRemotely() const { return startedRemotelyMirror_.load(std::memory_order_acquire); }

    float parameterValue(int32_t index) const {
        return values_ && index >= 0 && index < kParameterCount ? values_[index].load(std::memory_order_relaxed) : 0.0f;
    }
    void setParameterValue(int32_t index, float value) { setParameter(index, value); }
    // The owner's default velocity ('dfvl') when it answers with 4 bytes.
    bool defaultVelocity(int32_t& velocity);

    // Queues the pattern key of phrase p as a note-on for the next block
    // (internal: the module's own note, not a held key), and its release.
    void queuePatternKey(int32_t p, bool internal);
    void queuePatternKeyRelease();

    // The Standard MIDI file of phrase p's edit copy rendered on the current
    // chord, or null (size 0) when it holds no note.
    const uint8_t* exportMidi(int32_t p, int32_t* size);
    // Reads a Standard MIDI file into the edit copy of phrase p.
    // False, and nothing changed, for bytes that are no readable MIDI file.
    bool importMidi(int32_t p, const uint8_t* bytes, int32_t size);

    // The editor's models (data ids 48 and 49) and the randomizer behind them.
    ChordSeqPatternModel* patternModel();
    ChordSeqMultiPatternModel* phraseSetModel();

    // The randomizer's settings (rows 34..37), as last set.
    float randomizerLevel() const { return randLevel_.load(std::memory_order_relaxed); }
    float randomizerDepth() const { return randDepth_.load(std::memory_order_relaxed); }

    // ---- what the control side reads of the player

    // Root pitch class and type of the current chord.
    int32_t chordRoot() const { return chordRootMirror_.load(std::memory_order_acquire); }
    int32_t chordType() const { return chordTypeMirror_.load(std::memory_order_acquire); }
    // Voice note of slot s (0 empty).
    int32_t voiceNote(int32_t s) const {
        return s >= 0 && s < kVoiceSlots ? voiceMirror_[s].load(std::memory_order_acquire) : 0;
    }
    int32_t holdState() const { return holdMirror_.load(std::memory_order_acquire); }

    // ---- the chord the recognition and voicing hand the player (audio thread)

    // The chord pool: up to ten notes, kept in arrival order and sorted by
    // ascending note; the phrase plays pool notes by sorted position.
    using Pool = ChordPool;
    const Pool& pool() const { return pool_; }

private:
    enum RequestKind : int32_t {
        ReqPlay = 1,        // data id 44 / 'play'
        ReqStop,            // 45 / 'stop'
        ReqDisabled,        // 'Vyzz'
        ReqReset,           // 'prer', a: the byte
        ReqResync,          // a: phrase
        ReqPatternKey,      // a: phrase, b: internal
        ReqPatternKeyRelease,
    };

    static int32_t clampChordPhrase(int32_t p) {
        return p < 0 ? 0 : (p >= kChordPhraseCount ? kChordPhraseCount - 1 : p);
    }

    // ---- control side
    void publishPhrase(int32_t p);
    void setPhraseFromData(int32_t p, const void* data, int32_t size);
    const void* ownerAnswer(int32_t id, int32_t* size);
    // Reads the owner's master groove ('mgrv') and publishes it to the player.
    void fetchMasterGroove();

    // ---- audio thread: parameters, requests, input
    void applyParameter(int32_t index, float v);
    void applyMarked();
    void drainRequests();
    void syncPlayingPhrase(bool force);
    void blockPrelude(bool stopArgument);
    bool handleInput(const uint8_t* m);
    void noteOffInput(int32_t key);
    void noteOnInput(int32_t key, int32_t velocity, bool internal);
    void applyChord();
    void reportPlay(bool playing);
    void deriveHoldState();
    void forward3(uint8_t status, uint8_t data1, uint8_t data2);
    void publishMirrors();
    void updateRates();

    // ---- audio thread: the chord (recognition, voicing, held-note policy)
    void detectChord();
    void createChord(bool reuseLastKey);
    void writeChordName();
    void voiceChord();
    void releaseChord();
    void handleChangedVoices();
    void applyCorrectMode();
    void updateGestureStats();
    void advanceChordTimers(int32_t frames);
    void takeChordSettings();
    void scheduleChordChange(int32_t delay);

    // ---- audio thread: playback
    void startSequence(int32_t sampleOffset);
    void stopSequence();
    double syncPosition(bool withStart) const;
    void resync();
    void scheduleEntry(int32_t index);
    void planNextStep();
    double grooveOffset(float beats);
    void playCommand(int32_t command, int32_t velocity, int32_t variant, int32_t sampleOffset);
    int32_t strumOffset(int32_t variant, int32_t k, int32_t note, bool& rootSeen, int32_t& accumulator);
    int32_t commandVelocity(int32_t entryVelocity, int32_t inputVelocity);
    void playPoolNote(int32_t command, int32_t note, int32_t velocity, int32_t delay, int32_t sampleOffset);
    void releaseCommand(int32_t command);
    void strum(int32_t command, int32_t from, int32_t velocity, int32_t variant, int32_t sampleOffset);
    void playIndex(int32_t command, int32_t index, int32_t velocity, int32_t sampleOffset);
    void loadArpeggio(int32_t set, bool setsB);
    void computePlayingItems();
    // The strum offset of the k-th note of a strum in samples, and the
    // velocity of a command's note (shared by playback and the export).
    static int32_t strumOffsetOf(int32_t variant, int32_t k, int32_t note, int32_t root, float sampleRate,
                                 float strumStep, rux::platform::Random& rng, bool& rootSeen, int32_t& accumulator);
    static int32_t velocityOf(int32_t entryVelocity, int32_t inputVelocity, float humanize,
                              rux::platform::Random& rng);

    // ---- control-side store
    ChordPhrase edit_[kChordPhraseCount];
    ChordPhrase stored_[kChordPhraseCount];
    ChordPhrase clipboard_;
    ChordPhrase gestureBackup_;
    ChordPhrase exportPhrase_;
    BarClipboard barClipboard_;
    PhraseNoteList editNotes_;
    MidiFileWriter writer_{65536};
    uint8_t dataBlock_[64] = {};
    char chordNameReply_[16] = {};
    char phraseNameReply_[16] = {};
    char spreadReply_[64] = {};
    int32_t transportReply_[7] = {};
    int32_t cadsReply_[2] = {};
    int32_t intReply_ = 0;
    float floatReply_ = 0.0f;
    static const int32_t kCadInfo[5];
    PhraseExchange<ChordPhrase> exchange_;
    PublishedRecord<phrase::MasterGroove> masterGroove_;
    // The export's notes and events (control side scratch).
    struct ExportNote {
        double start;
        double length;
        int32_t pitch;
        int32_t velocity;
    };
    struct ExportEvent {
        double time;
        int32_t order;
    };
    static constexpr int32_t kExportNoteCapacity = kChordPhraseMaxNotes * kVoiceSlots;
    ExportNote exportNotes_[kExportNoteCapacity];
    ExportEvent exportEvents_[2 * kExportNoteCapacity];
    rux::platform::Random exportRandom_;

    // ---- player (audio thread)
    ChordPhrase working_;
    uint64_t workingRevision_ = 0;
    int32_t workingPhrase_ = -1;
    midi::ParameterRequests requests_;
    HeldNotes heldKeys_;
    phrase::PlayerRates rates_;
    phrase::MasterGroove master_;
    bool active_ = true;
    bool latch_ = false;
    bool autoInversion_ = true;
    float speed_ = 1.0f;
    int32_t sync_ = SyncBar;
    int32_t chordMode_ = ModeDetect;
    int32_t scale_ = 1;
    int32_t keyRoot_ = 0;
    int32_t combination_ = 0;
    int32_t layout_ = 0;
    int32_t transpose_ = 12;
    float strumStep_ = 0.002f;
    int32_t grooveMode_ = 0;
    float grooveDepth_ = 1.0f;
    float humanizeTiming_ = 0.0f;
    float humanizeVelocity_ = 0.0f;
    int32_t correctMode_ = CorrectChoked;
    int32_t bassLimit_ = 29;

    bool playing_ = false;
    bool armed_ = false;
    double position_ = 0.0;  // beats
    int32_t current_ = 0;
    int32_t nextEntry_ = -1;
    bool startedRemotely_ = false;
    bool announcedPlay_ = false;
    bool phraseMode_ = true;
    int32_t holdState_ = 0;
    int32_t running_ = -1;
    int32_t inputVelocity_ = 0;
    bool fullRelease_ = true;
    int32_t releaseCountdown_ = -1;
    int32_t pendingPatternKeyOn_ = -1;
    bool pendingPatternKeyInternal_ = false;
    int32_t pendingPatternKeyOff_ = -1;
    int32_t lastPatternKey_ = kSplitKey;
    uint8_t patternKeyVelocity_ = 100;
    bool internalNote_ = false;
    bool revoiceRequest_ = false;
    bool resyncRequest_ = false;
    bool chordChangePending_ = false;

    // Chord state: recognition, voicing, the pool and the held-note policy
    // keep it; the player reads it (and marks the sounding slots) under these
    // names.
    ChordRecognition chords_;
    int32_t& root_ = chords_.root;
    int32_t& type_ = chords_.type;
    int32_t (&voices_)[kVoiceSlots] = chords_.voices;
    int32_t (&sounding_)[kVoiceSlots] = chords_.sounding;
    int32_t (&reference_)[kVoiceSlots] = chords_.reference;
    Pool& pool_ = chords_.pool;
    int32_t& lastChordKey_ = chords_.lastChordKey;
    int32_t& referenceForget_ = chords_.referenceForgetTimer;
    int32_t& lastSpread_ = chords_.lastSpread;
    int32_t chordChangeDelay_ = 0;
    int32_t firstChordDelay_ = 0;

    // Play state.
    int32_t arpIndex_ = 0;
    bool pingPongUp_ = true;
    int32_t arpSteps_[4] = {};
    int32_t counterA_ = 0, counterB_ = 0, counterC_ = 0;
    int32_t octaveShift_ = 0;
    int32_t lastStrumTag_ = -1;
    int32_t noteMemory_[kCommandRows][kVoiceSlots];
    uint8_t playingItems_[kPlayingItemCapacity] = {};
    int32_t playingItemCount_ = 0;
    uint8_t noteEvent_[midi::kNoteEventSize] = {};

    // ---- mirrors and idle flags
    std::atomic<int32_t> currentPhraseMirror_{0};
    std::atomic<bool> playingMirror_{false};
    std::atomic<bool> startedRemotelyMirror_{false};
    std::atomic<float> positionMirror_{0.0f};
    std::atomic<float> curpMirror_{-1.0f};
    std::atomic<int32_t> loopFramesMirror_{0};
    std::atomic<bool> curpValid_{false};
    std::atomic<int32_t> runningMirror_{-1};
    std::atomic<int32_t> holdMirror_{-1};
    std::atomic<int32_t> chordRootMirror_{0};
    std::atomic<int32_t> chordTypeMirror_{0};
    std::atomic<int32_t> inputVelocityMirror_{0};
    std::atomic<int32_t> spreadMirror_{0};
    std::atomic<int32_t> voiceMirror_[kVoiceSlots] = {};
    std::atomic<int32_t> octaveShiftMirror_{0};
    std::atomic<float> sampleRateMirror_{44100.0f};
    std::atomic<double> samplesPerBeatMirror_{22050.0};
    std::atomic<float> barBeatsMirror_{4.0f};
    std::atomic<double> tempoMirror_{120.0};
    std::atomic<int32_t> playingItemCountMirror_{0};
    std::atomic<uint8_t> playingItemMirror_[kPlayingItemCapacity] = {};
    std::atomic<bool> tranChanged_{false};
    std::atomic<bool> phraseDataChanged_{false};
    std::atomic<bool> playingItemChanged_{false};
    std::atomic<bool> phraseSetChanged_{false};
    std::atomic<bool> chordNameChanged_{false};
    std::atomic<bool> phraseNameChanged_{false};
    std::atomic<bool> scaleReportPending_{false};
    std::atomic<int32_t> scaleReport_[2] = {};
    std::atomic<bool> receivingScaleFlag_{false};
    std::atomic<float> randLevel_{0.1f};
    std::atomic<float> randDepth_{0.5f};
    std::atomic<bool> randomizeReset_{false};

    // Made last in the constructor, freed first.
    std::unique_ptr<ChordSeqEditors> editors_;
};

zpDSP* createChordProcessor(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
