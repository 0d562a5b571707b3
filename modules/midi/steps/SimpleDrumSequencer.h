/*
 * Declares the drum sequencer module together with its two editor models. Each model keeps the raw
 * sequencer pointer it was built with and, as a friend, reads the sequencer's private state. The
 * pattern model serves items from its own fixed arrays, and two atomic flags mark those arrays
 * stale. Control-side methods edit bank_ and call publish. The audio thread reads patterns only
 * through shared_ and reports back through the atomic mirrors and the notice bits in notices_.
 */
#pragma once
// The drum machine sequencer: sixteen patterns of ten drum lanes with sixteen
// steps (twelve in triplet mode), each off or on at one of three levels. Keys
// 60..75 start and switch patterns (held together they chain), keys 36..51
// play the lanes' sounds through a fixed drum-key map. Lane n plays key
// 47 + n on the parts nested under the module as engine trigger events,
// sample-accurately, following the host tempo with three sync modes, swing
// and a speed factor; a double-trigger guard suppresses repeated hits. An
// editor reaches the patterns through a pattern model and a multi-pattern
// model (data ids 67 and 68).
//
// Threads: the pattern bank belongs to the control side (data ids, models);
// every change publishes the bank, which the audio thread takes at the start
// of its next block. Editor requests (play, stop, selections, auditions,
// realigns) travel in a request ring to the start of the next block;
// notifications travel back as flags that idle delivers.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/HeldNotes.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPartArp.h"
#include "modules/midi/editing/PatternModels.h"
#include "modules/midi/steps/DrumPatternData.h"

namespace Rux::Vy {

class SimpleDrumSequencer;

// Shows the drum patterns to a pattern editor. Only item values and switches can be edited:
// resize, move, add and remove all return -1, and the loop, preview and gesture calls do nothing.
class SimpleDrumSeqPatternModel : public AbstractPatternDataModel {
public:
    explicit SimpleDrumSeqPatternModel(SimpleDrumSequencer* owner) : owner_(owner) {}
    virtual ~SimpleDrumSeqPatternModel() = default;

    int32_t addListener(PatternListenerCallback callback, void* user) override;
    void removeListener(PatternListenerCallback callback, void* user) override;
    // Both notify calls only store atomic flags with release order. Nothing in items_, playhead_
    // or laneInfo_ changes here.
    void notifyLayoutChanged() override { layoutChanged_.store(true, std::memory_order_release); }
    void notifyDataChanged() override { dataChanged_.store(true, std::memory_order_release); }
    int32_t getNumLanes() override;
    PatternLaneInfo getLaneInfo(int32_t lane) override;
    int32_t getNumItems() override;
    // -1 means this model has no property index, and getActiveKeys always reports zero keys.
    int32_t getPropertyIndex(int32_t) override { return -1; }
    PatternItem getItem(int32_t lane, int32_t index) override;
    PatternItem getPlayheadItem(int32_t lane) override;
    int32_t getActiveKeys(int32_t*) override { return 0; }
    int32_t getCurrentPattern() override;
    int32_t setItemValue(int32_t lane, int32_t index, int32_t propertyKind, float value) override;
    bool setItemSwitch(int32_t lane, int32_t index, int32_t propertyKind, bool on) override;
    int32_t resizeItem(int32_t, int32_t, float) override { return -1; }
    int32_t moveItem(int32_t, int32_t, float) override { return -1; }
    int32_t moveItemAndSetValue(int32_t, int32_t, float, bool, float) override { return -1; }
    int32_t removeItem(int32_t, int32_t) override { return -1; }
    int32_t addItem(float, int32_t) override { return -1; }
    void editGesture(int32_t) override {}
    void setLoopStart(float) override {}
    void setLoopEnd(float) override {}
    void previewNoteOn(int32_t) override {}
    void previewNoteOff() override {}
    // The play position is always -1 and the loop range always 0..0. Either out-parameter of
    // getLoopRange may be null.
    float getPlayPosition() override { return -1.0f; }
    void getLoopRange(float* start, float* end) override {
        if (start) *start = 0.0f;
        if (end) *end = 0.0f;
    }
    int32_t getHighestKey() override { return 127; }

private:
    void rebuildIfNeeded();

    SimpleDrumSequencer* owner_;
    PatternListenerList listeners_;
    // Both flags start true, so the cached arrays count as stale from construction on.
    std::atomic<bool> dataChanged_{true};
    std::atomic<bool> layoutChanged_{true};
    int32_t itemCount_ = 16;
    // Cached items: one row per drum lane and one column per step slot.
    PatternItem items_[drums::kDrumLanes][drums::kDrumSteps];
    PatternItem playhead_[drums::kDrumLanes];
    PatternLaneInfo laneInfo_[drums::kDrumLanes];
};

class SimpleDrumSeqMultiPatternModel : public AbstractMultiPatternModel {
public:
    explicit SimpleDrumSeqMultiPatternModel(SimpleDrumSequencer* owner) : owner_(owner) {}
    virtual ~SimpleDrumSeqMultiPatternModel() = default;

    int32_t addListener(PatternListenerCallback callback, void* user) override;
    void removeListener(PatternListenerCallback callback, void* user) override;
    // Listeners hear code 0 for a pattern change and code 1 for a change of the pattern list.
    void notifyPatternChanged() override { listeners_.notify(0); }
    void notifyPatternListChanged() override { listeners_.notify(1); }
    const int32_t* getSelectedPatterns(int32_t* count) override;
    int32_t getCurrentPattern() override;
    const char* getPatternLabel(int32_t index) override;
    void selectPattern(int32_t index, int32_t flags) override;
    void releasePatternSelect() override {}
    void copyPattern(int32_t index) override;
    void pastePattern(int32_t index) override;
    void clearPattern(int32_t index) override;

private:
    SimpleDrumSequencer* owner_;
    PatternListenerList listeners_;
    char label_[32] = {};
    // One slot per pattern for the array that getSelectedPatterns hands out.
    int32_t selected_[drums::kDrumPatterns] = {};
};

class SimpleDrumSequencer : public VyMidiPartArp {
public:
    // There are 50 rows and the first 29 are public. Those 29 cover rows 0..8 plus the solo rows
    // 9..18 and the mute rows 19..28. Dummy, chaining, note-off response, pattern and reset rows
    // lie outside the public count.
    static constexpr int32_t kParameterCount = 50;
    static constexpr int32_t kPublicParameters = 29;

    // The ten solo rows start at 9 and the ten mute rows at 19. The sixteen pattern rows run
    // 33..48, and reset is the last row, 49.
    enum Row : int32_t {
        RowActive = 0, RowPlay, RowStop, RowLatch, RowGroove, RowSpeed, RowSync, RowTriplets, RowDynamics,
        RowSolo1 = 9, RowMute1 = 19, RowDummy1 = 29, RowDummy2, RowChaining, RowNoteOffResponse, RowPatt1 = 33,
        RowReset = 49,
    };

    SimpleDrumSequencer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~SimpleDrumSequencer() override;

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
    const drums::DrumPattern& pattern(int32_t p) const { return bank_->patterns[clampPattern(p)]; }
    // Control-side readers load these atomic mirrors with acquire order and never read the
    // audio-thread fields directly.
    int32_t currentPattern() const { return currentMirror_.load(std::memory_order_acquire); }
    bool isRunning() const { return runningMirror_.load(std::memory_order_acquire); }
    bool triplets() const { return tripletsMirror_.load(std::memory_order_acquire); }
    // The lane index wraps modulo the lane count, so with ten lanes lane 12 reads lane 2.
    int32_t laneState(int32_t lane) const { return laneStateMirror_[lane % drums::kDrumLanes].load(std::memory_order_acquire); }
    int32_t lastPlayedStep(int32_t lane) const { return lastPlayedMirror_[lane % drums::kDrumLanes].load(std::memory_order_acquire); }
    bool chaining() const { return chainingMirror_.load(std::memory_order_acquire); }
    int32_t chainOrder(int32_t p) const { return chainMirror_[clampPattern(p)].load(std::memory_order_acquire); }
    SimpleDrumSeqPatternModel* patternModel() { return patternModel_.get(); }
    SimpleDrumSeqMultiPatternModel* multiPatternModel() { return multiModel_.get(); }

private:
    friend class SimpleDrumSeqPatternModel;
    friend class SimpleDrumSeqMultiPatternModel;

    // Request kinds are numbered from 1. A Request carries one kind and one integer argument a.
    enum RequestKind : int32_t {
        ReqPress = 1, ReqRelease, ReqPlay, ReqStopCommand, ReqStopControl, ReqAudition, ReqSelect,
        ReqStopRequest, ReqPreBlock, ReqRealign, ReqLaneUsed, ReqReleaseAllPress,
    };
    struct Request {
        int32_t kind = 0;
        int32_t a = 0;
    };
    // raise ORs these bits into notices_. Bits 6 through 15 give each of the ten lanes its own
    // bit, starting at NoticeLane1.
    enum Notice : uint32_t {
        NoticeLaneStates = 1u << 0, NoticeRun = 1u << 1, NoticeStop = 1u << 2, NoticeCech = 1u << 3,
        NoticePtch = 1u << 4, NoticePdch = 1u << 5, NoticeLane1 = 1u << 6,  // 10 lanes follow
    };

    // Out-of-range pattern indices are clamped rather than refused. With sixteen patterns, -3
    // reads pattern 0 and 20 reads pattern 15.
    static int32_t clampPattern(int32_t p) { return p < 0 ? 0 : (p >= drums::kDrumPatterns ? drums::kDrumPatterns - 1 : p); }

    // ---- control side
    void publish();
    void notifyModels();
    // The OR keeps bits that are already set, so several notices raised before idle runs build up
    // together.
    void raise(uint32_t notice) { notices_.fetch_or(notice, std::memory_order_acq_rel); }
    void springBack(int32_t index);

    // ---- audio thread
    void applyParameter(int32_t index, float v);
    void applyMarked();
    void drainRequests();
    void readClock();
    void stop();
    void preBlock(int32_t reset);
    void updatePlayMode();
    void updateLaneStates();
    double startPosition(bool starting, bool keep);
    void realign(double offset);
    void scheduleLaneStep(int32_t lane);
    bool drumMidi(const uint8_t* m);
    void chainAppend(int32_t p);
    void chainRemove(int32_t p);
    void chainClear();
    int32_t chainedCount() const;
    void publishChain();
    void laneUsedChanged(int32_t lane);
    // Every pattern spans four beats, whatever its step count.
    double patternLength() const { return 4.0; }
    // Reads from the bank the audio thread took, not from the control side's bank_.
    const drums::DrumPattern& playing() const { return shared_->patterns[current_]; }

    // ---- owned parts
    std::unique_ptr<SimpleDrumSeqPatternModel> patternModel_;
    std::unique_ptr<SimpleDrumSeqMultiPatternModel> multiModel_;

    // ---- control side store
    std::unique_ptr<drums::DrumBank> bank_;
    drums::DrumPattern clipboard_;
    uint8_t exchange_[drums::kMaxExchangeBytes] = {};
    int32_t transportReply_[7] = {-1, -1, -1, -1, -1, -1, -1};
    int32_t laneStateReply_[drums::kDrumLanes] = {};
    int32_t beatReply_ = -1;
    float positionReply_ = 0.0f;
    std::unique_ptr<PublishedRecord<drums::DrumBank>> published_;
    static const uint8_t kResetByte;

    // ---- audio thread
    const drums::DrumBank* shared_ = nullptr;
    // Holds up to 128 editor requests until the next block start drains them.
    ControlRequestRing<Request, 128> requestRing_;
    midi::ParameterRequests requests_;
    HeldNotes held_;
    TriggerGuard guard_;
    drums::DrumChain chain_;
    // Each lane keeps its own position, next step and last played step, and is scheduled on its
    // own.
    double position_[drums::kDrumLanes] = {};
    int32_t nextStep_[drums::kDrumLanes] = {};
    int32_t lastPlayed_[drums::kDrumLanes] = {};
    int32_t laneStates_[drums::kDrumLanes] = {};
    bool solo_[drums::kDrumLanes] = {};
    bool mute_[drums::kDrumLanes] = {};
    double lastPosition_ = 0.0;
    // 0.25 beats per step: four beats divided over sixteen steps.
    double stepLength_ = 0.25;
    int32_t stepsPerPattern_ = 16;
    double speed_ = 1.0;
    float grooveDepth_ = 0.0f;
    float dynamics_ = 0.5f;
    int32_t sync_ = 0;
    bool running_ = false;
    bool hostPlaying_ = false;
    bool startedByPlay_ = false;
    bool stopRequested_ = false;
    bool stopPending_ = false;
    bool latch_ = false;
    bool chaining_ = true;
    bool noteOffResponse_ = false;
    bool active_ = true;
    bool midPattern_ = false;
    bool changePending_ = false;
    bool speedChanged_ = false;
    int32_t current_ = 0;
    int32_t queuedPress_ = -1;
    int32_t queuedRelease_ = -1;
    int32_t lastPressed_ = 0;
    int32_t queuedSelect_ = -1;
    int32_t queuedAudition_ = -1;
    int32_t lastVelocity_ = 100;
    int32_t playMode_ = 0;
    int32_t runningIndicator_ = -1;
    double sampleRate_ = 44100.0;
    // These defaults match 120 BPM at 44,100 Hz: 120/60/44100 beats per sample, and 22,050 samples
    // per beat.
    double beatsPerSample_ = 120.0 / 60.0 / 44100.0;
    double samplesPerBeat_ = 22050.0;
    double barLength_ = 4.0;

    // ---- mirrors
    std::atomic<uint32_t> notices_{0};
    std::atomic<int32_t> currentMirror_{0};
    std::atomic<bool> runningMirror_{false};
    std::atomic<bool> tripletsMirror_{false};
    std::atomic<bool> chainingMirror_{true};
    std::atomic<bool> startedByPlayMirror_{false};
    std::atomic<int32_t> playModeMirror_{0};
    std::atomic<int32_t> runningIndicatorMirror_{-1};
    std::atomic<int32_t> chainMirror_[drums::kDrumPatterns] = {};
    std::atomic<int32_t> laneStateMirror_[drums::kDrumLanes] = {};
    std::atomic<int32_t> lastPlayedMirror_[drums::kDrumLanes] = {};
    std::atomic<double> lastPositionMirror_{0.0};
    std::atomic<float> lanePositionMirror_{-100.0f};
    std::atomic<bool> resetRequested_{false};
};

zpDSP* createSimpleDrumSequencer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
