#pragma once
// The loop automator: twelve looping automation lanes of up to 32 steps. A
// step may hold a point (-100..100); while a lane runs, each point's value
// reaches the destinations the owning patch assigns to the lane (the
// "AutoLane1".."AutoLane12" assignment chains) at the point's time, as a
// number 0..1. A lane steps or glides from point to point in small ticks, and
// runs continuously, while its trigger key is held or once per key press.
// MIDI passes through unchanged. An editor changes the lanes through edit
// commands (data id 58), reads four lanes of view data and undoes through the
// module's pattern model.
//
// Threads: the pattern belongs to the control side (edit commands, data ids);
// every change publishes it and the audio thread takes the newest copy at the
// start of its block. Lane starts and stops asked for by the control side
// travel in a request ring to the start of the next block; what the editor
// shows of the lanes comes back through atomics and notification flags.

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPartArp.h"
#include "modules/midi/automation/AutomationRecords.h"
#include "modules/midi/editing/PatternModels.h"
#include "modules/midi/editing/UndoHistory.h"

namespace Rux::Vy {

class LoopAutomator;

class LoopAutomatorPatternModel : public NewUndoableSequencerDataModel {
public:
    explicit LoopAutomatorPatternModel(LoopAutomator* module) : module_(module) {}
    virtual ~LoopAutomatorPatternModel() = default;
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

private:
    LoopAutomator* module_;
};

class LoopAutomator : public VyMidiPartArp {
public:
    static constexpr int32_t kParameterCount = 56;
    static constexpr int32_t kPublicParameters = 14;
    static constexpr int32_t kNoResync = 1000000;
    static constexpr int32_t kResyncTag = 33;

    enum Row : int32_t {
        RowActive = 0, RowLaneActive1 = 1, RowSpeed = 13, RowDummy1 = 14, RowDummy2 = 15, RowLaneMode1 = 16,
        RowLaneKey1 = 28, RowPatt1 = 40, RowLaneName1 = 41, RowViewLane = 53, RowEditTool = 54, RowReset = 55,
    };
    enum RunMode : int32_t { Constant = 0, KeyHeld = 1, KeyTrig = 2 };

