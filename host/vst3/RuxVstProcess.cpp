#include "host/vst3/RuxVstProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "framework/ruxFactory.h"
#include "host/vst3/RuxVstController.h"
#include "host/vst3/RuxVstView.h"
#include "host/vst3/RuxVstFactory.h"
#include "host/vst3/VstContext.h"
#include "host/vst3/VstPairing.h"
#include "host/vst3/VstStateIO.h"
#include "sdk/vst3/VstStrings.h"

namespace Steinberg::Vst {

namespace {

uint32 gNextTimerId = 0;
std::atomic<int64_t> gNextProcessorId{0};

} // namespace

RuxVstProcess::RuxVstProcess()
    : CExternalInterfaceAdapter(ruxPlugin::kDSPParentInterfaceId), id_(++gNextProcessorId) {
    setName("RuxVSTProcess");
    if (liveInstanceParts() == 0 && sharedInitObject() == nullptr) ensureSharedInitObject();
    setControllerClass(readConfigFuid(1));
    // Exactly what updateTransport reads of the host's process context.
    processContextRequirements_ = kNeedTempo | kNeedTimeSignature | kNeedTransportState | kNeedProjectTimeMusic |
                                  kNeedBarPositionMusic;
    registerProcessor(id_, this);
}

RuxVstProcess::~RuxVstProcess() {
    if (context_ != nullptr) terminate();
    unregisterProcessor(id_);
}

FUnknown* RuxVstProcess::createInstance(void*) {
    auto* processor = new RuxVstProcess();
    return static_cast<IAudioProcessor*>(processor);
}

FUnknown* createRuxVstProcessInstance(void* context) { return RuxVstProcess::createInstance(context); }

tresult RuxVstProcess::queryInterface(const TUID iid, void** obj) {
    if (queryAs<IRuxVstPresetState>(this, iid, obj) || queryAs<Linux::ITimerHandler>(this, iid, obj)) return kResultOk;
    return AudioEffect::queryInterface(iid, obj);
}

RuxVstController* RuxVstProcess::controller() const { return controller_; }

void RuxVstProcess::setController(RuxVstController* controller) {
    assertMainThread();
    controller_ = controller;
    // The audio thread reads the copy only while the processor is active.
    if (!active_) copyParameterScales();
}

tresult RuxVstProcess::connect(IConnectionPoint* other) {
    const tresult result = AudioEffect::connect(other);
    if (result == kResultOk) sendPairingMessage(*this, kProcessorMessageId, id_);
    return result;
}

tresult RuxVstProcess::notify(IMessage* message) {
    if (isWhoMessage(message)) {
        sendPairingMessage(*this, kProcessorMessageId, id_);
        return kResultOk;
    }
    return AudioEffect::notify(message);
}

int32 RuxVstProcess::hostType() const {
    auto* base = static_cast<FUnknown*>(context_);
    if (base == nullptr) return -1;
    // The wrapper's extension interfaces are plain (no reference counting).
    void* obj = nullptr;
    if (base->queryInterface(IVstHostType::iid, &obj) != kResultOk || obj == nullptr) return -1;
    return static_cast<IVstHostType*>(obj)->getHostType();
}

float RuxVstProcess::parameterScale(int32 index) const {
    if (!onHostMainThread()) {
        // The copy made on the main thread before processing started.
        return index >= 0 && static_cast<size_t>(index) < scales_.size() ? scales_[static_cast<size_t>(index)] : 1.0f;
    }
    RuxVstController* c = controller();
    return c != nullptr ? c->getParameterScale(index) : 1.0f;
}

void RuxVstProcess::queueEdit(int32 kind, int32 index, float value, float dspValue) {
    const uint32 write = editsWritten_.load(std::memory_order_relaxed);
    if (write - editsRead_.load(std::memory_order_acquire) >= kPendingEdits) return;
    pendingEdits_[write % kPendingEdits] = PendingEdit{kind, index, value, dspValue};
    editsWritten_.store(write + 1, std::memory_order_release);
}

void RuxVstProcess::sendPendingEdits() {
    uint32 read = editsRead_.load(std::memory_order_relaxed);
    const uint32 written = editsWritten_.load(std::memory_order_acquire);
    for (; read != written; ++read) {
        const PendingEdit& e = pendingEdits_[read % kPendingEdits];
        editToHost(e.kind, e.index, e.value, e.dspValue);
    }
    editsRead_.store(read, std::memory_order_release);
}

void RuxVstProcess::editToHost(int32 kind, int32 index, float hostValue, float dspValue) {
    RuxVstController* c = controller();
    if (c == nullptr || c->getComponentHandler() == nullptr) return;
    const auto id = static_cast<ParamID>(index);
    if (kind == 0) {
        c->beginEdit(id);
    } else if (kind == 1) {
        c->performEdit(id, hostValue);
        noteToldValue(index, dspValue);
    } else {
        c->endEdit(id);
    }
}

void RuxVstProcess::noteHostValue(int32 index, float dspValue) {
    if (hostValues_ == nullptr || index < 0 || index >= publicCount_) return;
    hostValues_[index].store(dspValue, std::memory_order_relaxed);
    toldValues_[index].store(std::nanf(""), std::memory_order_relaxed);
    outdatedValues_[index].store(std::nanf(""), std::memory_order_relaxed);
}

void RuxVstProcess::noteToldValue(int32 index, float dspValue) {
    if (hostValues_ == nullptr || index < 0 || index >= publicCount_) return;
    hostValues_[index].store(dspValue, std::memory_order_relaxed);
    toldValues_[index].store(dspValue, std::memory_order_relaxed);
}

void RuxVstProcess::noteHostValuesFromDsp() {
    if (router_ == nullptr) return;
    for (int32 i = 0; i < publicCount_; ++i) noteHostValue(i, router_->getParameter(i));
}

void RuxVstProcess::outdateToldValues() {
    if (hostValues_ == nullptr || router_ == nullptr) return;
    for (int32 i = 0; i < publicCount_; ++i) {
        // A value told for a program that was itself replaced before the
        // host heard of it stays the outdated one.
        const float told = toldValues_[i].load(std::memory_order_relaxed);
        const bool outdated = !std::isnan(told) && std::fabs(told - router_->getParameter(i)) > 1e-6f;
        outdatedValues_[i].store(outdated ? told : std::nanf(""), std::memory_order_relaxed);
    }
    outdatedHousekeepings_ = kChoiceEchoHousekeepings;
}

bool RuxVstProcess::dropsOutdatedValue(int32 index, float dspValue) {
    if (hostValues_ == nullptr || index < 0 || index >= publicCount_) return false;
    const float outdated = outdatedValues_[index].load(std::memory_order_relaxed);
    if (std::isnan(outdated) || std::fabs(outdated - dspValue) > 1e-6f) return false;
    // The host holds it: the housekeeping tells it the value in force.
    hostValues_[index].store(dspValue, std::memory_order_relaxed);
    return true;
}

void RuxVstProcess::awaitChoice(int32 program) {
    if (program < 0) return;
    const uint32_t number = choiceCount_.fetch_add(1, std::memory_order_acq_rel) + 1;
    const uint64_t entry = (uint64_t(number) << 32) | uint64_t(uint32_t(program) + 1);
    // An empty slot, else the one of the oldest choice.
    size_t oldest = 0;
    uint64_t oldestEntry = ~uint64_t(0);
    for (size_t k = 0; k < awaitedChoices_.size(); ++k) {
        uint64_t expected = 0;
        if (awaitedChoices_[k].compare_exchange_strong(expected, entry, std::memory_order_acq_rel)) return;
        if (expected < oldestEntry) {
            oldestEntry = expected;
            oldest = k;
        }
    }
    awaitedChoices_[oldest].store(entry, std::memory_order_release);
}

bool RuxVstProcess::takeAwaitedChoice(int32 program) {
    if (program < 0) return false;
    // The earliest awaited choice of program.
    uint64_t match = ~uint64_t(0);
    for (const auto& slot : awaitedChoices_) {
        const uint64_t entry = slot.load(std::memory_order_acquire);
        if (entry != 0 && (entry & 0xFFFFFFFFu) == uint64_t(uint32_t(program) + 1) && entry < match) match = entry;
    }
    if (match == ~uint64_t(0)) return false;
    // It and every choice before it: a host passes its choices on in order.
    for (auto& slot : awaitedChoices_) {
        uint64_t entry = slot.load(std::memory_order_acquire);
        if (entry != 0 && (entry >> 32) <= (match >> 32)) slot.compare_exchange_strong(entry, 0, std::memory_order_acq_rel);
    }
    return true;
}

void RuxVstProcess::ageChoiceRecords() {
    // Choices made before the housekeeping kChoiceEchoHousekeepings runs ago
    // are awaited no more.
    const uint32_t limit = choicesAtHousekeeping_[housekeepingRing_];
    choicesAtHousekeeping_[housekeepingRing_] = choiceCount_.load(std::memory_order_acquire);
    housekeepingRing_ = (housekeepingRing_ + 1) % choicesAtHousekeeping_.size();
    for (auto& slot : awaitedChoices_) {
        uint64_t entry = slot.load(std::memory_order_acquire);
        if (entry != 0 && (entry >> 32) <= limit) slot.compare_exchange_strong(entry, 0, std::memory_order_acq_rel);
    }
    if (outdatedHousekeepings_ > 0 && --outdatedHousekeepings_ == 0 && hostValues_ != nullptr) {
        for (int32 i = 0; i < publicCount_; ++i) outdatedValues_[i].store(std::nanf(""), std::memory_order_relaxed);
    }
}

bool RuxVstProcess::hostHoldsDspValue(int32 index) const {
    if (hostValues_ == nullptr || router_ == nullptr || index < 0 || index >= publicCount_) return false;
    // Within float rounding, as for a point that repeats the value in force.
    return std::fabs(router_->getParameter(index) - hostValues_[index].load(std::memory_order_relaxed)) <= 1e-6f;
}

void RuxVstProcess::copyParameterScales() {
    for (size_t i = 0; i < scales_.size(); ++i) scales_[i] = parameterScale(static_cast<int32>(i));
}

void RuxVstProcess::allocateBuffers(int32 queueCapacity) {
    dummyOutput_.assign(kDspBlockSize, 0.0f);
    inputCopy_[0].assign(kDspBlockSize, 0.0f);
    inputCopy_[1].assign(kDspBlockSize, 0.0f);
    pointCounters_.assign(static_cast<size_t>(std::max(queueCapacity, 0)), 0);
    scales_.assign(static_cast<size_t>(std::max(publicCount_, 0)), 1.0f);
    copyParameterScales();
}

void RuxVstProcess::releaseBuffers() {
    dummyOutput_ = {};
    inputCopy_[0] = {};
    inputCopy_[1] = {};
    pointCounters_ = {};
    scales_ = {};
}

// --- Initialize and terminate ----------------------------------------------

tresult RuxVstProcess::initialize(FUnknown* context) {
    assertMainThread();
    // A second initialize changes nothing.
    if (context_ != nullptr || hostContext_ != nullptr) return kResultFalse;

    rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>::instance();
    auto* plugin = rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>::instance().create(
        "RUXPluginInstance", this);
    if (plugin == nullptr) return kResultFalse;

    auto* initObject = ensureSharedInitObject();
    auto* info = askPlugin<ruxPlugin::IRTASPluginInfoInterface>(initObject, ruxPlugin::kPluginInfoInterfaceId);
    if (info == nullptr) {
        // Undo: nothing of this instance stays behind.
        plugin->release();
        if (liveInstanceParts() == 0) deleteSharedInitObject();
        return kResultFalse;
    }

    const int automationId = ruxPlugin::kAutomationInterfaceId;
    const int parentId = ruxPlugin::kDSPParentInterfaceId;
    plugin->insertInterface(this, &automationId);
    plugin->insertInterface(this, &parentId);
    context_ = context;
    plugin_ = plugin;
    ++pluginGeneration_;
    initializedProcessors().push_back(this);
    instancePartStarted();
    counted_ = true;
    streamInfo_ = askPlugin<ruxPlugin::IStreamInfoInterface>(plugin, ruxPlugin::kStreamInfoInterfaceId);

    if (streamInfo_ != nullptr) {
        const int32_t block = kDspBlockSize;
        streamInfo_->setBlockSize(&block);
    }
    isSynthEffect_ = readVstIdsValue("IsSynthEffect") == "true";
    mainOutputChannels_ = 2;
    inputPairCount_ = 1;
    const char* auxNames = info->getAuxOutputNames();
    const int32 backslashes =
        auxNames != nullptr ? static_cast<int32>(std::count(auxNames, auxNames + std::strlen(auxNames), '\\')) : 0;
    outputBusCount_ = 1 + std::min(backslashes, kMaxAuxBuses);
    if (streamInfo_ != nullptr) {
        const int32_t inputs = 2;
        const int32_t outputs = 2 + 2 * (outputBusCount_ - 1);
        const double tempo = 120.0;
        streamInfo_->setNumInputs(&inputs);
        streamInfo_->setNumOutputs(&outputs);
        streamInfo_->setTempoRaw(&tempo);
    }

    router_ = askPlugin<ruxPlugin::IDSPInterface>(plugin, ruxPlugin::kDSPInterfaceId);
    if (router_ != nullptr) {
        const char path[1] = {0};
        router_->setData(fourCC("path"), path, 1);
        router_->setStreamInfo(streamInfo_);
    }
    gui_ = askPlugin<ruxPlugin::IRTASGUIInterface>(plugin, ruxPlugin::kGUIInterfaceId);
    if (gui_ != nullptr) {
        const int32 type = hostType();
        gui_->setHostTypeFlag(type == 0 || type == 4 ? 1 : 0);
    }
    midi_ = askPlugin<ruxPlugin::IMIDIInterface>(plugin, ruxPlugin::kMidiAssignmentsInterfaceId);

    tresult result = AudioEffect::initialize(context);
    if (result == kResultOk) {
        // One main input per direction: the second input is an auxiliary one.
        for (int32 k = 1; k <= 2; ++k) {
            const std::u16string name = utf8ToUtf16("In" + std::to_string(k));
            addAudioInput(name.c_str(), SpeakerArr::kStereo, k == 1 ? kMain : kAux);
        }
        for (int32 k = 0; k < mainOutputChannels_; ++k) {
            const int32 auxo[2] = {k, 1};
            if (router_ != nullptr) router_->setData(fourCC("auxo"), auxo, sizeof auxo);
        }
        addAudioOutput(u"MainOut1", SpeakerArr::kStereo);
        const std::string names = auxNames != nullptr ? auxNames : "";
        size_t start = 0;
        for (int32 l = 1; l < outputBusCount_; ++l) {
            for (int32 c = 0; c < 2; ++c) {
                const int32 auxo[2] = {2 * l + c, 1};
                if (router_ != nullptr) router_->setData(fourCC("auxo"), auxo, sizeof auxo);
            }
            // Names are separated by backslashes; the first name belongs to
            // the main bus.
            const size_t separator = names.find('\\', start);
            start = separator == std::string::npos ? names.size() : separator + 1;
            const size_t end = std::min(names.find('\\', start), names.size());
            std::string name = names.substr(start, std::min<size_t>(end - start, 15));
            if (name.empty()) name = "Aux" + std::to_string(l);
            addAudioOutput(utf8ToUtf16(name).c_str(), SpeakerArr::kStereo, kAux);
        }
        addEventInput(u"Event Input", 16);
    }

    wasPlaying_ = false;
    lastTempo_ = 0.0;
    lastQuarterNotesPerBar_ = 0.0;
    validTempo_ = 0.0;
    validNumerator_ = 0;
    validDenominator_ = 0;
    if (gui_ != nullptr) gui_->getSize(&lastWidth_, &lastHeight_);
    publicCount_ = router_ != nullptr ? std::max(router_->getNumParameters(false), 0) : 0;
    allocateBuffers(publicCount_ + kMidiParamCount + 128);
    // The host reads the values it starts from.
    hostValues_ = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(publicCount_));
    toldValues_ = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(publicCount_));
    outdatedValues_ = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(publicCount_));
    noteHostValuesFromDsp();

    startHousekeeping();
    return result;
}

tresult RuxVstProcess::terminate() {
    assertMainThread();
    sendPendingEdits();
    stopHousekeeping();
    std::vector<RuxVstProcess*>& initialized = initializedProcessors();
    initialized.erase(std::remove(initialized.begin(), initialized.end(), this), initialized.end());
    if (plugin_ != nullptr) {
        plugin_->release();
        plugin_ = nullptr;
    }
    router_ = nullptr;
    midi_ = nullptr;
    streamInfo_ = nullptr;
    gui_ = nullptr;
    releaseBuffers();
    context_ = nullptr;
    const tresult result = AudioEffect::terminate();
    // The last live part of any instance takes the init object with it.
    if (counted_) {
        counted_ = false;
        instancePartEnded();
    }
    return result;
}

// --- Housekeeping ------------------------------------------------------------

void RuxVstProcess::startHousekeeping() {
    timerId_ = ++gNextTimerId;
    if (timerId_ == 0) timerId_ = ++gNextTimerId;
    processorTimerMap()[timerId_] = this;
    hostClock_ = nullptr;
    for (FUnknown* source : {context_, ruxVstFactoryHostContext()}) {
        void* obj = nullptr;
        if (source != nullptr && source->queryInterface(IRuxHostClock::iid, &obj) == kResultOk && obj != nullptr) {
            hostClock_ = static_cast<IRuxHostClock*>(obj);
            break;
        }
    }
    lastHousekeeping_ = now();
    // The run loop of the host context, else the one of the context the host
    // gave the factory.
    for (FUnknown* source : {context_, ruxVstFactoryHostContext()}) {
        void* obj = nullptr;
        if (source == nullptr || source->queryInterface(Linux::IRunLoop::iid, &obj) != kResultOk || obj == nullptr)
            continue;
        auto* loop = static_cast<Linux::IRunLoop*>(obj);
        if (loop->registerTimer(this, kTimerMilliseconds) == kResultOk) {
            runLoop_ = loop;
            return;
        }
        loop->release();
    }
}

int64_t RuxVstProcess::now() const {
    if (hostClock_ != nullptr) return hostClock_->getMilliseconds();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void RuxVstProcess::stopHousekeeping() {
    if (timerId_ != 0) processorTimerMap().erase(timerId_);
    timerId_ = 0;
    hostClock_ = nullptr;
    if (runLoop_ != nullptr) {
        runLoop_->unregisterTimer(this);
        runLoop_->release();
        runLoop_ = nullptr;
    }
}

void RuxVstProcess::onTimer() { housekeep(true); }

void RuxVstProcess::housekeep(bool announce) {
    // The plug-in's idle reaches the GUI and frees what the audio thread
    // retired: the host's main thread only.
    if (!onHostMainThread()) return;
    lastHousekeeping_ = now();
    if (context_ == nullptr) return;
    if (announce) sendPendingEdits();
    if (plugin_ == nullptr) return;
    ageChoiceRecords();
    // A choice of the host's menu made off the main thread loads here.
    if (RuxVstController* c = controller()) c->takeProgramChanges();
    plugin_->idle();
    plugin_->guiIdle();
    // After the idle, whose program changes load presets: what they changed
    // reaches the host in this run.
    if (RuxVstController* c = controller(); c != nullptr && announce) c->announceOwnChanges();
    if (resizeCountdown_ > 0 && gui_ != nullptr) {
        int32_t width = 0;
        int32_t height = 0;
        gui_->getSize(&width, &height);
        if (RuxVstController* c = controller()) {
            if (RuxVstView* view = c->getEditorView()) view->resizeTo(width, height, lastWidth_, lastHeight_);
        }
        --resizeCountdown_;
        lastWidth_ = width;
        lastHeight_ = height;
    }
}

void RuxVstProcess::runDueHousekeeping(bool changesFollow) {
    // Hosts call some of the entry points that run it from other threads as
    // well (Ardour activates from its process thread): there it waits for
    // the main thread's next call.
    if (!onHostMainThread()) return;
    // Main thread only. Counted rather than flagged: the host may call in
    // again from inside the housekeeping (from its component handler), and
    // such a call still runs inside the one that changes values.
    static int changingCalls = 0;
    struct Changing {
        bool on;
        explicit Changing(bool changing) : on(changing) { changingCalls += on ? 1 : 0; }
        ~Changing() { changingCalls -= on ? 1 : 0; }
    } changing(changesFollow);
    const bool announce = changingCalls == 0;
    // Copy the due processors first: idle may create or end instances.
    RuxVstProcess* due[64];
    size_t count = 0;
    for (const auto& [id, processor] : processorTimerMap()) {
        if (processor->runLoop_ == nullptr &&
            processor->now() - processor->lastHousekeeping_ >= int64_t(kTimerMilliseconds) && count < 64) {
            due[count++] = processor;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        // Still registered?
        for (const auto& entry : processorTimerMap()) {
            if (entry.second == due[i]) {
                due[i]->housekeep(announce);
                break;
            }
        }
    }
}

// --- Small IAudioProcessor and VST 2 operations ------------------------------

tresult RuxVstProcess::setActive(TBool state) {
    runDueHousekeeping();
    active_ = state != 0;
    if (state) copyParameterScales();
    // Switched on, the DSP starts from its settings as they are: whatever
    // was set while it was off (a restored state, a host's edits) is in force
    // at once, with no fades or smoothing left over from before.
    if (state && router_ != nullptr && streamInfo_ != nullptr) router_->setStreamInfo(streamInfo_);
    return AudioEffect::setActive(state);
}

tresult RuxVstProcess::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) {
    if (numIns != 2 * inputPairCount_ || numOuts != outputBusCount_) return kResultFalse;
    if ((numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr)) return kInvalidArgument;
    // Every bus is stereo and stays so: the host keeps stereo for any other
    // arrangement it asks for.
    for (int32 i = 0; i < numIns; ++i)
        if (inputs[i] != SpeakerArr::kStereo) return kResultFalse;
    for (int32 i = 0; i < numOuts; ++i)
        if (outputs[i] != SpeakerArr::kStereo) return kResultFalse;
    return AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
}

uint32 RuxVstProcess::getLatencySamples() {
    if (router_ == nullptr) return 0;
    int32_t size = 0;
    const void* data = router_->getData(fourCC("ltcy"), &size);
    if (data == nullptr || size != 4) return 0;
    int32_t latency = 0;
    std::memcpy(&latency, data, 4);
    return static_cast<uint32>(latency);
}

tresult RuxVstProcess::setupProcessing(ProcessSetup& setup) {
    runDueHousekeeping();
    if (streamInfo_ != nullptr) {
        bool changed = false;
        const auto rate = static_cast<float>(setup.sampleRate);
        if (rate > 0.0f && std::isfinite(rate) && rate != streamInfo_->getSampleRate()) {
            streamInfo_->setSampleRate(&rate);
            changed = true;
        }
        const bool offline = setup.processMode > 1;
        if (offline != streamInfo_->isOffline()) {
            streamInfo_->setOffline(&offline);
            changed = true;
        }
        if (changed && router_ != nullptr) router_->setStreamInfo(streamInfo_);
    }
    // Everything process needs is sized here, never in process: the DSP
    // pieces are at most kDspBlockSize frames whatever the host's maximum
    // block, so the scratch blocks do not grow with it.
    if (context_ != nullptr) {
        RuxVstController* c = controller();
        const int32 params = c != nullptr ? std::max(c->getParameterCount(), publicCount_ + kMidiParamCount)
                                          : publicCount_ + kMidiParamCount;
        allocateBuffers(params + 128);
    }
    return AudioEffect::setupProcessing(setup);
}

tresult RuxVstProcess::setProcessing(TBool state) {
    if (state) copyParameterScales();
    return AudioEffect::setProcessing(state);
}

int32 RuxVstProcess::canDo(const char* text) {
    if (text != nullptr && strcasecmp(text, "hasQorExtensions") == 0) return kExtensionAnswer;
    return router_ != nullptr && text != nullptr ? router_->hostCanDo(text) : 0;
}

intptr_t RuxVstProcess::vendorSpecific(int32 code, intptr_t index, intptr_t value, void* ptr, float opt) {
    (void)value;
    if ((code == fourCC("Qor!") || code == fourCC("QOR!")) && opt == 1.0f) return kExtensionAnswer;
    return router_ != nullptr ? router_->hostVendorSpecific(code, index, ptr, opt) : 0;
}

// --- Automation towards the host ---------------------------------------------

void RuxVstProcess::beginEdit(int32_t index) {
    if (index < 0) return;
    if (!onHostMainThread()) return queueEdit(0, index, 0.0f);
    editToHost(0, index, 0.0f, 0.0f);
}

void RuxVstProcess::performEdit(int32_t index, float value) {
    if (index < 0) return;
    if (router_ != nullptr) router_->setParameter(index, value);
    const float scale = parameterScale(index);
    const float hostValue = scale > 0.0f ? value / scale : value;
    if (!onHostMainThread()) return queueEdit(1, index, hostValue, value);
    editToHost(1, index, hostValue, value);
}

void RuxVstProcess::endEdit(int32_t index) {
    if (index < 0) return;
    if (!onHostMainThread()) return queueEdit(2, index, 0.0f);
    editToHost(2, index, 0.0f, 0.0f);
}

void RuxVstProcess::childParameterChanged(ruxPlugin::IDSPInterface*, int32_t index, float value) {
    if (index < 0) return;
    // A value the plug-in sets by itself (a MIDI controller's assignment, the
    // DSP's own rows): the housekeeping announces it with the plug-in's other
    // own changes, as a whole (a re-read, or begin, perform and end), never
    // as a lone perform, which reaches some hosts' controls but not their
    // copy of the values (Ardour's). A host without a run loop may make no
    // call that runs the housekeeping while it plays: it gets the value with
    // this block's output changes first, as it gets a loaded program's.
    if (router_ != nullptr) router_->setParameter(index, value);
    if (!usesRunLoop()) reportValuesToHost();
}

bool RuxVstProcess::setData(int32_t id, const void* data, int32_t size) {
    if (id != fourCC("resz") || data == nullptr || size < 8) return false;
    int32_t wh[2] = {};
    std::memcpy(wh, data, sizeof wh);
    if (hostType() == 0) {
        if (vst2Callback_ != nullptr) vst2Callback_(vst2Effect_, 15, wh[0], wh[1], nullptr, 0.0f);
        return false;
    }
    if (gui_ != nullptr) ++resizeCountdown_;
    return false;
}

void RuxVstProcess::programNameChanged(const char* name) {
    RuxVstController* c = controller();
    if (c == nullptr) return;
    if (!c->isProgramChangeHost()) {
        c->setProgramName(name);
        return;
    }
    programListChanged();
}

void RuxVstProcess::programListChanged() {
    RuxVstController* c = controller();
    if (c == nullptr) return;
    c->rebuildProgramList();
    auto* change = askPlugin<ruxPlugin::IProgramChangeInterface>(plugin_, ruxPlugin::kProgramChangeInterfaceId);
    FUnknown* controllerContext = c->getHostContext();
    void* obj = nullptr;
    if (change != nullptr && controllerContext != nullptr &&
        controllerContext->queryInterface(IVstSetCurrentProgram::iid, &obj) == kResultOk && obj != nullptr) {
        static_cast<IVstSetCurrentProgram*>(obj)->setCurrentProgram(change->getCurrentProgram());
    }
    if (c->getComponentHandler() != nullptr) c->restartComponent(kParamTitlesChanged);
}

// --- State --------------------------------------------------------------------

rux::vst3::VstStateData RuxVstProcess::collectInstanceState() {
    // The GUI's own state (its pages) is read on the main thread only;
    // elsewhere the state carries what the main thread read last.
    const bool mainThread = onHostMainThread();
    rux::vst3::VstStateData data = collectState(plugin_, router_, mainThread ? gui_ : nullptr);
    std::lock_guard<std::mutex> lock(guiStateMutex_);
    if (mainThread) guiState_ = data.gui;
    else data.gui = guiState_;
    return data;
}

tresult RuxVstProcess::getState(IBStream* state) {
    runDueHousekeeping();
    std::string bytes;
    rux::vst3::VstStateStream::write(collectInstanceState(), bytes);
    return writeStream(state, bytes) ? kResultOk : kResultFalse;
}

tresult RuxVstProcess::setState(IBStream* state, TBool isPreset) {
    runDueHousekeeping(true);
    std::string bytes;
    if (!readStream(state, bytes)) return kResultFalse;
    const std::vector<int32_t> ids = persistedIds(router_);
    rux::vst3::VstStateData data;
    if (!rux::vst3::VstStateStream::parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                          rux::vst3::VstStateStream::kProcessorWrappedOffset,
                                          static_cast<int32_t>(ids.size()), data)) {
        return kResultFalse;
    }
    if (router_ != nullptr) router_->setData(fourCC("sess"), nullptr, 0);
    if (plugin_ != nullptr) {
        if (!data.chunk.empty())
            plugin_->setChunk(fourCC("chna"), data.chunk.data(), static_cast<int32_t>(data.chunk.size()));
        if (!data.midi.empty())
            plugin_->setChunk(fourCC("midi"), data.midi.data(), static_cast<int32_t>(data.midi.size()));
    }
    if (!data.gui.empty() && gui_ != nullptr) gui_->restoreState(data.gui.data(), long(data.gui.size()), isPreset);
    for (size_t k = 0; k < ids.size() && plugin_ != nullptr; ++k) {
        const std::string& block = data.persisted[k];
        if (!block.empty()) plugin_->setChunk(ids[k], block.data(), static_cast<int32_t>(block.size()));
    }
    if (router_ != nullptr) {
        const size_t count = std::min(data.values.size(), static_cast<size_t>(publicCount_));
        for (size_t i = 0; i < count; ++i) {
            const float v = data.values[i];
            router_->setParameter(static_cast<int32_t>(i), std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f);
        }
    }
    if (plugin_ != nullptr) plugin_->setChunk(fourCC("plfi"), nullptr, 0);
    // The host's own state: its values are the host's.
    noteHostValuesFromDsp();
    return kResultOk;
}

} // namespace Steinberg::Vst
