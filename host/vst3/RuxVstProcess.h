#pragma once
// The plug-in's VST 3 audio processor (the component). On initialize it
// creates the product's plug-in object "RUXPluginInstance", hands it this
// object as its way to the host (automation under 2, the parent side under
// 1003) and builds the buses; terminate deletes the plug-in object, and a
// later initialize makes a new one. Its controller finds it through the
// connection the host makes between the two (VstPairing.h) and reaches the
// plug-in object only through it, at each use. Its
// process call cuts the host block at every event and parameter point and
// renders the pieces through the Router; its state calls read and write
// VstStateStream.
//
// Housekeeping (the plug-in object's idle and guiIdle, every 40 ms) runs on
// the host's main thread: from the host's run loop (IRunLoop of the host
// context given to initialize, else of the context given to the factory)
// when it offers one; the timer is unregistered at terminate. Otherwise from
// the main-thread calls that the host makes into any processor or controller
// of this library, at most once per 40 ms per processor, and from the timer
// of an open editor view on the run loop of its frame.
//
// Threads: process runs on the audio thread and touches only this object's
// own preallocated buffers, the plug-in object's audio side and the
// parameter scales copied at setupProcessing, setActive and setProcessing;
// edits that the plug-in object reports on that thread are queued for the
// main thread. Everything else runs on the host's main thread, except that
// hosts may call setActive, setupProcessing, setProcessing and the state
// calls from another (Ardour activates from its process thread): those run
// no housekeeping there and do no GUI work, which waits for the main
// thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ruxPluginInterfaces.h"
#include "framework/zpDSP.h"
#include "sdk/vst3/AudioEffect.h"
#include "sdk/vst3/RuxVstInterfaces.h"
#include "host/vst3/VstStateStream.h"

namespace Steinberg::Vst {

class RuxVstController;

class RuxVstProcess : public zpDSP_Parent,
                      public ruxPlugin::CExternalInterfaceAdapter,
                      public ruxPlugin::IAutomationInterface,
                      public AudioEffect,
                      public IRuxVstPresetState,
                      public Linux::ITimerHandler {
public:
    using Vst2HostCallback = intptr_t (*)(void* effect, int32 opcode, int32 index, intptr_t value, void* ptr,
                                          float opt);

    // The value that tells a sibling host its extensions are supported.
    static constexpr int32 kExtensionAnswer = 0x51A3C0DE;
    // The largest piece handed to the DSP in one call (the stream info's
    // block size), and the piece length used for longer runs.
    static constexpr int32 kDspBlockSize = 1536;
    static constexpr int32 kDspSplitSize = 1024;
    // Longest system-exclusive message passed on to the MIDI side; a larger
    // size from the host is taken for garbage and the event dropped.
    static constexpr int32 kMaxSysExBytes = 65536;
    static constexpr uint32 kTimerMilliseconds = 40;
    // Ids of the controller's hidden MIDI parameters.
    static constexpr int32 kFirstMidiParamId = 9999;
    static constexpr int32 kMidiControllersPerChannel = 130;
    static constexpr int32 kMidiParamCount = 16 * kMidiControllersPerChannel;

    RuxVstProcess();

    // The factory's create function: a new processor (its IAudioProcessor
    // part, one reference), or null.
    static FUnknown* createInstance(void* context);

    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    // IPluginBase
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IConnectionPoint: once connected, the processor names itself to its
    // peer, and again whenever the peer asks (VstPairing.h).
    tresult connect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;

    // IComponent
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override { return setState(state, false); }
    tresult getState(IBStream* state) override;
    // IRuxVstPresetState: the VST 2 wrapper's variant with its preset flag.
    tresult setState(IBStream* state, TBool isPreset) override;

    // IAudioProcessor
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    uint32 getLatencySamples() override;
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(ProcessData& data) override;
    uint32 getTailSamples() override { return kNoTail; }

    // The VST 2 wrapper's extensions.
    void setVst2HostCallback(Vst2HostCallback callback) { vst2Callback_ = callback; }
    void setVst2Effect(void* effect) { vst2Effect_ = effect; }
    int32 canDo(const char* text);
    intptr_t vendorSpecific(int32 code, intptr_t index, intptr_t value, void* ptr, float opt);

    // ruxPlugin::IDSPParentInterface
    bool setData(int32_t id, const void* data, int32_t size) override;
    void childParameterChanged(ruxPlugin::IDSPInterface* child, int32_t index, float value) override;
    void childNotify(ruxPlugin::IDSPInterface*, int32_t) override {}

    // ruxPlugin::IAutomationInterface
    void beginEdit(int32_t index) override;
    void performEdit(int32_t index, float value) override;
    void endEdit(int32_t index) override;
    void programNameChanged(const char* name) override;
    void programListChanged() override;

    // ITimerHandler: the 40 ms housekeeping; nothing off the main thread.
    void onTimer() override;

    // Runs the housekeeping of every processor that has no run loop and
    // whose last run is 40 ms or more ago. Called from the entry points of
    // processors and controllers; called off the main thread, nothing.
    // changesFollow: the host's call goes on to change values (a parameter
    // set, a state set). No controller then tells its host anything (edits,
    // values to read again): a host reads the values there (Ardour does) and
    // would keep what the call then replaces. The telling waits for the next
    // housekeeping outside such a call, which tells the values as they are
    // by then.
    static void runDueHousekeeping(bool changesFollow = false);

    // The instance's state as getState writes it; any thread.
    rux::vst3::VstStateData collectInstanceState();

    // The plug-in object and its parts: null before initialize and after
    // terminate.
    ruxPlugin::CPlugin* getPlugin() const { return plugin_; }
    ruxPlugin::IDSPInterface* getRouter() const { return router_; }
    ruxPlugin::IRTASGUIInterface* getGui() const { return gui_; }
    // Counts the plug-in objects this processor made: a GUI seen under one
    // number is gone when the number has changed.
    uint64_t getPluginGeneration() const { return pluginGeneration_; }
    FUnknown* getContext() const { return context_; }
    // The process-unique id the pairing message carries.
    int64_t getId() const { return id_; }
    // The controller paired with this processor, or null. Only the
    // controller sets it (RuxVstController::pair); it stays across a
    // terminate and a later initialize of this processor.
    RuxVstController* getController() const { return controller_; }
    void setController(RuxVstController* controller);
    int32 getPublicParameterCount() const { return publicCount_; }
    bool usesRunLoop() const { return runLoop_ != nullptr; }
    int32 getOutputBusCount() const { return outputBusCount_; }
    // Any thread: the DSP's values changed all at once (a program loaded);
    // the next process call passes every public parameter's value to the
    // host as an output parameter change, so that a host with no run loop
    // learns them without waiting for the housekeeping.
    void reportValuesToHost() { reportValues_.store(true, std::memory_order_release); }
    // Any thread: withdraws a report that no process call has taken yet;
    // true when there was one.
    bool withdrawValueReport() { return reportValues_.exchange(false, std::memory_order_acq_rel); }
    // Any thread: how many reports process calls have taken so far.
    uint32_t valueReportsTaken() const { return reportsTaken_.load(std::memory_order_acquire); }

    // The host's preset menu and its copy as a point. A choice (a value set
    // on the controller's program-change parameter) loads on the main
    // thread; hosts also pass it to the processor as a point, a block or
    // more later, and possibly after further choices. Any thread: program was
    // chosen; its point is awaited for kChoiceEchoHousekeepings housekeeping
    // runs. A point of an awaited program is that choice's copy: it takes the
    // choice and every earlier one off the awaited list and changes nothing.
    // Any other point on the parameter is a MIDI program change the host
    // passed on the parameter, and goes to the MIDI side as one.
    void awaitChoice(int32 program);
    // Main thread: the program-change parameter's step count (its value is
    // program / steps), for the audio thread; -1 when the controller has no
    // such parameter.
    void setProgramSteps(int32 steps) { programSteps_.store(steps, std::memory_order_relaxed); }
    static constexpr int32 kChoiceEchoHousekeepings = 25;

    // Main thread, right after a host's choice loaded a program: the values
    // the plug-in told the host before (a program's values reported or
    // announced, its own edits) and the new program replaced are outdated.
    // The host may still hand them back after the load (Ardour hands the
    // reported values back to the controller, and passes the plug-in's edits
    // and the values it read again to the processor as points); such a value
    // is the host's copy of an outdated announcement, not an edit. For
    // kChoiceEchoHousekeepings housekeeping runs, or until the host sets
    // another value of the parameter, it is dropped (dropsOutdatedValue), and
    // the host is told the value in force again.
    void outdateToldValues();
    // Any thread, for a host's set or point of public parameter index to
    // dspValue that changes the value in force: true when it is an outdated
    // value handed back; it is not to be applied.
    bool dropsOutdatedValue(int32 index, float dspValue);

    // What the host's own controls hold of each public parameter, as far as
    // the plug-in can tell, as the DSP value it stands for: the values the
    // host set (parameter sets, points that changed a value, states) and
    // those the plug-in told it (edits, announcements). A DSP value that
    // differs is one the plug-in changed by itself and has not announced.
    // Any thread; the announcement itself is the controller's, on the main
    // thread (RuxVstController::announceOwnChanges).
    // The host's own value: it clears what the plug-in told of the
    // parameter.
    void noteHostValue(int32 index, float dspValue);
    // A value the plug-in told the host (an edit, an announcement, a report
    // as an output parameter change); the host holds it too.
    void noteToldValue(int32 index, float dspValue);
    // After a state set: the host holds what the DSP holds now.
    void noteHostValuesFromDsp();
    // The host holds the DSP's current value of index (false for an index
    // that is not a public parameter).
    bool hostHoldsDspValue(int32 index) const;

protected:
    ~RuxVstProcess() override;

private:
    struct SplitCursor {
        int32 eventIndex = 0;
        int32 queueIndex = 0;
        int32 paramId = 0;
        float value = 0.0f;
        int32 kind = -1;  // 0 event, 1 parameter point, -1 none
    };
    static constexpr int32 kNothingLeft = 999999999;
    static constexpr int32 kMaxAuxBuses = 44;

    RuxVstController* controller() const;
    float parameterScale(int32 index) const;
    void copyParameterScales();
    int32 hostType() const;
    void allocateBuffers(int32 queueCapacity);
    void releaseBuffers();
    void startHousekeeping();
    void stopHousekeeping();
    // onTimer's work; announce false keeps the edits and values for the host
    // (the call it runs in goes on to change values) for a later run.
    void housekeep(bool announce);

    void updateTransport(ProcessData& data);
    int32 nextProcessItem(IParameterChanges* changes, IEventList* events, SplitCursor& cursor);
    void applyEvent(IEventList* events, int32 index);
    void applyParameterPoint(int32 id, float value);
    void renderBlock(ProcessData& data, int32 frames);
    void sendMidi(uint8 status, uint8 data1, uint8 data2);
    // Main thread: a begin, perform or end edit to the host through the
    // controller; a perform notes the value as the host's.
    void editToHost(int32 kind, int32 index, float hostValue, float dspValue);
    void collectMidiOutput(ProcessData& data);
    void reportValues(ProcessData& data);
    // A point of a public parameter whose value is the one in force (within
    // float rounding).
    bool repeatsValueInForce(int32 id, float value) const;

    const int64_t id_;
    FUnknown* context_ = nullptr;
    RuxVstController* controller_ = nullptr;
    uint64_t pluginGeneration_ = 0;
    // This processor counts as a live instance part (initialised).
    bool counted_ = false;
    bool active_ = false;
    ruxPlugin::CPlugin* plugin_ = nullptr;
    ruxPlugin::IMIDIInterface* midi_ = nullptr;
    ruxPlugin::IStreamInfoInterface* streamInfo_ = nullptr;
    ruxPlugin::IDSPInterface* router_ = nullptr;
    ruxPlugin::IRTASGUIInterface* gui_ = nullptr;
    Vst2HostCallback vst2Callback_ = nullptr;
    void* vst2Effect_ = nullptr;

    int32 inputPairCount_ = 1;
    int32 outputBusCount_ = 1;
    int32 mainOutputChannels_ = 2;
    bool isSynthEffect_ = false;
    int32 publicCount_ = 0;
    int32 resizeCountdown_ = 0;
    int32 lastWidth_ = 0;
    int32 lastHeight_ = 0;

    // Transport memory.
    bool wasPlaying_ = false;
    double lastTempo_ = 0.0;
    double lastQuarterNotesPerBar_ = 0.0;
    // The last valid tempo and time signature the host reported.
    double validTempo_ = 0.0;
    int32 validNumerator_ = 0;
    int32 validDenominator_ = 0;

    // Audio-thread storage, sized on the main thread.
    std::vector<float> dummyOutput_;
    std::vector<float> inputCopy_[2];
    std::vector<int32> pointCounters_;
    std::vector<float> scales_;
    // The channel pointers of the piece being rendered.
    float* inputs_[2] = {};
    float* outputs_[2 + 2 * kMaxAuxBuses] = {};
    int32 outputChannels_ = 2;
    bool inputsCopied_ = false;
    const float* inputSource_[2] = {};
    int32 renderedFrames_ = 0;
    uint32 blockFlags_ = 0;

    // Edits the plug-in object reports on the audio thread (MIDI-learned
    // controllers, the DSP changing its own parameters) reach the host's
    // component handler from the housekeeping on the main thread, through
    // this single-producer, single-consumer queue. A full queue drops the
    // edit; the DSP has the value already, and the controller announces it
    // as a value the plug-in changed by itself.
    struct PendingEdit {
        int32 kind; // 0 begin, 1 perform, 2 end
        int32 index;
        float value; // the host's value
        float dspValue;
    };
    // The choices awaited as points, each (choice number << 32) | (program
    // + 1); 0 is an empty slot. Written by awaitChoice (any thread), taken
    // by the audio thread, outdated by the housekeeping.
    static constexpr int32 kAwaitedChoices = 16;
    std::array<std::atomic<uint64_t>, kAwaitedChoices> awaitedChoices_{};
    std::atomic<uint32_t> choiceCount_{0};
    std::atomic<int32> programSteps_{-1};
    // Main thread: choiceCount_ at each of the last kChoiceEchoHousekeepings
    // housekeeping runs (a ring); choices made before the oldest are no
    // longer awaited.
    std::array<uint32_t, kChoiceEchoHousekeepings> choicesAtHousekeeping_{};
    size_t housekeepingRing_ = 0;
    // Audio thread: a point of program is an awaited choice's copy; takes it
    // and the earlier choices off the list.
    bool takeAwaitedChoice(int32 program);
    // Main thread, every housekeeping run: ages the awaited choices and the
    // outdated values.
    void ageChoiceRecords();
    // Set by reportValuesToHost, taken by the next process call.
    std::atomic<bool> reportValues_{false};
    std::atomic<uint32_t> reportsTaken_{0};
    static constexpr uint32 kPendingEdits = 1024;
    void queueEdit(int32 kind, int32 index, float value, float dspValue = 0.0f);
    void sendPendingEdits();
    std::array<PendingEdit, kPendingEdits> pendingEdits_{};
    std::atomic<uint32> editsWritten_{0};
    std::atomic<uint32> editsRead_{0};
    // noteHostValue's record, one per public parameter, made by initialize.
    std::unique_ptr<std::atomic<float>[]> hostValues_;
    // Per public parameter: the value the plug-in told the host last, NaN
    // when the host set its own since; the outdated value the host may hand
    // back, NaN for none.
    std::unique_ptr<std::atomic<float>[]> toldValues_;
    std::unique_ptr<std::atomic<float>[]> outdatedValues_;
    // Housekeeping runs left before the outdated values lapse (main thread).
    int32 outdatedHousekeepings_ = 0;

    // Housekeeping.
    uint32 timerId_ = 0;
    Linux::IRunLoop* runLoop_ = nullptr;
    // The host's clock, when it offers one (plain interface of the host
    // context, which outlives the processor's initialised time).
    IRuxHostClock* hostClock_ = nullptr;
    // Milliseconds on the housekeeping's clock.
    int64_t now() const;
    int64_t lastHousekeeping_ = 0;

    // The GUI's state as the main thread last read it, for a state written
    // on another thread.
    std::mutex guiStateMutex_;
    std::string guiState_;
};

} // namespace Steinberg::Vst