    LoopAutomator(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~LoopAutomator() override;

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
    const automation::AutomationPattern& pattern() const { return pattern_; }
    void applyEditCommand(const automation::LaneEditCommand& c);
    LoopAutomatorPatternModel* patternModel() { return patternModel_.get(); }
    void setWallClock(WallClock clock);
    int32_t selectionCount() const { return selectionCount_; }
    const automation::StepSelectionRect* selection() const { return selection_; }
    const automation::LaneDisplayRecord* display() const { return display_; }
    int32_t viewLane() const;
    bool laneRunning(int32_t lane) const { return runningMirror_[lane % automation::kAutomationLanes].load(std::memory_order_acquire); }
    int32_t laneLastStep(int32_t lane) const { return lastStepMirror_[lane % automation::kAutomationLanes].load(std::memory_order_acquire); }

private:
    friend class LoopAutomatorPatternModel;

    enum RequestKind : int32_t { ReqStart = 1, ReqStop, ReqStartAt, ReqToggle };
    struct Request {
        int32_t kind = 0;
        int32_t lane = 0;
        int32_t flag = 0;
        float value = 0.0f;
    };

    // The glide of a lane: the running one, or one prepared for the next
    // point; each carries a generation so ticks of a glide that ended are
    // told apart from those of the next.
    struct LaneRamp {
        float value = 0.0f;
        float increment = 0.0f;
        int32_t samplesPerTick = 0;
        int32_t ticksLeft = 0;
        uint8_t generation = 0;
    };
    struct LaneClock {
        bool running = false;
        double clock = -100.0;
        int32_t step = 0;
        int32_t direction = 0;
        int32_t turnFrame = 0;
        int32_t lastStep = -1;
        double loopLength = 4.0, loopEndTime = 4.0, loopStartTime = 0.0;
        LaneRamp ramp;
        LaneRamp nextRamp;
        uint8_t generation = 0;
    };

    // ---- control side (LoopAutomatorEditing.cpp)
    void publish();
    void beginUndo();
    void recordUndoStep();
    void buildDisplay();
    void publishCurrentSteps();
    void notifyObserver(int32_t code);
    void contentCheck(int32_t lane, bool notifyNonEmpty);
    void refreshAll(bool notify);
    bool inSelection(int32_t lane, int32_t step) const;
    void revertSelection();
    void transformSelection(int32_t type);
    void dragSelectedValues(int32_t distance, bool zero, bool fine);
    void placeMarkedSteps(const automation::AutomationPattern& copy, int32_t dLane, int32_t dStep);
    void invertSelection();
    void eraseSelectionArea(const automation::StepSelectionRect* rects, int32_t count);
    void moveRectangles(int32_t value, int32_t alt);
    void setViewLaneParameter(int32_t lane);
    void requestStart(bool restart, int32_t lane) { requestRing_.push(Request{ReqStart, lane, restart ? 1 : 0, 0.0f}); }
    void requestStop(int32_t lane) { requestRing_.push(Request{ReqStop, lane, 0, 0.0f}); }
    void undoRedo(bool undo);

    // ---- audio thread
    void applyParameter(int32_t index, float v);
    void applyMarked();
    void drainRequests();
    void deriveClock();
    void startLane(bool restart, int32_t lane);
    void stopLane(int32_t lane);
    void scheduleStep(int32_t lane);
    void advance(int32_t lane, int32_t offset);
    void updateLaneTiming(int32_t lane);
    void setChainActive(int32_t lane, bool active);
    void applyLane(int32_t lane, float value);
    double stepLength(int32_t lane) const;
    double effectiveClock(int32_t lane) const;
    const void* ownerAnswer(int32_t id, int32_t* size);
    const automation::AutomationLane& playingLane(int32_t lane) const { return shared_->lanes[lane]; }
    void sendAutomation(int32_t due, int32_t lane, int32_t stage, float value, uint8_t generation);

    // ---- owned parts
    std::unique_ptr<LoopAutomatorPatternModel> patternModel_;
    std::unique_ptr<UndoHistory> history_;

    // ---- control side
    automation::AutomationPattern pattern_;
    automation::AutomationPattern moveSource_;
    automation::AutomationPattern saved_;
    automation::AutomationPattern reference_;
    automation::AutomationPattern drag_;
    char names_[automation::kAutomationLanes][64] = {};
    uint8_t reserved57_[64] = {};
    automation::StepSelectionRect selection_[automation::kMaxSelectionRects] = {};
    int32_t selectionCount_ = 0;
    automation::StepSelectionRect savedSelection_[automation::kMaxSelectionRects] = {};
    int32_t savedSelectionCount_ = 0;
    int32_t lastAdded_ = -1;
    int32_t gesture_ = 0;
    bool draggingSelection_ = false;
    float dragStartValue_ = 0.0f;
    int32_t moveBaseLane_ = 0;
    int32_t moveBaseStep_ = 0;
    bool baselineRecorded_ = false;
    automation::LaneDisplayRecord display_[4];
    int32_t currentSteps_[12] = {-1, -1, -1, -1};
    int32_t selectionCountReply_ = 0;
    int32_t cadsReply_ = 0;
    uint8_t runningReply_[automation::kAutomationLanes] = {};
    std::unique_ptr<PublishedRecord<automation::AutomationPattern>> published_;
    static const int32_t kCadInfo[5];
    static const uint8_t kResetByte;

    // ---- audio thread
    const automation::AutomationPattern* shared_ = nullptr;
    ControlRequestRing<Request, 128> requestRing_;
    midi::ParameterRequests requests_;
    LaneClock lanes_[automation::kAutomationLanes];
    bool active_ = true;
    bool laneActive_[automation::kAutomationLanes] = {};
    int32_t mode_[automation::kAutomationLanes] = {};
    int32_t key_[automation::kAutomationLanes] = {};
    double speed_ = 1.0;
    double sampleRate_ = 44100.0;
    double unitsPerSample_ = 1.0;
    double samplesPerUnit_ = 1.0;
    double barLength_ = 4.0;
    double tempo_ = 120.0;
    int32_t resyncOffset_ = kNoResync;
    bool following_ = false;

    // ---- mirrors and flags
    std::atomic<bool> runningMirror_[automation::kAutomationLanes] = {};
    std::atomic<int32_t> lastStepMirror_[automation::kAutomationLanes] = {};
    std::atomic<int32_t> cads_{0};
    std::atomic<int32_t> scrollCountdown_{0};
    std::atomic<float> sampleRateMirror_{44100.0f};
    std::atomic<bool> viewChanged_{false};
    std::atomic<bool> resetRequested_{false};
    std::atomic<bool> laneContentChanged_{false};
    std::atomic<bool> currentStepsChanged_{false};
};

zpDSP* createLoopAutomator(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy
