/*
 * Presents a VST 3 component and its controller to a VST 2 host as one effect. create builds the
 * wrapper and its AEffect record, reads name, vendor and version from the factory, and init
 * creates the component, finds or creates the controller, connects the two, activates buses and
 * builds the VST 2 parameter index. The host reaches the wrapper only through the static callbacks
 * stored in the record, which find it through effect->object and answer nothing once that is null;
 * dispatch routes opcodes to the program, chunk, editor, processing and query helpers. The wrapper
 * is also the host context and component handler the plug-in sees, so its edits and restarts
 * become host callbacks. processEvents queues MIDI, processReplacing hands it to one process call,
 * and resume and suspend bracket processing; effClose runs close, retires the record and drops the
 * wrapper.
 */
#include "host/vst2/RUXVst2Wrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "host/vst2/Vst2HostInfo.h"
#include "host/vst3/RuxVstController.h"
#include "host/vst3/RuxVstProcess.h"
#include "host/vst3/RuxVstView.h"
#include "host/vst3/VstStateIO.h"
#include "host/vst3/VstStateStream.h"
#include "sdk/vst3/EditController.h"
#include "sdk/vst3/MemoryStream.h"
#include "sdk/vst3/VstStrings.h"

namespace Steinberg::Vst {

using namespace rux::vst2;

namespace {

// Effect records of closed instances. They stay allocated (with a null
// object) so that a host calling a closed effect finds a valid record.
std::mutex& retiredMutex() {
    // A function-local static is built on first use, so the mutex exists whenever close takes it,
    // whatever the order of static initialization.
    static std::mutex m;
    return m;
}
// Never destroyed: a host may call a closed record while the process ends.
std::vector<AEffect*>& retiredEffects() {
    // Records pushed here are never freed; each keeps its function pointers, so a late host call
    // still lands in the callbacks below, which then see a null object.
    static auto* effects = new std::vector<AEffect*>();
    return *effects;
}

// The wrapper is reached only through the record's object field; close sets it to null, so every
// callback below treats a retired or null record as having no wrapper.
RUXVst2Wrapper* wrapperOf(AEffect* effect) {
    return effect != nullptr ? static_cast<RUXVst2Wrapper*>(effect->object) : nullptr;
}

// Any opcode sent to a retired or null record answers 0.
intptr effectDispatcher(AEffect* effect, int32 opcode, int32 index, intptr value, void* ptr, float opt) {
    RUXVst2Wrapper* wrapper = wrapperOf(effect);
    return wrapper != nullptr ? wrapper->dispatch(opcode, index, value, ptr, opt) : 0;
}

// On a retired record nothing happens and the host's output buffers are left as they are.
void effectProcessReplacing(AEffect* effect, float** inputs, float** outputs, int32 frames) {
    if (RUXVst2Wrapper* wrapper = wrapperOf(effect)) wrapper->processReplacing(inputs, outputs, frames);
}

// The host's accumulating call: processAccumulating adds the plug-in's output onto what the host
// buffers already hold.
void effectProcess(AEffect* effect, float** inputs, float** outputs, int32 frames) {
    if (RUXVst2Wrapper* wrapper = wrapperOf(effect)) wrapper->processAccumulating(inputs, outputs, frames);
}

// Double precision is not offered (no flag); a host that calls it anyway
// gets silence.
void effectProcessDouble(AEffect* effect, double**, double** outputs, int32 frames) {
    if (effect == nullptr || outputs == nullptr || frames <= 0) return;
    // Clears numOutputs channels, the total that init set from the counted output buses.
    for (int32 c = 0; c < effect->numOutputs; ++c) {
        if (outputs[c] != nullptr) std::fill(outputs[c], outputs[c] + frames, 0.0);
    }
}

// Dropped on a retired record; getParameter below answers 0.0f there.
void effectSetParameter(AEffect* effect, int32 index, float value) {
    if (RUXVst2Wrapper* wrapper = wrapperOf(effect)) wrapper->setParameter(index, value);
}

float effectGetParameter(AEffect* effect, int32 index) {
    RUXVst2Wrapper* wrapper = wrapperOf(effect);
    return wrapper != nullptr ? wrapper->getParameter(index) : 0.0f;
}

// The processor's way to the VST 2 host (resize requests).
intptr_t processorHostCallback(void* effect, int32 opcode, int32 index, intptr_t value, void* ptr, float opt) {
    // The processor keeps the record given to it through setVst2Effect and passes it back here, so
    // this resolves to the same wrapper; once the record is retired the answer is 0.
    auto* e = static_cast<AEffect*>(effect);
    RUXVst2Wrapper* wrapper = wrapperOf(e);
    return wrapper != nullptr ? wrapper->callHost(opcode, index, value, ptr, opt) : 0;
}

// Copies text into a host buffer of `bytes` bytes, never cutting a UTF-8
// sequence in half; false for a null buffer.
bool copyToHost(void* ptr, size_t bytes, const std::string& text) {
    // A zero-byte buffer also gives false, since there is no room for the terminator.
    if (ptr == nullptr || bytes == 0) return false;
    auto* out = static_cast<char*>(ptr);
    // Example: text "ab" followed by the two bytes of an accented letter (4 bytes) into a 4-byte
    // buffer: n = min(4, 3) = 3, byte 3 is a continuation byte (10xxxxxx), so n drops to 2 and
    // "ab" plus a terminator is written.
    size_t n = std::min(text.size(), bytes - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return true;
}

// Results of askPlain are never released by this wrapper; they are used at once and dropped.
template <class T>
T* askPlain(FUnknown* object) {
    void* obj = nullptr;
    if (object == nullptr || object->queryInterface(T::iid, &obj) != kResultOk) return nullptr;
    return static_cast<T*>(obj);
}

// Every result of askCounted here is released by its caller, either right away (factory2, the MIDI
// mapping, the preset interface) or in close (processor, connection points, unit info,
// controller).
template <class T>
T* askCounted(FUnknown* object) {
    void* obj = nullptr;
    if (object == nullptr || object->queryInterface(T::iid, &obj) != kResultOk) return nullptr;
    return static_cast<T*>(obj);
}

// NaN and infinities become 0; the rest are clamped, e.g. 1.3 gives 1.0f and -0.2 gives 0.0f.
float unitValue(double v) { return std::isfinite(v) ? static_cast<float>(std::clamp(v, 0.0, 1.0)) : 0.0f; }

// The literal's fifth char is its terminator, so exactly four characters go into the code.
constexpr int32 kCode(const char (&text)[5]) { return rux::vst2::fourCC(text[0], text[1], text[2], text[3]); }

} // namespace

// --- Creation ------------------------------------------------------------------------

RUXVst2Wrapper::RUXVst2Wrapper(HostCallback hostCallback, int32 uniqueId)
    : hostCallback_(hostCallback), mainThread_(std::this_thread::get_id()) {
    // The record is allocated apart from the wrapper so it can outlive it; close either retires it
    // or deletes it.
    effect_ = new AEffect();
    effect_->object = this;
    effect_->dispatcher = effectDispatcher;
    effect_->process = effectProcess;
    effect_->setParameter = effectSetParameter;
    effect_->getParameter = effectGetParameter;
    effect_->processReplacing = effectProcessReplacing;
    effect_->processDoubleReplacing = effectProcessDouble;
    effect_->uniqueID = uniqueId;
    // Provisional flags; init replaces them once it knows whether the plug-in is an instrument and
    // has an editor.
    effect_->flags = effFlagsCanReplacing | effFlagsProgramChunks;
    effect_->ioRatio = 1.0f;
    // Every channel and controller slot starts unmapped; init fills those the controller's MIDI
    // mapping assigns, and addMidi drops controller messages whose slot is still kNoParamId.
    for (auto& channel : midiMap_) std::fill(std::begin(channel), std::end(channel), kNoParamId);
}

// Releasing the plug-in's interfaces is close's work, so close must run before the last reference
// to the wrapper goes.
RUXVst2Wrapper::~RUXVst2Wrapper() = default;

// Returns the record to hand to the host, or null. On a failed init the partial wrapper is closed
// and released; handedOut_ is still false then, so close deletes the record as well.
AEffect* RUXVst2Wrapper::create(IPluginFactory* factory, const FUID& processorClassId, int32 uniqueId,
                                HostCallback hostCallback) {
    if (factory == nullptr || !processorClassId.isValid()) return nullptr;
    auto* wrapper = new RUXVst2Wrapper(hostCallback, uniqueId);
    wrapper->processorClassId_ = processorClassId;

    PFactoryInfo factoryInfo{};
    // The factory's vendor is the default; a non-empty vendor of the matching class replaces it
    // below.
    if (factory->getFactoryInfo(&factoryInfo) == kResultOk)
        wrapper->vendor_.assign(factoryInfo.vendor, strnlen(factoryInfo.vendor, sizeof factoryInfo.vendor));
    std::string version;
    // Only the class whose cid equals processorClassId supplies subcategories, name and version;
    // without IPluginFactory2 or without a match they stay empty and both version numbers are
    // derived from an empty string.
    if (auto* factory2 = askCounted<IPluginFactory2>(factory)) {
        for (int32 i = 0; i < factory2->countClasses(); ++i) {
            PClassInfo2 info{};
            if (factory2->getClassInfo2(i, &info) != kResultOk || FUID::fromTUID(info.cid) != processorClassId)
                continue;
            wrapper->subCategories_.assign(info.subCategories, strnlen(info.subCategories, sizeof info.subCategories));
            wrapper->name_.assign(info.name, strnlen(info.name, sizeof info.name));
            const std::string vendor(info.vendor, strnlen(info.vendor, sizeof info.vendor));
            if (!vendor.empty()) wrapper->vendor_ = vendor;
            version.assign(info.version, strnlen(info.version, sizeof info.version));
            break;
        }
        factory2->release();
    }
    wrapper->effect_->version = vst2EffectVersion(version.c_str());
    wrapper->vendorVersion_ = vst2VendorVersion(version.c_str());

    if (!wrapper->init(factory, processorClassId)) {
        wrapper->close();
        wrapper->release();
        return nullptr;
    }
    return wrapper->effect_;
}

// Order matters: the component is created and initialized with the wrapper as context before the
// controller is looked for, and the controller must exist before connection, handler, parameters,
// MIDI map and programs. Any false return leaves what was obtained so far for close to release.
bool RUXVst2Wrapper::init(IPluginFactory* factory, const FUID& processorClassId) {
    void* obj = nullptr;
    if (factory->createInstance(processorClassId.data(), IComponent::iid, &obj) != kResultOk || obj == nullptr)
        return false;
    component_ = static_cast<IComponent*>(obj);
    // process_ is set only when the processor is this library's RuxVstProcess; that one gets the
    // callback and the record so it can call the host itself.
    processor_ = askCounted<IAudioProcessor>(component_);
    if (processor_ == nullptr) return false;
    process_ = dynamic_cast<RuxVstProcess*>(processor_);
    if (process_ != nullptr) {
        process_->setVst2HostCallback(processorHostCallback);
        process_->setVst2Effect(effect_);
    }
    if (component_->initialize(context()) != kResultOk) return false;

    // A component that also implements the controller is used as is; otherwise the controller
    // class the component names is created and initialized on its own, and failing both ends init.
    controller_ = askCounted<IEditController>(component_);
    if (controller_ == nullptr) {
        TUID cid = {};
        obj = nullptr;
        if (component_->getControllerClassId(cid) == kResultOk &&
            factory->createInstance(cid, IEditController::iid, &obj) == kResultOk && obj != nullptr) {
            controller_ = static_cast<IEditController*>(obj);
            if (controller_->initialize(context()) != kResultOk) return false;
        }
    }
    if (controller_ == nullptr) return false;
    // rux_ is non-null only for this library's controller; the router fast paths in setParameter
    // and getParameter depend on it.
    rux_ = dynamic_cast<RuxVstController*>(controller_);

    componentPoint_ = askCounted<IConnectionPoint>(component_);
    controllerPoint_ = askCounted<IConnectionPoint>(controller_);
    // Comparing the two pointers keeps a single-object plug-in from being connected to itself;
    // both directions are connected, and close disconnects the same pair.
    if (componentPoint_ != nullptr && controllerPoint_ != nullptr && componentPoint_ != controllerPoint_) {
        componentPoint_->connect(controllerPoint_);
        controllerPoint_->connect(componentPoint_);
    }
    // The wrapper is the controller's component handler, so its edits arrive in beginEdit,
    // performEdit and endEdit below; close clears the handler before terminate.
    controller_->setComponentHandler(static_cast<IComponentHandler*>(this));
    unitInfo_ = askCounted<IUnitInfo>(controller_);

    // Buses: every output; the inputs of an effect (an instrument takes none);
    // the first event input.
    synth_ = subCategories_.find("Instrument") != std::string::npos;
    // Instrument detection is a substring search, e.g. subcategories "Instrument|Synth" make the
    // plug-in a synth.
    outputChannels_ = 0;
    // The loops stop at kMaxBuses so the fixed bus arrays hold every counted bus; a bus whose info
    // fails is neither activated nor counted. numOutputs becomes the channel total, e.g. buses of
    // 2 and 2 give 4.
    for (int32 i = 0; i < component_->getBusCount(kAudio, kOutput) && i < kMaxBuses; ++i) {
        BusInfo bus{};
        if (component_->getBusInfo(kAudio, kOutput, i, bus) != kResultOk) continue;
        component_->activateBus(kAudio, kOutput, i, true);
        outputBuses_[outputBusCount_++] = bus.channelCount;
        outputChannels_ += bus.channelCount;
    }
    inputChannels_ = 0;
    for (int32 i = 0; i < component_->getBusCount(kAudio, kInput) && i < kMaxBuses; ++i) {
        BusInfo bus{};
        if (component_->getBusInfo(kAudio, kInput, i, bus) != kResultOk) continue;
        // An instrument's inputs are deactivated and left out of the counts, so its numInputs is
        // 0.
        component_->activateBus(kAudio, kInput, i, !synth_);
        if (synth_) continue;
        inputBuses_[inputBusCount_++] = bus.channelCount;
        inputChannels_ += bus.channelCount;
    }
    // Only event input bus 0 is activated; its channel count answers effGetNumMidiInputChannels
    // and the receive can-dos.
    if (component_->getBusCount(kEvent, kInput) > 0) {
        BusInfo bus{};
        component_->activateBus(kEvent, kInput, 0, true);
        if (component_->getBusInfo(kEvent, kInput, 0, bus) == kResultOk) midiInputChannels_ = bus.channelCount;
    }
    // Only whether an event output bus exists is kept; it decides the send can-dos and the MIDI
    // output channel count.
    hasEventOutput_ = component_->getBusCount(kEvent, kOutput) > 0;

    // Parameters: read-only ones and those flagged 0x20 (the hidden MIDI
    // controller parameters) stay out of the VST 2 list.
    const int32 count = controller_->getParameterCount();
    // max(count, 0) keeps a negative parameter count from reserving a huge size.
    paramIds_.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller_->getParameterInfo(i, info) != kResultOk) continue;
        // The bypass id is taken before the read-only filter, so a bypass parameter left out of
        // the VST 2 list still serves effSetBypass; with several, the last one wins.
        if (info.flags & ParameterInfo::kIsBypass) bypassId_ = info.id;
        if ((info.flags & ParameterInfo::kIsReadOnly) || (info.flags & 0x20)) continue;
        // The VST 2 index is the position among kept parameters: if the controller's parameter 0
        // is read-only, its parameter 1 becomes index 0; paramIndex_ maps an id back for edits
        // from the controller.
        paramIndex_[info.id] = static_cast<int32>(paramIds_.size());
        paramIds_.push_back(info.id);
        paramFlags_.push_back(info.flags);
    }
    // Asked for event bus 0 on all 16 channels and controller numbers 0..129; slots 128 and 129
    // are the ones addMidi reads for channel pressure and pitch bend.
    if (auto* mapping = askCounted<IMidiMapping>(controller_)) {
        for (int16 c = 0; c < 16; ++c) {
            for (int16 n = 0; n < 130; ++n) {
                ParamID id = kNoParamId;
                if (mapping->getMidiControllerAssignment(0, c, n, id) == kResultOk) midiMap_[c][n] = id;
            }
        }
        mapping->release();
    }

