#pragma once
// The key-triggered step sequencer: twelve patterns of eight lanes with up to
// 64 steps each. Keys 36..47 select and start a pattern, keys from 60 up set
// the root of the played notes; each lane runs on the host tempo with its own
// step length, loop range and direction. A note lane plays one note or a
// chord per step to the parts nested under the module; an automation lane
// steps through values. Timing takes a groove (four swing grids, two feel
// tables and a master groove table) and humanising; pitches can be pulled
// into one of four scales. The module draws its own editor: the view fetches
// sprite lists ('ele1', 'ele2') and sends mouse commands (data id 60).
//
// Threads: the pattern store belongs to the control side (data ids, the
// editor, parameters); after each change it publishes the changed pattern (or
// the output slots and groove table), and the audio thread takes the newest
// copies at the start of each block and before its MIDI input. Requests the
// audio thread must carry out (realign, stop) travel in a request ring.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/HeldNotes.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPartArp.h"
#include "modules/midi/steps/StepPatternData.h"

namespace Rux::Vy {

// Target and parameter names an automation lane may address (little-endian).
struct AutomationTargetList {
    int32_t count = 0;
    char names[128][32] = {};
    int32_t parameterCounts[128] = {};
    char parameterNames[128][128][32] = {};
};
static_assert(sizeof(AutomationTargetList) == 528900);

// A pop-up menu of the editor: 128 items of 32 characters ending at the first
// empty one, the selected index and the menu kind.
struct EditMenuBlock {
    char items[128][32] = {};
    int32_t selected = 0;
    int32_t kind = 0;  // 0 gate, 1 note offset, 2 chord, 3 lane rate
};
static_assert(sizeof(EditMenuBlock) == 4104);

// One sprite: a source rectangle of the skin sheet and its destination.
struct SpriteElement {
    int32_t left = -1, top = 0, right = 0, bottom = 0;
    int32_t x = 0, y = 0;
};
static_assert(sizeof(SpriteElement) == 24);

class MonoStepSequencer : public VyMidiPartArp {
public:
    static constexpr int32_t kParameterCount = 55;
    static constexpr int32_t kPublicParameters = 26;
    static constexpr int32_t kGridElements = 1200;
    static constexpr int32_t kPlayheadElements = 50;

    enum Row : int32_t {
        RowActive = 0, RowLatch, RowMasterGroove, RowGrooveMode, RowGrooveDepth, RowHumanize, RowPitch,
        RowScaleRoot, RowScaleType, RowLaneActive1 = 9, RowLaneType1 = 17, RowSpeed = 25, RowPatt1 = 26,
        RowPattName1 = 38, RowViewStep = 50, RowViewLane, RowViewPattern, RowCurOutputs, RowReset,
    };

    // The output slots and the master groove table, published together.
    struct Extras {
        int32_t slots[steps::kStepLanes][2] = {};
        float masterGroove[16] = {};
    };
    // The control side's store: the live patterns and the extras.
    struct Shared {
        steps::StepBank bank;
        int32_t slots[steps::kStepLanes][2] = {};
        float masterGroove[16] = {};
    };

    MonoStepSequencer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~MonoStepSequencer() override;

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
    const steps::StepPattern& pattern(int32_t p) const { return store_->bank.patterns[clampPattern(p)]; }
    const steps::StepPattern& backup(int32_t p) const { return backup_->patterns[clampPattern(p)]; }
    int32_t currentPattern() const { return currentMirror_.load(std::memory_order_acquire); }
    bool isRunning() const { return runningMirror_.load(std::memory_order_acquire); }
    int32_t laneStep(int32_t lane) const { return laneStepMirror_[lane & 7].load(std::memory_order_acquire); }
    // The editor's mouse and lane commands (data id 60).
    void handleEditCommand(int32_t command, int32_t x, int32_t y);
    const SpriteElement* gridList();
    int32_t redrawCounter() const { return redraw_; }
    static float grooveOffset(int32_t kind, int32_t mode, double t, double rate, double barLength,
                              const float* table, int32_t random);

private:
    enum RequestKind : int32_t { ReqRealign = 1, ReqStop, ReqSyncRealign, ReqStopRequest, ReqLoopLengths, ReqAllNotesOff };
    struct Request {
        int32_t kind = 0;
        int32_t lane = 0;
    };

    static int32_t clampPattern(int32_t p) { return p < 0 ? 0 : (p >= steps::kStepPatterns ? steps::kStepPatterns - 1 : p); }

    // ---- control side
    // Publishes every pattern and the extras, one pattern, or the extras.
    void publish();
    void publishPattern(int32_t p);
    void publishExtras();
    void markDisplay() { displayDirty_.store(true, std::memory_order_release); }
    void buildDisplayList();
    void addLoopRangeElements(int32_t row, const steps::StepLane& lane);
    void addNumberElements(int32_t value, int32_t x, int32_t y, int32_t sh);
    void addElement(int32_t l, int32_t t, int32_t r, int32_t b, int32_t x, int32_t y);
    void buildPlayheadList();
    void fillSlotMenus();
    void openMenu(int32_t kind);
    void mouseDown(int32_t x, int32_t y);
    void dragMarker(int32_t x);
    void dragValue(int32_t y);
    void mouseUp();
    void menuAnswer(int32_t kind, int32_t item);
    void laneCommand(int32_t command, int32_t row);
    int32_t firstShownStep() const;
    int32_t firstShownLane() const;
    steps::StepLane& editedLane(int32_t row);
    void setViewParameter(int32_t index, float value);
    void notifyObserver(int32_t what, int32_t index, float value);

    // ---- audio thread
    void applyParameter(int32_t index, float v);
    void applyMarked();
    void drainRequests();
    // Takes the newest published patterns (block start and MIDI input).
    void takeShared();
    void readClock();
    void stop();
    void updateLoopLengths();
    void realignLanes();
    double syncLanePosition();
    void scheduleLaneStep(int32_t lane);
    void playNoteStep(const steps::StepRecord& step, int32_t octaveShift, int32_t sampleOffset);
    bool handleNoteInput(const uint8_t* m);
    double rate(int32_t lane) const;
    double effectivePosition(int32_t lane) const;
    const steps::StepPattern& playing() const { return *live_[current_]; }

    // ---- control side store
    std::unique_ptr<Shared> store_;
    std::unique_ptr<steps::StepBank> backup_;
    std::unique_ptr<steps::StepPattern> patternClip_;
    std::unique_ptr<steps::StepPattern> scratch_;
    std::unique_ptr<AutomationTargetList> ownTargets_;
    const AutomationTargetList* targets_ = nullptr;
    steps::StepLane laneClip_;
    char names_[steps::kStepPatterns][64] = {};
    std::unique_ptr<PublishedRecord<steps::StepPattern>> publishedPatterns_[steps::kStepPatterns];
    std::unique_ptr<PublishedRecord<Extras>> publishedExtras_;

    // ---- editor (control side)
    std::unique_ptr<SpriteElement[]> grid_;
    int32_t gridCount_ = 0;
    SpriteElement playhead_[kPlayheadElements];
    int32_t lastShown_[steps::kStepLanes] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::unique_ptr<EditMenuBlock> menu_;
    bool menuOpen_ = false;
    std::unique_ptr<EditMenuBlock[]> slotMenus_;  // 4 x (A, B)
    int32_t hitRow_ = 0;
    int32_t hit_ = -3;
    int32_t dragStartY_ = 0;
    float dragStartValue_ = 0.0f;
    bool click_ = false;
    int32_t redraw_ = 0;
    std::atomic<int32_t> holdOff_{0};
    std::atomic<bool> displayDirty_{true};
    static const int32_t kCadInfo[5];
    static const uint8_t kResetByte;

    // ---- audio thread
    struct LaneState {
        double position = -100.0;
        int32_t direction = 0;
        int32_t directionChange = 0;
        int32_t step = 0;
        double loopLength = 4.0;
    };
    const steps::StepPattern* live_[steps::kStepPatterns] = {};
    const Extras* extras_ = nullptr;
    ControlRequestRing<Request, 64> requestRing_;
    midi::ParameterRequests requests_;
    LaneState lanes_[steps::kStepLanes];
    // Note-offs of each key waiting in the queue (at least; a full queue may
    // have dropped some).
    int32_t pendingNoteOffs_[128] = {};
    HeldNotes held_;
    bool running_ = false;
    bool stopPending_ = false;
    bool active_ = true;
    bool latch_ = true;
    int32_t current_ = 0;
    int32_t inputRoot_ = 0;
    bool laneActive_[steps::kStepLanes] = {true, true, true, true, true, true, true, true};
    float masterDepth_ = 1.0f;
    int32_t grooveMode_ = 0;
    float grooveGrid_ = 0.125f;
    float grooveDepth_ = 0.0f;
    float humanize_ = 0.0f;
    int32_t scaleType_ = 0;
    int32_t scaleRoot_ = 0;
    double speed_ = 1.0;
    double sampleRate_ = 44100.0;
    double beatsPerSample_ = 120.0 / 60.0 / 44100.0;
    double samplesPerBeat_ = 22050.0;
    double barLength_ = 4.0;

    // ---- mirrors
    std::atomic<int32_t> currentMirror_{0};
    std::atomic<bool> runningMirror_{false};
    std::atomic<int32_t> laneStepMirror_[steps::kStepLanes] = {};
    std::atomic<bool> resetRequested_{false};
};

zpDSP* createMonoStepSequencer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