    // Programs: the list of the root unit.
    if (unitInfo_ != nullptr) {
        for (int32 i = 0; i < unitInfo_->getUnitCount(); ++i) {
            UnitInfo unit{};
            if (unitInfo_->getUnitInfo(i, unit) == kResultOk && unit.id == kRootUnitId) {
                programListId_ = unit.programListId;
                break;
            }
        }
    }
    // numPrograms becomes the program count of that list, or 0 when there is no list.
    updateProgramCount();

    // Decided once; hasEditor may create and release a probe view.
    editorAvailable_ = hasEditor();
    effect_->numParams = static_cast<int32>(paramIds_.size());
    effect_->numInputs = inputChannels_;
    effect_->numOutputs = outputChannels_;
    // Refreshed later by restartComponent when the plug-in reports a latency change.
    effect_->initialDelay = static_cast<int32>(processor_->getLatencySamples());
    effect_->flags = effFlagsCanReplacing | effFlagsProgramChunks | (synth_ ? effFlagsIsSynth : 0) |
                     (editorAvailable_ ? effFlagsHasEditor : 0);

    // Input is empty with no channels and stereo otherwise; output is mono only for exactly one
    // channel. At most 8 channels are described; channels alternate L and R, a single one is M,
    // e.g. 4 outputs give L R L R.
    inputArrangement_.type = inputChannels_ == 0 ? kSpeakerArrEmpty : kSpeakerArrStereo;
    inputArrangement_.numChannels = std::min(inputChannels_, 8);
    outputArrangement_.type = outputChannels_ == 1 ? kSpeakerArrMono : kSpeakerArrStereo;
    outputArrangement_.numChannels = std::min(outputChannels_, 8);
    for (auto* arrangement : {&inputArrangement_, &outputArrangement_}) {
        for (int32 c = 0; c < arrangement->numChannels; ++c) {
            VstSpeakerProperties& speaker = arrangement->speakers[c];
            speaker.type = arrangement->numChannels == 1 ? kSpeakerM : (c % 2 == 0 ? kSpeakerL : kSpeakerR);
            copyToHost(speaker.name, sizeof speaker.name, speaker.type == kSpeakerM ? "M" : (c % 2 == 0 ? "L" : "R"));
        }
    }

    // The controller's last step.
    if (auto* postInit = askPlain<IVstPostInit>(controller_)) return postInit->postInit();
    return true;
}

// Teardown order: stop processing, drop the editor, disconnect and release the connection points,
// then unit info, controller and component. Every pointer is checked first, so this also runs
// after a partial init from create.
void RUXVst2Wrapper::close() {
    if (active_) suspend();
    closeEditor();
    if (componentPoint_ != nullptr && controllerPoint_ != nullptr && componentPoint_ != controllerPoint_) {
        componentPoint_->disconnect(controllerPoint_);
        controllerPoint_->disconnect(componentPoint_);
    }
    if (componentPoint_ != nullptr) componentPoint_->release();
    if (controllerPoint_ != nullptr) controllerPoint_->release();
    componentPoint_ = controllerPoint_ = nullptr;
    if (unitInfo_ != nullptr) unitInfo_->release();
    unitInfo_ = nullptr;
    // The controller first: it forgets its context when the processor's
    // plug-in object is gone already.
    if (controller_ != nullptr) {
        controller_->setComponentHandler(nullptr);
        controller_->terminate();
        controller_->release();
        controller_ = nullptr;
        rux_ = nullptr;
    }
    // The component is terminated before the processor and component references go; the two may be
    // one object, each pointer holding its own reference.
    if (component_ != nullptr) component_->terminate();
    if (processor_ != nullptr) processor_->release();
    if (component_ != nullptr) component_->release();
    processor_ = nullptr;
    component_ = nullptr;
    process_ = nullptr;
    open_ = false;

    // The record stays for late calls; a record that never reached the host
    // goes with the wrapper.
    if (handedOut_) {
        // handedOut_ is set by effOpen or effClose; the retired record keeps its function
        // pointers, and with a null object each callback finds no wrapper.
        effect_->object = nullptr;
        std::lock_guard<std::mutex> lock(retiredMutex());
        retiredEffects().push_back(effect_);
    } else {
        delete effect_;
    }
    effect_ = nullptr;
}

// --- Interfaces ------------------------------------------------------------------------

tresult RUXVst2Wrapper::queryInterface(const TUID iid, void** obj) {
    // FUnknown and IHostApplication share one pointer and each answer adds a reference; the
    // handler interfaces go through queryAs.
    if (obj == nullptr) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IHostApplication::iid)) {
        *obj = static_cast<IHostApplication*>(this);
        addRef();
        return kResultOk;
    }
    if (queryAs<IComponentHandler>(this, iid, obj) || queryAs<IUnitHandler>(this, iid, obj)) return kResultOk;
    // The extension interfaces are plain: no reference is added.
    if (iidEqual(iid, IVstHostType::iid)) {
        *obj = static_cast<IVstHostType*>(this);
        return kResultOk;
    }
    if (iidEqual(iid, IVstHostVendorSpecific::iid)) {
        *obj = static_cast<IVstHostVendorSpecific*>(this);
        return kResultOk;
    }
    if (iidEqual(iid, IVstSetCurrentProgram::iid)) {
        *obj = static_cast<IVstSetCurrentProgram*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// The host's product string is used, or fixed text when the host gives none; it is written into
// the plug-in's 128-unit UTF-16 buffer.
tresult RUXVst2Wrapper::getName(String128 name) {
    if (name == nullptr) return kInvalidArgument;
    std::string product = getHostProductString();
    if (product.empty()) product = "VST 2 host";
    copyUtf8ToString16(name, 128, product);
    return kResultOk;
}

// The wrapper makes no objects for the plug-in, so every request fails with obj cleared.
tresult RUXVst2Wrapper::createInstance(TUID, TUID, void** obj) {
    if (obj != nullptr) *obj = nullptr;
    return kResultFalse;
}

// Every call to the host goes through here with the record as the effect; without a host callback
// the answer is 0.
intptr_t RUXVst2Wrapper::callHost(int32 opcode, int32 index, intptr_t value, void* ptr, float opt) {
    return hostCallback_ != nullptr ? hostCallback_(effect_, opcode, index, value, ptr, opt) : 0;
}

// The interface's value argument is dropped; code becomes the host call's index and index its
// value.
intptr_t RUXVst2Wrapper::vendorSpecific(int32 code, intptr_t index, intptr_t, void* ptr, float opt) {
    return callHost(audioMasterVendorSpecific, code, index, ptr, opt);
}

// The buffer starts zeroed so strnlen finds an end, and the result is cut to the format's vendor
// length; a zero answer gives an empty string.
std::string RUXVst2Wrapper::getHostVendorString() {
    char buffer[256] = {};
    if (callHost(audioMasterGetVendorString, 0, 0, buffer) == 0) return {};
    return std::string(buffer, strnlen(buffer, kVstMaxVendorStrLen));
}

std::string RUXVst2Wrapper::getHostProductString() {
    char buffer[256] = {};
    if (callHost(audioMasterGetProductString, 0, 0, buffer) == 0) return {};
    return std::string(buffer, strnlen(buffer, kVstMaxProductStrLen));
}

// Classification happens on the first call, while hostType_ is -1, and the result is kept for
// later calls.
int32 RUXVst2Wrapper::getHostType() {
    const std::string product = getHostProductString();
    if (hostType_ == -1) hostType_ = classifyVst2Host(product.c_str());
    return hostType_;
}

// --- Edits and changes towards the host ----------------------------------------------------

int32 RUXVst2Wrapper::vst2Index(ParamID id) const {
    // -1 for ids left out of the VST 2 list (read-only, hidden or unknown).
    const auto it = paramIndex_.find(id);
    return it != paramIndex_.end() ? it->second : -1;
}

// Out-of-range indices, negative or at least the list size, give false and leave id unchanged.
bool RUXVst2Wrapper::paramId(int32 index, ParamID& id) const {
    if (index < 0 || static_cast<size_t>(index) >= paramIds_.size()) return false;
    id = paramIds_[static_cast<size_t>(index)];
    return true;
}

// Edits reach the host only for listed parameters and only after effOpen; the rest are
// acknowledged with kResultOk and dropped.
tresult RUXVst2Wrapper::beginEdit(ParamID id) {
    const int32 index = vst2Index(id);
    if (index >= 0 && open_) callHost(audioMasterBeginEdit, index);
    return kResultOk;
}

tresult RUXVst2Wrapper::performEdit(ParamID id, ParamValue valueNormalized) {
    const int32 index = vst2Index(id);
    // unitValue keeps the automated value a finite 0..1 float.
    if (index >= 0 && open_) callHost(audioMasterAutomate, index, 0, nullptr, unitValue(valueNormalized));
    return kResultOk;
}

tresult RUXVst2Wrapper::endEdit(ParamID id) {
    const int32 index = vst2Index(id);
    if (index >= 0 && open_) callHost(audioMasterEndEdit, index);
    return kResultOk;
}

// A latency change refreshes initialDelay and asks the host to reread input and output; value or
// title changes ask it to refresh its display. Other restart flags change nothing here.
tresult RUXVst2Wrapper::restartComponent(int32 flags) {
    if (flags & kLatencyChanged) {
        if (processor_ != nullptr) effect_->initialDelay = static_cast<int32>(processor_->getLatencySamples());
        if (open_) callHost(audioMasterIOChanged);
    }
    if ((flags & (kParamValuesChanged | kParamTitlesChanged)) && open_) callHost(audioMasterUpdateDisplay);
    return kResultOk;
}

// The list and program arguments are not used: the count is read again from the list found in
// init.
tresult RUXVst2Wrapper::notifyProgramListChange(ProgramListID, int32) {
    updateProgramCount();
    if (open_) callHost(audioMasterUpdateDisplay);
    return kResultOk;
}

// Example: the root unit's list reports 8 programs, so numPrograms becomes 8; a negative count
// gives 0, and no unit info or list also gives 0.
void RUXVst2Wrapper::updateProgramCount() {
    int32 programs = 0;
    if (unitInfo_ != nullptr && programListId_ != kNoProgramListId) {
        for (int32 i = 0; i < unitInfo_->getProgramListCount(); ++i) {
            ProgramListInfo info{};
            if (unitInfo_->getProgramListInfo(i, info) == kResultOk && info.id == programListId_) {
                programs = std::max(info.programCount, 0);
                break;
            }
        }
    }
    if (effect_ != nullptr) effect_->numPrograms = programs;
}

// --- Parameters --------------------------------------------------------------------------------

void RUXVst2Wrapper::setParameter(int32 index, float value) {
    // On the main thread the value goes to the controller. From another thread only this library's
    // public parameters are handled, through the router; any other parameter set off the main
    // thread is dropped.
    ParamID id = 0;
    if (!open_ || controller_ == nullptr || !paramId(index, id)) return;
    const double v = std::isfinite(value) ? std::clamp(static_cast<double>(value), 0.0, 1.0) : 0.0;
    if (onMainThread()) {
        controller_->setParamNormalized(id, v);
        return;
    }
    // Another thread (the host's automation on the audio thread): straight
    // to the DSP, as the processor applies the host's parameter points.
    if (rux_ != nullptr && rux_->getRouter() != nullptr && id < static_cast<ParamID>(rux_->getPublicParameterCount())) {
        // Example: scale 0.5 and a host value of 0.8 give a DSP value of 0.4; getParameter divides
        // by the same scale to report 0.8 back.
        const float scale = rux_->getParameterScale(static_cast<int32>(id));
        const float dspValue = std::clamp(static_cast<float>(scale * v), 0.0f, 1.0f);
        rux_->getRouter()->setParameter(static_cast<int32_t>(id), dspValue);
        // The host's own value: nothing to tell it.
        if (process_ != nullptr) process_->noteHostValue(static_cast<int32>(id), dspValue);
    }
}

// This library's public parameters are read from the router on any thread, undoing the scale;
// other parameters are read from the controller on the main thread only and report 0 elsewhere.
float RUXVst2Wrapper::getParameter(int32 index) {
    ParamID id = 0;
    if (!open_ || controller_ == nullptr || !paramId(index, id)) return 0.0f;
    if (rux_ != nullptr && id < static_cast<ParamID>(rux_->getPublicParameterCount())) {
        if (rux_->getRouter() == nullptr) return 0.0f;
        const float scale = rux_->getParameterScale(static_cast<int32>(id));
        const float v = rux_->getRouter()->getParameter(static_cast<int32_t>(id));
        // A scale of zero or below leaves the router value undivided; unitValue then clamps it
        // into 0..1.
        return unitValue(scale > 0.0f ? v / scale : v);
    }
    return onMainThread() ? unitValue(controller_->getParamNormalized(id)) : 0.0f;
}

// The parameter info is found by a linear search for the id; an id the controller no longer lists
// gives false.
bool RUXVst2Wrapper::getParameterProperties(int32 index, VstParameterProperties* properties) {
    ParamID id = 0;
    if (properties == nullptr || !paramId(index, id)) return false;
    ParameterInfo info{};
    int32 found = -1;
    for (int32 i = 0; i < controller_->getParameterCount(); ++i) {
        ParameterInfo candidate{};
        if (controller_->getParameterInfo(i, candidate) == kResultOk && candidate.id == id) {
            info = candidate;
            found = i;
            break;
        }
    }
    if (found < 0) return false;
    std::memset(properties, 0, sizeof *properties);
    copyToHost(properties->label, sizeof properties->label, utf16ToUtf8(info.title));
    const std::string shortLabel = utf16ToUtf8(info.shortTitle[0] != 0 ? info.shortTitle : info.units);
    copyToHost(properties->shortLabel, sizeof properties->shortLabel, shortLabel);
    // Example: stepCount 0 marks a continuous parameter that can ramp, 1 a switch, and 4 a float
    // step of 0.25 for all three step sizes.
    if (info.stepCount == 0) {
        properties->flags |= kVstParameterCanRamp;
    } else if (info.stepCount == 1) {
        properties->flags |= kVstParameterIsSwitch;
    } else {
        // The steps on the 0..1 value the host sends and reads: an integer
        // range would have hosts show and automate the parameter on 0..steps
        // while the value stays 0..1.
        const float step = 1.0f / static_cast<float>(info.stepCount);
        properties->flags |= kVstParameterUsesFloatStep;
        properties->stepFloat = step;
        properties->smallStepFloat = step;
        properties->largeStepFloat = step;
    }
    bool answer = true;
    // The controller's extension may add or change fields, and its answer decides the result; a
    // category label it fills in then adds the display-category flag.
    if (auto* extra = askPlain<IVstParameterProperties>(controller_)) answer = extra->getParameterProperties(index, properties);
    if (answer && properties->categoryLabel[0] != 0) properties->flags |= kVstParameterSupportsDisplayCategory;
    return answer;
}

// --- Programs ---------------------------------------------------------------------------------------

std::string RUXVst2Wrapper::programName(int32 program) {
    // Empty when there is no unit info, no program list or the controller gives no name.
    if (unitInfo_ == nullptr || programListId_ == kNoProgramListId) return {};
    String128 name = {};
    if (unitInfo_->getProgramName(programListId_, program, name) != kResultOk) return {};
    return utf16ToUtf8(name);
}

// The range test applies only when numPrograms is above 0; with 0 programs any non-negative
// program goes on. The extension is tried first, and currentProgram_ moves even when it refuses,
// before falling back to a program-change parameter.
void RUXVst2Wrapper::setProgram(int32 program) {
    // A program the list does not hold changes nothing.
    if (program < 0 || (effect_->numPrograms > 0 && program >= effect_->numPrograms)) return;
    if (auto* change = askPlain<IVstProgramChange>(controller_)) {
        currentProgram_ = program;
        if (change->setProgram(program)) return;
    }
    // A program-change parameter of the controller, when it has one.
    const int32 count = controller_->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller_->getParameterInfo(i, info) != kResultOk || !(info.flags & ParameterInfo::kIsProgramChange))
            continue;
        currentProgram_ = program;
        // Example: stepCount 7 (eight programs) and program 3 set 3/7 ≈ 0.4286; a program above
        // stepCount leaves the parameter alone while currentProgram_ has still moved.
        if (info.stepCount > 0 && info.stepCount >= program)
            controller_->setParamNormalized(info.id, static_cast<double>(program) / info.stepCount);
        return;
    }
}

// --- Chunks -------------------------------------------------------------------------------------------

intptr_t RUXVst2Wrapper::getChunk(void** data, bool) {
    // The state bytes are kept in chunk_, so the pointer given to the host stays valid until the
    // next getChunk; the preset flag is not used.
    if (data == nullptr || component_ == nullptr) return 0;
    *data = nullptr;
    auto* stream = new MemoryStream();
    const tresult result = component_->getState(stream);
    if (result == kResultOk && stream->getSize() > 0) chunk_.assign(stream->bytes().begin(), stream->bytes().end());
    stream->release();
    if (result != kResultOk || chunk_.empty()) return 0;
    *data = chunk_.data();
    return static_cast<intptr_t>(chunk_.size());
}

// Size is bounded by kMaxStateBytes before anything is read. The component takes the state through
// the preset-state interface, with the preset flag, when it has one, else through setState; the
// controller then gets the same bytes.
intptr_t RUXVst2Wrapper::setChunk(const void* data, intptr_t size, bool isPreset) {
    if (data == nullptr || size <= 0 || static_cast<size_t>(size) > kMaxStateBytes || component_ == nullptr) return 0;
    // Only a complete state of this plug-in is taken: the stream must read
    // whole, and hold one value per DSP parameter.
    if (rux_ != nullptr) {
        // The persisted-parameter count for the router is passed to the parser, and the parsed
        // value count must match the public parameter count, or the chunk is refused before the
        // component sees it.
        const int32 persisted = static_cast<int32>(persistedIds(rux_->getRouter()).size());
        rux::vst3::VstStateData parsed;
        if (!rux::vst3::VstStateStream::parse(static_cast<const uint8_t*>(data), static_cast<size_t>(size),
                                              rux::vst3::VstStateStream::kProcessorWrappedOffset, persisted, parsed) ||
            parsed.values.size() != static_cast<size_t>(rux_->getPublicParameterCount())) {
            return 0;
        }
    }
    // Each reader gets its own stream over the same bytes, because a read moves the stream's
    // position; the controller's copy starts again at byte 0.
    auto* stream = new MemoryStream(data, size);
    tresult result = kResultFalse;
    if (auto* preset = askCounted<IRuxVstPresetState>(component_)) {
        result = preset->setState(stream, isPreset ? 1 : 0);
        preset->release();
    } else {
        result = component_->setState(stream);
    }
    stream->release();
    if (result != kResultOk) return 0;
    if (controller_ != nullptr) {
        auto* again = new MemoryStream(data, size);
        // The controller's answer is not checked: once the component has taken the state the chunk
        // counts as accepted.
        controller_->setState(again);
        again->release();
    }
    if (open_) callHost(audioMasterUpdateDisplay);
    return 1;
}

// --- Host capabilities and vendor calls ------------------------------------------------------------------

intptr_t RUXVst2Wrapper::canDo(const char* text) {
    // Answers follow the VST 2 convention of 1 for yes, -1 for no and 0 for unknown.
    if (text == nullptr) return 0;
    const bool eventInput = midiInputChannels_ > 0;
    if (strcasecmp(text, "hasYolExtensions") == 0) return RuxVstProcess::kExtensionAnswer + 1;
    if (strcasecmp(text, "sendSysexToThrumpadPro") == 0 || strcasecmp(text, "sendVstMidiEvent") == 0)
        return hasEventOutput_ ? 1 : -1;
    if (strcasecmp(text, "sendVstEvents") == 0) return -1;
    if (strcasecmp(text, "receiveVstEvents") == 0 || strcasecmp(text, "receiveVstMidiEvent") == 0)
        return eventInput ? 1 : -1;
    if (strcasecmp(text, "receiveVstTimeInfo") == 0) return 1;
    if (strcasecmp(text, "offline") == 0) {
        if (active_) return 0;
        if (offline_) return 1;
        // The offline probe tries an offline setup and then puts back a realtime one at the
        // current block size and rate; it is not run while active, so processing is not disturbed,
        // and resume later makes its own setup.
        ProcessSetup setup{kOffline, kSample32, blockSize_, sampleRate_};
        const tresult tried = processor_->setupProcessing(setup);
        ProcessSetup restore{kRealtime, kSample32, blockSize_, sampleRate_};
        processor_->setupProcessing(restore);
        return tried == kResultOk ? 1 : -1;
    }
    // Yes only when event input bus 0, channel 0, belongs to a unit with a non-negative id.
    if (strcasecmp(text, "midiProgramNames") == 0) {
        UnitID unit = -1;
        return unitInfo_ != nullptr && unitInfo_->getUnitByBus(kEvent, kInput, 0, 0, unit) == kResultOk && unit >= 0
                   ? 1
                   : -1;
    }
    if (strcasecmp(text, "bypass") == 0) return bypassId_ != kNoParamId ? 1 : -1;
    return 0;
}

// A program-name request (first branch) writes a pointer to programNameBuffer_ into ptr; other
// codes of that family and a few others go to the processor; class-id and wheel requests are
// answered here.
intptr_t RUXVst2Wrapper::vendorSpecificCall(int32 code, intptr_t index, void* ptr, float opt) {
    if ((code == kCode("Yol!") || code == kCode("YOL!")) && index == kCode("gNAM")) {
        if (ptr == nullptr) return 0;
        // opt -1 asks for the current program; otherwise opt is the index, e.g. 2.0 gives program
        // 2.
        const int32 program = opt == -1.0f ? currentProgram_ : static_cast<int32>(opt);
        std::memset(programNameBuffer_, 0, sizeof programNameBuffer_);
        if (auto* names = askPlain<IVstGetProgramName>(controller_)) {
            int32 size = kProgramNameBytes;
            names->getProgramName(program, programNameBuffer_, &size, true, true);
            // The last byte is forced to 0 whatever the extension wrote, so the name always ends
            // inside the buffer.
            programNameBuffer_[kProgramNameBytes - 1] = 0;
        } else {
            copyToHost(programNameBuffer_, sizeof programNameBuffer_, programName(program));
        }
        *static_cast<char**>(ptr) = programNameBuffer_;
        return RuxVstProcess::kExtensionAnswer;
    }
    if (code == kCode("Yol!") || code == kCode("YOL!") || code == kCode("Qor!") || code == kCode("QOR!") ||
        code == kCode("ruxR")) {
        return process_ != nullptr ? process_->vendorSpecific(code, index, 0, ptr, opt) : 0;
    }
    if (code == kCode("stCA") || code == kCode("stCa")) {
        if (index == kCode("FUID")) {
            if (ptr == nullptr || !processorClassId_.isValid()) return 0;
            // ptr must have room for the 16 bytes of the class id.
            std::memcpy(ptr, processorClassId_.data(), 16);
            return 1;
        }
        if (index == kCode("Whee")) {
            if (view_ != nullptr) view_->onWheel(opt);
            return 1;
        }
    }
    return 0;
}

// --- Processing -----------------------------------------------------------------------------------------

void RUXVst2Wrapper::resume() {
    // offline_ is decided from the host's process level at every resume. The setup is applied
    // before activation and processing; scratch buffers get the block size (at least 1 sample),
    // and queued events and points are dropped so nothing from before the suspend is delivered.
    if (active_ || processor_ == nullptr) return;
    offline_ = callHost(audioMasterGetCurrentProcessLevel) == 4;
    ProcessSetup setup{offline_ ? kOffline : kRealtime, kSample32, blockSize_, sampleRate_};
    processor_->setupProcessing(setup);
    component_->setActive(true);
    processor_->setProcessing(true);
    for (auto& s : scratch_) s.assign(static_cast<size_t>(std::max(blockSize_, 1)), 0.0f);
    events_.clear();
    changes_.clear();
    active_ = true;
}

// active_ is cleared first, so a process call that arrives later outputs silence instead of
// calling the processor.
void RUXVst2Wrapper::suspend() {
    if (!active_) return;
    active_ = false;
    processor_->setProcessing(false);
    component_->setActive(false);
}

// Data bytes are masked to 7 bits, the channel is the low nibble of the status and a negative
// delta becomes offset 0. Example: 0x93 0x3C 0x00 is a note-on with velocity 0 and becomes a
// note-off for channel 3, pitch 60, velocity 0.
void RUXVst2Wrapper::addMidi(const VstMidiEvent& midi) {
    const auto status = static_cast<uint8>(midi.midiData[0]);
    const auto d1 = static_cast<uint8>(midi.midiData[1] & 0x7F);
    const auto d2 = static_cast<uint8>(midi.midiData[2] & 0x7F);
    const int16 channel = static_cast<int16>(status & 0x0F);
    const int32 offset = std::max(midi.deltaFrames, 0);
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = offset;
    e.flags = Event::kIsLive;
    switch (status & 0xF0) {
    case 0x90:
        if (d2 > 0) {
            e.type = Event::kNoteOnEvent;
            // Tuning 0, velocity d2 / 127, length and note id -1.
            e.noteOn = NoteOnEvent{channel, static_cast<int16>(d1), 0.0f, d2 / 127.0f, -1, -1};
            events_.addEvent(e);
            break;
        }
        [[fallthrough]];
    case 0x80:
        e.type = Event::kNoteOffEvent;
        e.noteOff = NoteOffEvent{channel, static_cast<int16>(d1), (status & 0xF0) == 0x80 ? d2 / 127.0f : 0.0f, -1, 0.0f};
        events_.addEvent(e);
        break;
    case 0xA0:
        e.type = Event::kPolyPressureEvent;
        e.polyPressure = PolyPressureEvent{channel, static_cast<int16>(d1), d2 / 127.0f, -1};
        events_.addEvent(e);
        break;
    // Example: d2 64 gives (64 + 0.5) / 127 ≈ 0.5079; d2 127 gives 127.5 / 127, which the min
    // clamps to 1.0.
    case 0xB0:
        // Through the controller's MIDI mapping; the half step keeps the
        // value exact when the processor turns it back into 7 bits.
        if (midiMap_[channel][d1] != kNoParamId)
            changes_.addPoint(midiMap_[channel][d1], offset, std::min((d2 + 0.5) / 127.0, 1.0));
        break;
    case 0xD0:
        if (midiMap_[channel][128] != kNoParamId)
            changes_.addPoint(midiMap_[channel][128], offset, std::min((d1 + 0.5) / 127.0, 1.0));
        break;
    // Example: d1 0x00 and d2 0x40 give 8192 and (8192 + 0.5) / 16383 ≈ 0.50006; the top value
    // 16383 is clamped to 1.0.
    case 0xE0:
        if (midiMap_[channel][129] != kNoParamId)
            changes_.addPoint(midiMap_[channel][129], offset, std::min(((d2 << 7 | d1) + 0.5) / 16383.0, 1.0));
        break;
    case 0xC0:
        // Program changes have no mapped parameter: they go as a MIDI
        // controller event, which the processor hands to the MIDI
        // assignments as the program change it is.
        e.type = Event::kLegacyMIDICCOutEvent;
        e.midiCCOut = LegacyMIDICCOutEvent{static_cast<uint8>(kCtrlProgramChange), static_cast<int8>(channel),
                                           static_cast<int8>(d1), 0};
        events_.addEvent(e);
        break;
    // System messages and other status bytes are dropped.
    default:
        break;
    }
}

// Events and points only queue up here; the next processReplacing passes them to the processor and
// empties both queues. Null slots and event types other than MIDI and SysEx are skipped, and the
// answer is 1 whenever a processor exists.
intptr_t RUXVst2Wrapper::processEvents(const VstEvents* events) {
    if (events == nullptr || processor_ == nullptr) return 0;
    for (int32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = eventSlots(events)[i];
        if (event == nullptr) continue;
        if (event->type == kVstMidiType) {
            addMidi(*reinterpret_cast<const VstMidiEvent*>(event));
        } else if (event->type == kVstSysExType) {
            const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(event);
            // A negative delta becomes offset 0, as for short MIDI messages.
            events_.addSysex(std::max(sysex->deltaFrames, 0), reinterpret_cast<const uint8*>(sysex->sysexDump),
                             sysex->dumpBytes);
        }
    }
    return 1;
}

// The request asks for musical position, tempo, bars, time signature and cycle; a zero answer
// leaves hasProcessContext_ false, so the process call gets no context.
void RUXVst2Wrapper::fillProcessContext() {
    hasProcessContext_ = false;
    const intptr_t answer = callHost(audioMasterGetTime, 0,
                                     kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid | kVstCyclePosValid);
    if (answer == 0) return;
    // The answer is the address of the host's time info; it is read at once and copied field by
    // field, and each state bit is set only when the host marks that field valid.
    const auto* time = reinterpret_cast<const VstTimeInfo*>(answer);
    ProcessContext& c = processContext_;
    c = ProcessContext{};
    if (time->flags & kVstTransportPlaying) c.state |= ProcessContext::kPlaying;
    if (time->flags & kVstTransportCycleActive) c.state |= ProcessContext::kCycleActive;
    if (time->flags & kVstTransportRecording) c.state |= ProcessContext::kRecording;
    c.sampleRate = time->sampleRate;
    // A non-finite sample position leaves projectTimeSamples at 0.
    if (std::isfinite(time->samplePos)) c.projectTimeSamples = static_cast<TSamples>(time->samplePos);
    if (time->flags & kVstPpqPosValid) {
        c.projectTimeMusic = time->ppqPos;
        c.state |= ProcessContext::kProjectTimeMusicValid;
    }
    if (time->flags & kVstTempoValid) {
        c.tempo = time->tempo;
        c.state |= ProcessContext::kTempoValid;
    }
    if (time->flags & kVstBarsValid) {
        c.barPositionMusic = time->barStartPos;
        c.state |= ProcessContext::kBarPositionValid;
    }
    if (time->flags & kVstCyclePosValid) {
        c.cycleStartMusic = time->cycleStartPos;
        c.cycleEndMusic = time->cycleEndPos;
        c.state |= ProcessContext::kCycleValid;
    }
    if (time->flags & kVstTimeSigValid) {
        c.timeSigNumerator = time->timeSigNumerator;
        c.timeSigDenominator = time->timeSigDenominator;
        c.state |= ProcessContext::kTimeSigValid;
    }
    c.samplesToNextClock = time->samplesToNextClock;
    hasProcessContext_ = true;
}

// When closed or inactive the counted output channels are zeroed and queued input is thrown away,
// so it cannot replay after a later resume. When active, each bus points into the host's flat
// channel arrays, e.g. buses of 2 and 2 give bus 1 the pointers from channel 2 on.
void RUXVst2Wrapper::processReplacing(float** inputs, float** outputs, int32 frames) {
    if (frames <= 0) return;
    if (!open_ || !active_ || processor_ == nullptr) {
        if (outputs != nullptr) {
            for (int32 c = 0; c < outputChannels_; ++c)
                if (outputs[c] != nullptr) std::fill(outputs[c], outputs[c] + frames, 0.0f);
        }
        events_.clear();
        changes_.clear();
        return;
    }
    fillProcessContext();
    // Bus descriptions live on the stack, at most kMaxBuses each, so the call allocates nothing.
    AudioBusBuffers ins[kMaxBuses] = {};
    AudioBusBuffers outs[kMaxBuses] = {};
    ProcessData data{};
    data.processMode = offline_ ? kOffline : kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    // With null inputs, data keeps zero input buses and a null input pointer from its
    // value-initialization.
    if (inputs != nullptr) {
        int32 channel = 0;
        for (int32 b = 0; b < inputBusCount_; ++b) {
            ins[b].numChannels = inputBuses_[b];
            ins[b].channelBuffers32 = inputs + channel;
            channel += inputBuses_[b];
        }
        data.numInputs = inputBusCount_;
        data.inputs = ins;
    }
    if (outputs != nullptr) {
        int32 channel = 0;
        for (int32 b = 0; b < outputBusCount_; ++b) {
            outs[b].numChannels = outputBuses_[b];
            outs[b].channelBuffers32 = outputs + channel;
            channel += outputBuses_[b];
        }
        data.numOutputs = outputBusCount_;
        data.outputs = outs;
    }
    data.inputParameterChanges = &changes_;
    data.inputEvents = &events_;
    // Null when the host gave no time info for this block.
    data.processContext = hasProcessContext_ ? &processContext_ : nullptr;
    processor_->process(data);
    events_.clear();
    changes_.clear();
}

// Returns without touching the host buffers before the first resume (no scratch) or with more than
// 2 outputs, the number of scratch buffers. Frames are cut into scratch-sized pieces, e.g. scratch
// 512 and 1200 frames give 512, 512 and 176.
void RUXVst2Wrapper::processAccumulating(float** inputs, float** outputs, int32 frames) {
    if (frames <= 0 || outputs == nullptr || scratch_[0].empty() || outputChannels_ > 2) return;
    const int32 piece = static_cast<int32>(scratch_[0].size());
    for (int32 done = 0; done < frames; done += piece) {
        const int32 n = std::min(piece, frames - done);
        float* ins[16] = {};
        for (int32 c = 0; c < std::min(inputChannels_, 16) && inputs != nullptr; ++c)
            ins[c] = inputs[c] != nullptr ? inputs[c] + done : nullptr;
        float* outs[2] = {scratch_[0].data(), scratch_[1].data()};
        // Each piece is a full processReplacing call, which empties the queued events and points
        // afterwards, so MIDI queued for the host block goes with the first piece.
        processReplacing(inputs != nullptr ? ins : nullptr, outs, n);
        for (int32 c = 0; c < outputChannels_; ++c) {
            if (outputs[c] == nullptr) continue;
            for (int32 i = 0; i < n; ++i) outputs[c][done + i] += outs[c][i];
        }
    }
}

// --- Editor --------------------------------------------------------------------------------------------------

namespace {

// The frame VST 2 hosts lack: a resize request of the view becomes the host's
// size-window call.
class Vst2EditorFrame : public FObject, public IPlugFrame {
public:
    // Holds a plain pointer to the wrapper; closeEditor releases the frame, and close runs
    // closeEditor before the wrapper is released.
    explicit Vst2EditorFrame(RUXVst2Wrapper* wrapper) : wrapper_(wrapper) {}
    tresult queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) return kInvalidArgument;
        if (queryAs<IPlugFrame>(this, iid, obj)) return kResultOk;
        if (iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<FUnknown*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    RUX_VST_REFCOUNT
    tresult resizeView(IPlugView* view, ViewRect* newSize) override {
        // The view is resized whatever the host answers; only the result tells whether the host
        // sized its window.
        if (newSize == nullptr) return kInvalidArgument;
        const intptr_t answer =
            wrapper_->callHost(audioMasterSizeWindow, newSize->getWidth(), newSize->getHeight());
        if (view != nullptr) view->onSize(newSize);
        return answer != 0 ? kResultTrue : kResultFalse;
    }

private:
    RUXVst2Wrapper* wrapper_;
};

} // namespace

// The controller's extension answer comes first; without it a probe view is created and released
// at once.
bool RUXVst2Wrapper::hasEditor() {
    if (auto* has = askPlain<IRuxVstHasEditor>(controller_)) return has->hasEditor();
    // Only a controller that makes a view has an editor.
    IPlugView* view = controller_->createView("editor");
    if (view == nullptr) return false;
    view->release();
    return true;
}

// The view is created once and kept until closeEditor, so effEditGetRect can create it before
// effEditOpen uses the same one.
bool RUXVst2Wrapper::makeView() {
    if (view_ == nullptr) view_ = controller_->createView("editor");
    return view_ != nullptr;
}

// removed is called only for an attached view, and the frame is detached from the view before
// either is released.
void RUXVst2Wrapper::closeEditor() {
    if (view_ != nullptr) {
        if (editorOpen_) view_->removed();
        view_->setFrame(nullptr);
        view_->release();
        view_ = nullptr;
    }
    editorOpen_ = false;
    if (editorFrame_ != nullptr) editorFrame_->release();
    editorFrame_ = nullptr;
}

intptr_t RUXVst2Wrapper::editorCall(int32 opcode, intptr_t, void* ptr) {
    // Without an editor every editor opcode answers 0.
    if (!editorAvailable_) return 0;
    switch (opcode) {
    case effEditGetRect: {
        // Hosts ask for the size before they open the editor.
        if (ptr == nullptr || !makeView()) return 0;
        ViewRect rect{};
        view_->getSize(&rect);
        // Edges are clamped into the record's 16-bit range, e.g. a right edge of 40000 becomes
        // 32767; editorRect_ is a member, so the pointer handed out stays valid.
        auto edge = [](int32 v) { return static_cast<int16>(std::clamp(v, -32768, 32767)); };
        editorRect_ = ERect{edge(rect.top), edge(rect.left), edge(rect.bottom), edge(rect.right)};
        *static_cast<ERect**>(ptr) = &editorRect_;
        return 1;
    }
    case effEditOpen:
        // ptr carries the host's X11 window id.
        if (ptr == nullptr || !makeView()) return 0;
        if (editorOpen_) {
            // Opened again without a close: move to the new window.
            view_->removed();
            editorOpen_ = false;
        }
        // One frame is made per editor session and kept across reopens until closeEditor.
        if (editorFrame_ == nullptr) editorFrame_ = new Vst2EditorFrame(this);
        view_->setFrame(editorFrame_);
        // A failed attach drops view and frame together, so the next open creates a new view.
        if (view_->attached(ptr, "X11EmbedWindowID") != kResultOk) {
            closeEditor();
            return 0;
        }
        editorOpen_ = true;
        return 1;
    case effEditClose:
        // Closing an editor that is not open answers 0 and leaves the view made by effEditGetRect
        // in place.
        if (!editorOpen_) return 0;
        closeEditor();
        return 1;
    case effEditIdle:
        // VST 2 hosts give no run loop: the toolkit's events are served
        // here, on the main thread only.
        if (editorOpen_ && onMainThread()) RuxVstView::processEvents();
        return 0;
    default:
        return 0;
    }
}

// --- Dispatcher ------------------------------------------------------------------------------------------------

intptr_t RUXVst2Wrapper::dispatch(int32 opcode, int32 index, intptr_t value, void* ptr, float opt) {
    // handedOut_ makes close retire the record instead of deleting it; after release the wrapper
    // may be gone, so nothing of it is touched again.
    if (opcode == effClose) {
        // The wrapper ends here; the record stays for late calls.
        handedOut_ = true;
        close();
        release();
        return 0;
    }
    // Opens only once, and only when init produced a processor; the host is asked for idle calls
    // then.
    if (opcode == effOpen) {
        handedOut_ = true;
        if (!open_ && processor_ != nullptr) {
            open_ = true;
            callHost(audioMasterNeedIdle);
        }
        return 0;
    }
    // Before effOpen every other opcode answers 0.
    if (!open_) return 0;
    // The processor's 40 ms housekeeping runs from the host's main-thread
    // calls (hosts offer VST 2 effects no timer of their own). The host's
    // idle call is its timer: each one runs this instance's housekeeping
    // once, whatever the wall clock says, so a host that renders faster or
    // slower than real time and idles by audio time hears program changes at
    // the same place every run.
    // A call that goes on to change values (a program, a chunk) tells the
    // host nothing inside (RuxVstProcess::runDueHousekeeping).
    if (opcode == effIdle && onMainThread() && process_ != nullptr) process_->onTimer();
    // Runs before every main-thread opcode other than effProcessEvents, with true for effSetChunk
    // and effSetProgram.
    if (opcode != effProcessEvents && onMainThread())
        RuxVstProcess::runDueHousekeeping(opcode == effSetChunk || opcode == effSetProgram);

    switch (opcode) {
    case effSetProgram:
        setProgram(static_cast<int32>(value));
        return 0;
    case effGetProgram:
        // The last program recorded by setProgram.
        return currentProgram_;
    // Needs this library's controller and its program list; the host's text is cut at
    // kVstMaxProgNameLen bytes before conversion to UTF-16.
    case effSetProgramName:
        if (ptr != nullptr && rux_ != nullptr) {
            if (ProgramList* list = rux_->getProgramList(programListId_)) {
                const char* text = static_cast<const char*>(ptr);
                list->setProgramName(currentProgram_, utf8ToUtf16(std::string(text, strnlen(text, kVstMaxProgNameLen))).c_str());
            }
        }
        return 0;
    case effGetProgramName:
        return copyToHost(ptr, kVstMaxProgNameLen, programName(currentProgram_)) ? 1 : 0;
    case effGetProgramNameIndexed:
        // The index must lie inside numPrograms, so with 0 programs every index fails.
        if (ptr == nullptr || index < 0 || index >= effect_->numPrograms) return 0;
        return copyToHost(ptr, kVstMaxProgNameLen, programName(index)) ? 1 : 0;
    // The info is found by id; an id the controller no longer lists leaves it empty, giving empty
    // text.
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName: {
        ParamID id = 0;
        if (ptr == nullptr || !paramId(index, id)) return 0;
        ParameterInfo info{};
        for (int32 i = 0; i < controller_->getParameterCount(); ++i) {
            if (controller_->getParameterInfo(i, info) == kResultOk && info.id == id) break;
            info = ParameterInfo{};
        }
        if (opcode == effGetParamName) {
            copyToHost(ptr, kParamTextBytes, utf16ToUtf8(info.title));
            return 1;
        }
        // Display and label share the format's 8-byte fields: the label
        // carries a unit that is the same at every value, the display the
        // value (with its unit when that changes with the value).
        const std::string units = utf16ToUtf8(info.units);
        std::string text = units;
        if (opcode == effGetParamDisplay) {
            String128 string = {};
            text.clear();
            // The display uses the current value through getParameter; a trailing unit is stripped
            // because the label carries it, e.g. units "dB" and "-6.0dB" give display "-6.0" and
            // label "dB".
            if (controller_->getParamStringByValue(id, getParameter(index), string) == kResultOk) text = utf16ToUtf8(string);
            if (!units.empty() && text.size() > units.size() && text.compare(text.size() - units.size(), units.size(), units) == 0)
                text.erase(text.size() - units.size());
        }
        copyToHost(ptr, kVstMaxParamStrLen, fitVst2ParameterText(text, kVstMaxParamStrLen));
        return 1;
    }
    // Taken from the flags of the kept parameters, in VST 2 index order.
    case effCanBeAutomated:
        return index >= 0 && static_cast<size_t>(index) < paramFlags_.size() &&
                       (paramFlags_[static_cast<size_t>(index)] & ParameterInfo::kCanAutomate)
                   ? 1
                   : 0;
    // The controller parses the text and the value then goes through setParameter, so the thread
    // decides between controller and router as for host automation.
    case effString2Parameter: {
        ParamID id = 0;
        if (ptr == nullptr || !paramId(index, id)) return 0;
        std::u16string text = utf8ToUtf16(static_cast<const char*>(ptr));
        ParamValue v = 0.0;
        if (controller_->getParamValueByString(id, text.data(), v) != kResultOk) return 0;
        setParameter(index, unitValue(v));
        return 1;
    }
    // A non-finite or non-positive rate and a non-positive block size are ignored; sizes are
    // capped at 1 << 20 frames. While active a suspend and resume apply the new setup and resize
    // the scratch buffers.
    case effSetSampleRate:
    case effSetBlockSize:
    case effSetBlockSizeAndSampleRate: {
        if ((opcode == effSetSampleRate || opcode == effSetBlockSizeAndSampleRate) && std::isfinite(opt) && opt > 0.0f)
            sampleRate_ = opt;
        if ((opcode == effSetBlockSize || opcode == effSetBlockSizeAndSampleRate) && value > 0)
            blockSize_ = static_cast<int32>(std::min<intptr_t>(value, 1 << 20));
        if (active_) {
            suspend();
            resume();
        }
        return 0;
    }
    case effMainsChanged:
        if (value != 0) resume();
        else suspend();
        return 0;
    case effEditGetRect:
    case effEditOpen:
    case effEditClose:
    case effEditIdle:
        return editorCall(opcode, value, ptr);
    // Idle work has already run above, before the switch.
    case effIdle:
        return 0;
    // A non-zero index is the host's preset flag.
    case effGetChunk:
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        return setChunk(ptr, value, index != 0);
    case effProcessEvents:
        return processEvents(static_cast<const VstEvents*>(ptr));
    case effGetInputProperties:
    case effGetOutputProperties:
        return pinProperties(opcode == effGetInputProperties, index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return synth_ ? kPlugCategSynth : kPlugCategEffect;
    // Nothing is changed: the host's arrangement is accepted only when its channel counts match
    // the plug-in's, e.g. 2 outputs against a 6-channel request give 0.
    case effSetSpeakerArrangement: {
        const auto* in = reinterpret_cast<const VstSpeakerArrangement*>(value);
        const auto* out = static_cast<const VstSpeakerArrangement*>(ptr);
        if (out == nullptr || out->numChannels != outputChannels_) return 0;
        if (in != nullptr && in->numChannels != inputChannels_) return 0;
        return 1;
    }
    // Hands out pointers to the arrangements built in init; they live as long as the wrapper.
    case effGetSpeakerArrangement: {
        auto** in = reinterpret_cast<VstSpeakerArrangement**>(value);
        auto** out = static_cast<VstSpeakerArrangement**>(ptr);
        if (in == nullptr || out == nullptr) return 0;
        *in = &inputArrangement_;
        *out = &outputArrangement_;
        return 1;
    }
    // The bypass goes to the controller as 0 or 1; without a bypass parameter the host is told no.
    case effSetBypass:
        if (bypassId_ == kNoParamId) return 0;
        controller_->setParamNormalized(bypassId_, value != 0 ? 1.0 : 0.0);
        return 1;
    case effGetEffectName:
        return copyToHost(ptr, kVstMaxEffectNameLen, name_) ? 1 : 0;
    case effGetVendorString:
        return copyToHost(ptr, kVstMaxVendorStrLen, vendor_) ? 1 : 0;
    case effGetProductString:
        return copyToHost(ptr, kVstMaxProductStrLen, name_) ? 1 : 0;
    case effGetVendorVersion:
        return vendorVersion_;
    case effVendorSpecific:
        return vendorSpecificCall(index, value, ptr, opt);
    case effCanDo:
        return canDo(static_cast<const char*>(ptr));
    // The processor's tail length in samples.
    case effGetTailSize:
        return static_cast<intptr_t>(processor_->getTailSamples());
    case effGetParameterProperties:
        return getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effGetVstVersion:
        return kVstVersion;
    // Only 32-bit processing is accepted.
    case effSetProcessPrecision:
        return value == kVstProcessPrecision32 ? 1 : 0;
    case effGetNumMidiInputChannels:
        return midiInputChannels_;
    // 16 channels whenever any event output bus exists, 0 otherwise.
    case effGetNumMidiOutputChannels:
        return hasEventOutput_ ? 16 : 0;
    // The total the host announces is echoed back.
    case effSetTotalSampleToProcess:
        return value;
    default:
        return 0;
    }
}

// Maps a flat channel index to a bus and a channel in it; the last bus takes every remaining
// index.
bool RUXVst2Wrapper::pinProperties(bool input, int32 index, VstPinProperties* properties) {
    const int32 channels = input ? inputChannels_ : outputChannels_;
    if (properties == nullptr || index < 0 || index >= channels) return false;
    const int32 busCount = input ? inputBusCount_ : outputBusCount_;
    const int32* buses = input ? inputBuses_ : outputBuses_;
    // Example: buses {2, 2} and index 3 give bus 1, channel 1, labeled with the bus name and " R";
    // a mono or wider bus numbers its channels from 1.
    int32 bus = 0, first = 0;
    while (bus < busCount - 1 && index >= first + buses[bus]) first += buses[bus++];
    BusInfo info{};
    // If the bus info fails it stays zeroed and the bus name is empty.
    component_->getBusInfo(kAudio, input ? kInput : kOutput, bus, info);
    const int32 channel = index - first;
    const bool stereo = buses[bus] == 2;
    std::memset(properties, 0, sizeof *properties);
    const std::string busName = utf16ToUtf8(info.name);
    const std::string side = stereo ? (channel == 0 ? " L" : " R") : " " + std::to_string(channel + 1);
    copyToHost(properties->label, sizeof properties->label, busName + side);
    copyToHost(properties->shortLabel, sizeof properties->shortLabel, busName.substr(0, 5) + side);
    // The stereo flag goes only on the left channel of a two-channel bus.
    properties->flags = kVstPinIsActive | (stereo && channel == 0 ? kVstPinIsStereo : 0);
    properties->arrangementType = stereo ? kSpeakerArrStereo : (buses[bus] == 1 ? kSpeakerArrMono : kSpeakerArrUserDefined);
    return true;
}

} // namespace Steinberg::Vst
