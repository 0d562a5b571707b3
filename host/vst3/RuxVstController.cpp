#include "host/vst3/RuxVstController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/zpParameterType.h"
#include "host/vst3/RuxVstProcess.h"
#include "host/vst3/RuxVstFactory.h"
#include "host/vst3/RuxVstView.h"
#include "host/vst3/VstContext.h"
#include "host/vst3/VstPairing.h"
#include "host/vst3/VstStateIO.h"
#include "sdk/vst3/VstStrings.h"

namespace Steinberg::Vst {

namespace {

std::string cut(const char* text, size_t bytes) {
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, bytes));
}

// True when the type's unit text is the same all along 0..1. Units change
// monotonically with the value (prefixes, ms/s), so a fine sweep finds every
// change.
bool sweepUnitIsFixed(const zpParameterType& type) {
    char first[zpParameterType::kTextBufferSize] = {};
    type.getUnitText(first, sizeof first, 0.0f);
    for (int i = 1; i <= 200; ++i) {
        char unit[zpParameterType::kTextBufferSize] = {};
        type.getUnitText(unit, sizeof unit, static_cast<float>(i) / 200.0f);
        if (std::strcmp(unit, first) != 0) return false;
    }
    return true;
}

// sweepUnitIsFixed, found once per process for each value type (the types are
// static objects of the library, shared by every instance).
bool unitIsFixed(const zpParameterType& type) {
    static std::mutex mutex;
    static std::unordered_map<const zpParameterType*, bool> known;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = known.find(&type);
        if (it != known.end()) return it->second;
    }
    const bool fixed = sweepUnitIsFixed(type);
    std::lock_guard<std::mutex> lock(mutex);
    known.emplace(&type, fixed);
    return fixed;
}

} // namespace

// --- Parameters -----------------------------------------------------------------

ParameterInfo RuxVstParameter::makeInfo(int32 index, ruxPlugin::IDSPInterface* router, bool sibling, float* scale) {
    ParameterInfo info{};
    info.id = static_cast<ParamID>(index);
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kCanAutomate;
    float flagValue = 1.0f;
    const ::ParameterInfo* dsp =
        router != nullptr && index < router->getNumParameters(false) ? router->getParameterInfo(index) : nullptr;
    if (dsp != nullptr) {
        const std::string title = cut(dsp->displayName, 64);
        const std::string shortTitle = cut(dsp->shortName != nullptr ? dsp->shortName : dsp->displayName, 7);
        copyUtf8ToString16(info.title, 128, title);
        copyUtf8ToString16(info.shortTitle, 128, shortTitle);
        if (dsp->type != nullptr) {
            info.stepCount = std::max(dsp->type->getNumSteps(), 0);
            info.defaultNormalizedValue = std::clamp(static_cast<double>(dsp->defaultValue), 0.0, 1.0);
            if (unitIsFixed(*dsp->type)) {
                char unit[zpParameterType::kTextBufferSize] = {};
                dsp->type->getUnitText(unit, sizeof unit, 0.0f);
                copyUtf8ToString16(info.units, 128, unit);
            }
            flagValue = 1.0f;
        } else {
            copyUtf8ToString16(info.units, 128, "dB");
        }
        info.flags = (dsp->flags & ParameterFlags::NotAutomatable) ? 0 : ParameterInfo::kCanAutomate;
    }
    float s = 1.0f;
    if (sibling) {
        s = flagValue;
        if (index == 284 || index == 317 || index == 603 || index == 636) {
            s = 6.0f / 11.0f;
            info.stepCount = 5;
        }
    }
    if (scale != nullptr) *scale = s;
    return info;
}

RuxVstParameter::RuxVstParameter(int32 index, ruxPlugin::IDSPInterface* router, bool sibling) {
    info_ = makeInfo(index, router, sibling, &scale_);
    const float value = router != nullptr ? router->getParameter(index) : 0.0f;
    valueNormalized_ = std::isfinite(value) ? std::clamp(static_cast<double>(value), 0.0, 1.0) : 0.0;
}

void RuxVstParameter::toString(ParamValue valueNormalized, String128 string) const {
    char text[64];
    if (valueNormalized > 0.0001) std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(valueNormalized));
    else std::snprintf(text, sizeof text, "-oo");
    copyUtf8ToString16(string, 128, text);
}

bool RuxVstParameter::fromString(const TChar* string, ParamValue& valueNormalized) const {
    const std::string text = utf16ToUtf8(string);
    char* end = nullptr;
    double x = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(x)) return false;
    if (x > 0.0) x = -x;
    valueNormalized = std::exp(x * 0.115129255);
    return true;
}

// --- Controller --------------------------------------------------------------------

RuxVstController::~RuxVstController() {
    // A host that releases the controller without terminating it.
    pair(nullptr);
    if (counted_) {
        counted_ = false;
        instancePartEnded();
    }
}

FUnknown* RuxVstController::createInstance(void*) {
    return static_cast<IEditController*>(new RuxVstController());
}

FUnknown* createRuxVstControllerInstance(void* context) { return RuxVstController::createInstance(context); }

tresult RuxVstController::queryInterface(const TUID iid, void** obj) {
    if (queryAs<IMidiMapping>(this, iid, obj)) return kResultOk;
    // The wrapper's extensions are plain interfaces: no reference is added.
    auto plain = [&](const TUID id, void* part) {
        if (!iidEqual(iid, id)) return false;
        *obj = part;
        return true;
    };
    if (plain(IVstParameterProperties::iid, static_cast<IVstParameterProperties*>(this)) ||
        plain(IVstProgramChange::iid, static_cast<IVstProgramChange*>(this)) ||
        plain(IVstPostInit::iid, static_cast<IVstPostInit*>(this)) ||
        plain(IVstGetProgramName::iid, static_cast<IVstGetProgramName*>(this)) ||
        plain(IRuxVstHasEditor::iid, static_cast<IRuxVstHasEditor*>(this))) {
        return kResultOk;
    }
    return EditControllerEx1::queryInterface(iid, obj);
}

IPlugView* RuxVstController::createView(FIDString name) {
    assertMainThread();
    ruxPlugin::IRTASGUIInterface* gui = getGui();
    if (gui == nullptr || name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
    return new RuxVstView(this, gui);
}

void RuxVstController::editorAttached(IPlugView* view) {
    auto* rux = dynamic_cast<RuxVstView*>(view);
    if (rux == nullptr) return;
    view_ = rux;
    if (std::find(views_.begin(), views_.end(), rux) == views_.end()) views_.push_back(rux);
}

void RuxVstController::editorRemoved(IPlugView* view) {
    view_ = nullptr;
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

rux::CMappedInterfaceCompound* RuxVstController::plugin() const {
    return processor_ != nullptr ? processor_->getPlugin() : nullptr;
}

ruxPlugin::IDSPInterface* RuxVstController::getRouter() const {
    return processor_ != nullptr ? processor_->getRouter() : nullptr;
}

ruxPlugin::IRTASGUIInterface* RuxVstController::getGui() const {
    return processor_ != nullptr ? processor_->getGui() : nullptr;
}

uint64_t RuxVstController::getInstanceGeneration() const {
    return processor_ != nullptr ? processor_->getPluginGeneration() : 0;
}

void RuxVstController::pair(RuxVstProcess* processor) {
    assertMainThread();
    if (processor == processor_) return;
    // The new reference first: the controller that loses processor may hold
    // the last one.
    if (processor != nullptr) processor->addRef();
    if (RuxVstProcess* previous = processor_) {
        processor_ = nullptr;
        if (previous->getController() == this) previous->setController(nullptr);
        previous->release();
    }
    if (processor == nullptr) return;
    if (RuxVstController* other = processor->getController(); other != nullptr && other != this) other->unpair();
    processor_ = processor;
    processor->setController(this);
}

RuxVstProcess* RuxVstController::likelyProcessor(FUnknown* context) {
    const std::vector<RuxVstProcess*>& initialized = initializedProcessors();
    for (const bool sameContext : {true, false}) {
        for (auto it = initialized.rbegin(); it != initialized.rend(); ++it) {
            RuxVstProcess* p = *it;
            if (p->getController() == nullptr && (!sameContext || p->getContext() == context)) return p;
        }
    }
    return nullptr;
}

tresult RuxVstController::connect(IConnectionPoint* other) {
    const tresult result = EditControllerEx1::connect(other);
    if (result == kResultOk) sendPairingMessage(*this, kWhoMessageId, 0);
    return result;
}

tresult RuxVstController::notify(IMessage* message) {
    int64_t id = 0;
    if (readProcessorMessage(message, id)) {
        // Host proxies deliver on the main thread; a message from elsewhere
        // cannot touch the pairing.
        if (onHostMainThread()) {
            if (RuxVstProcess* processor = findProcessor(id); processor != nullptr && processor != processor_) {
                pair(processor);
                // The program list is that of the plug-in object now paired.
                rebuildProgramList();
                if (getComponentHandler() != nullptr) restartComponent(kParamTitlesChanged);
            }
        }
        return kResultOk;
    }
    return EditControllerEx1::notify(message);
}

int32 RuxVstController::hostType() const {
    if (hostContext_ == nullptr) return -1;
    void* obj = nullptr;
    if (hostContext_->queryInterface(IVstHostType::iid, &obj) != kResultOk || obj == nullptr) return -1;
    return static_cast<IVstHostType*>(obj)->getHostType();
}

bool RuxVstController::isProgramChangeHost() const {
    const int32 type = hostType();
    return type == 4 || type == 0;
}

tresult RuxVstController::initialize(FUnknown* context) {
    assertMainThread();
    if (hostContext_ != nullptr) return kResultFalse;
    sibling_ = readVstIdsValue("Name").find("Ostrel") != std::string::npos;
    // The parameters are the same in every instance: without a likely
    // processor of its own the controller reads them from the processor
    // initialised last.
    RuxVstProcess* partner = likelyProcessor(context);
    RuxVstProcess* model = partner;
    if (model == nullptr && !initializedProcessors().empty()) model = initializedProcessors().back();
    if (model == nullptr) return kResultFalse;
    if (EditControllerEx1::initialize(context) != kResultOk) return kResultFalse;
    instancePartStarted();
    counted_ = true;
    if (partner != nullptr) pair(partner);

    addUnit(new Unit(u"Root", kRootUnitId, kNoParentUnitId, kProgramListId));
    rebuildProgramList();
    // At start the host learns that no preset is loaded yet, rather than
    // taking its own first program for the one that sounds.
    reportCurrentProgram();

    ruxPlugin::IDSPInterface* router = model->getRouter();
    publicCount_ = router != nullptr ? std::max(router->getNumParameters(false), 0) : 0;
    parameters_.init(publicCount_);
    for (int32 j = 0; j < publicCount_; ++j) parameters_.addParameter(new RuxVstParameter(j, router, sibling_));
    // The hidden parameters follow the public ones; their records are made
    // when asked for (getParameterInfo), only their values are kept.
    hiddenValues_.assign(static_cast<size_t>(kHiddenCount), 0.0);
    for (int32 index = 0; index < kHiddenCount; ++index)
        hiddenIds_[index] = kFirstMidiParamId + static_cast<ParamID>(index);
    hasProgramParameter_ = isVst3Host();
    chosenValue_.store(-1.0f, std::memory_order_relaxed);
    return kResultOk;
}

int32 RuxVstController::hiddenIndex(ParamID id) const {
    if (id < kFirstMidiParamId) return -1;
    const ParamID k = id - kFirstMidiParamId;
    return k < static_cast<ParamID>(hiddenValues_.size()) ? static_cast<int32>(k) : -1;
}

int32 RuxVstController::getParameterCount() {
    return parameters_.getParameterCount() + static_cast<int32>(hiddenValues_.size()) +
           (hasProgramParameter_ ? 1 : 0);
}

ParamValue RuxVstController::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    // A hidden parameter is continuous: its plain value is its normalised one.
    if (hiddenIndex(id) >= 0) return std::clamp(plainValue, 0.0, 1.0);
    if (hasProgramParameter_ && id == kProgramChangeParamId) {
        const int32 steps = programParameterInfo().stepCount;
        return steps > 0 ? std::clamp(plainValue / steps, 0.0, 1.0) : 0.0;
    }
    return EditControllerEx1::plainParamToNormalized(id, plainValue);
}

tresult RuxVstController::terminate() {
    assertMainThread();
    // The host context's reference is released below whichever of the two
    // objects the host terminates first.
    pair(nullptr);
    programList_ = nullptr;
    hiddenValues_.clear();
    hasProgramParameter_ = false;
    const tresult result = EditControllerEx1::terminate();
    if (counted_) {
        counted_ = false;
        instancePartEnded();
    }
    return result;
}

float RuxVstController::getParameterScale(int32 id) const {
    if (id < 0 || id >= publicCount_) return 1.0f;
    const auto* p = dynamic_cast<const RuxVstParameter*>(parameters_.getParameter(static_cast<ParamID>(id)));
    return p != nullptr ? p->getScale() : 1.0f;
}

tresult RuxVstController::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex >= getParameterCount()) return kResultFalse;
    const int32 hiddenEnd = parameters_.getParameterCount() + static_cast<int32>(hiddenValues_.size());
    if (paramIndex == hiddenEnd) {
        info = programParameterInfo();
        return kResultOk;
    }
    if (paramIndex >= parameters_.getParameterCount()) {
        // Hidden parameter k: title k, no unit, continuous, default 0.
        const int32 k = paramIndex - parameters_.getParameterCount();
        info = ParameterInfo{};
        info.id = hiddenIds_[k];
        copyUtf8ToString16(info.title, 128, std::to_string(k));
        info.unitId = kRootUnitId;
        // 0x20 keeps the parameter out of the VST 2 list; hosts hide it too.
        info.flags = 0x20 | ParameterInfo::kIsHidden;
        return kResultOk;
    }
    ruxPlugin::IDSPInterface* router = getRouter();
    if (router == nullptr || router->getParameterInfo(paramIndex) == nullptr) return kResultFalse;
    const Parameter* stored = parameters_.getParameterByIndex(paramIndex);
    ParameterInfo fresh = RuxVstParameter::makeInfo(paramIndex, router, sibling_, nullptr);
    fresh.id = stored->getInfo().id;
    fresh.flags = stored->getInfo().flags;
    fresh.unitId = stored->getInfo().unitId;
    info = fresh;
    return kResultOk;
}

tresult RuxVstController::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
    if (string == nullptr) return kInvalidArgument;
    if (hasProgramParameter_ && id == kProgramChangeParamId) {
        string[0] = 0;
        if (programList_ != nullptr) programList_->getProgramName(programOf(valueNormalized), string);
        return kResultOk;
    }
    if (id >= static_cast<ParamID>(publicCount_)) return kResultFalse;
    string[0] = 0;
    ruxPlugin::IDSPInterface* router = getRouter();
    const ::ParameterInfo* dsp = router != nullptr ? router->getParameterInfo(static_cast<int32>(id)) : nullptr;
    if (dsp == nullptr || dsp->type == nullptr) return kResultOk;
    const float x = std::clamp(static_cast<float>(getParameterScale(static_cast<int32>(id)) * valueNormalized), 0.0f, 1.0f);
    char text[zpParameterType::kTextBufferSize * 2] = {};
    // Every value text carries its unit: hosts show the text alone.
    dsp->type->getValueWithUnitText(text, sizeof text, x);
    std::string value(text);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    copyUtf8ToString16(string, 128, value);
    return kResultOk;
}

tresult RuxVstController::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    if (string == nullptr || id >= static_cast<ParamID>(publicCount_)) return kResultFalse;
    ruxPlugin::IDSPInterface* router = getRouter();
    const ::ParameterInfo* dsp = router != nullptr ? router->getParameterInfo(static_cast<int32>(id)) : nullptr;
    if (dsp == nullptr || dsp->type == nullptr) return kResultFalse;
    // A text that names no value ("garbage", "") is a failure, not the
    // current value.
    double x = 0.0;
    if (!dsp->type->valueOfText(utf16ToUtf8(string).c_str(), &x)) return kResultFalse;
    const float scale = getParameterScale(static_cast<int32>(id));
    valueNormalized = std::clamp(scale > 0.0f ? x / scale : x, 0.0, 1.0);
    return kResultOk;
}

ParamValue RuxVstController::getParamNormalized(ParamID id) {
    RuxVstProcess::runDueHousekeeping();
    if (id < static_cast<ParamID>(publicCount_)) {
        ruxPlugin::IDSPInterface* router = getRouter();
        if (router == nullptr) return 0.0;
        const double value = router->getParameter(static_cast<int32>(id));
        const float scale = getParameterScale(static_cast<int32>(id));
        return scale > 0.0f ? value / scale : value;
    }
    if (const int32 k = hiddenIndex(id); k >= 0) return hiddenValues_[static_cast<size_t>(k)];
    if (hasProgramParameter_ && id == kProgramChangeParamId) {
        auto* change = askPlugin<ruxPlugin::IProgramChangeInterface>(plugin(), ruxPlugin::kProgramChangeInterfaceId);
        const int32 steps = programParameterInfo().stepCount;
        return change != nullptr && steps > 0 ? std::clamp(double(change->getCurrentProgram()) / steps, 0.0, 1.0)
                                              : 0.0;
    }
    const Parameter* p = parameters_.getParameter(id);
    return p != nullptr ? p->getNormalized() : 0.0;
}

tresult RuxVstController::setParamNormalized(ParamID id, ParamValue value) {
    if (hasProgramParameter_ && id == kProgramChangeParamId) {
        // A choice of the host's preset menu. On the host's main thread it
        // loads at once (a host without a run loop may run no housekeeping
        // for a long time); the next process call passes the new values to
        // the host, and the next housekeeping tells it to read them again
        // (not inside this call: Ardour holds its own locks here). From
        // another thread it waits for the next housekeeping on the main
        // thread (loading reads files).
        // Its copy as a point, whenever the host passes it, changes nothing.
        if (std::isnan(value)) return kResultFalse;
        const double chosen = std::clamp(value, 0.0, 1.0);
        if (processor_ != nullptr) processor_->awaitChoice(programOf(chosen));
        chosenValue_.store(static_cast<float>(chosen), std::memory_order_release);
        if (onHostMainThread() && loadChosenProgram()) valuesToAnnounce_ = true;
        return kResultOk;
    }
    // The host's value is the last word on its parameter: nothing here tells
    // the host anything (it would read the one this call replaces). A set
    // that repeats the value in force replaces nothing: Ardour hands the
    // values the processor reported back to the controller so, on its main
    // thread, and such a call is where a host without a run loop hears what
    // the plug-in changed by itself.
    const bool changes = !repeatsValueInForce(id, value);
    RuxVstProcess::runDueHousekeeping(changes);
    if (const int32 k = hiddenIndex(id); k >= 0) {
        if (!std::isnan(value)) hiddenValues_[static_cast<size_t>(k)] = std::clamp(value, 0.0, 1.0);
        return kResultOk;
    }
    Parameter* p = parameters_.getParameter(id);
    if (p == nullptr) return kResultFalse;
    if (id < static_cast<ParamID>(publicCount_)) {
        const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
        const float dspValue = static_cast<float>(getParameterScale(static_cast<int32>(id)) * v);
        // The host handing back a value of a program its later choice
        // replaced: not its edit (the housekeeping tells it the value in
        // force).
        if (changes && processor_ != nullptr && processor_->dropsOutdatedValue(static_cast<int32>(id), dspValue))
            return kResultOk;
    }
    p->setNormalized(value);
    // Nor does it reach the DSP or the widgets, as a point that repeats the
    // value in force does not: set again, some values start over what they
    // drive (a reverb preset sets its rows anew, and the widget of one sets
    // the preset once more).
    if (id < static_cast<ParamID>(publicCount_) && changes) {
        const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
        const float dspValue = static_cast<float>(getParameterScale(static_cast<int32>(id)) * v);
        if (ruxPlugin::IDSPInterface* router = getRouter()) router->setParameter(static_cast<int32>(id), dspValue);
        if (processor_ != nullptr) processor_->noteHostValue(static_cast<int32>(id), dspValue);
        // Off the main thread the GUI learns the value from the DSP, whose
        // changes made there reach the widgets with the next housekeeping.
        if (ruxPlugin::IRTASGUIInterface* gui = getGui(); gui != nullptr && onHostMainThread())
            gui->setParameter(static_cast<int32>(id), dspValue);
    }
    return kResultOk;
}

tresult RuxVstController::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                      ParamID& id) {
    if (busIndex != 0 || channel < 0 || channel >= kMidiChannels || midiControllerNumber < 0 ||
        midiControllerNumber >= kMidiControllers) {
        return kResultFalse;
    }
    id = hiddenIds_[channel * kMidiControllers + midiControllerNumber];
    return kResultOk;
}

// --- State ----------------------------------------------------------------------------

tresult RuxVstController::setComponentState(IBStream*) {
    RuxVstProcess::runDueHousekeeping();
    return kResultOk;
}

tresult RuxVstController::getState(IBStream* state) {
    RuxVstProcess::runDueHousekeeping();
    std::string bytes;
    rux::vst3::VstStateStream::write(
        processor_ != nullptr ? processor_->collectInstanceState() : collectState(nullptr, nullptr, nullptr), bytes);
    return writeStream(state, bytes) ? kResultOk : kResultFalse;
}

tresult RuxVstController::setState(IBStream* state) {
    RuxVstProcess::runDueHousekeeping(true);
    std::string bytes;
    if (!readStream(state, bytes)) return kResultFalse;
    ruxPlugin::IDSPInterface* router = getRouter();
    const std::vector<int32_t> ids = persistedIds(router);
    rux::vst3::VstStateData data;
    if (!rux::vst3::VstStateStream::parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                          rux::vst3::VstStateStream::kControllerWrappedOffset,
                                          static_cast<int32_t>(ids.size()), data)) {
        return kResultFalse;
    }
    auto* p = dynamic_cast<ruxPlugin::CPlugin*>(plugin());
    if (p != nullptr) {
        if (!data.chunk.empty()) p->setChunk(fourCC("chna"), data.chunk.data(), static_cast<int32_t>(data.chunk.size()));
        p->setChunk(fourCC("midi"), data.midi.data(), static_cast<int32_t>(data.midi.size()));
        for (size_t k = 0; k < ids.size(); ++k) {
            const std::string& block = data.persisted[k];
            if (!block.empty()) p->setChunk(ids[k], block.data(), static_cast<int32_t>(block.size()));
        }
    }
    if (router != nullptr) {
        const size_t count = std::min(data.values.size(), static_cast<size_t>(publicCount_));
        for (size_t i = 0; i < count; ++i) {
            const float v = data.values[i];
            router->setParameter(static_cast<int32_t>(i), std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f);
        }
    }
    if (p != nullptr) p->setChunk(fourCC("plfi"), nullptr, 0);
    // The host's own state: its values are the host's.
    if (processor_ != nullptr) processor_->noteHostValuesFromDsp();
    return kResultOk;
}

// --- Programs and the wrapper's extensions --------------------------------------------------

void RuxVstController::rebuildProgramList() {
    auto* programs = askPlugin<ruxPlugin::IProgramListInterface>(plugin(), ruxPlugin::kProgramListInterfaceId);
    bool created = false;
    // VST 3 hosts see the presets in the list as program-change hosts of
    // VST 2 do; other VST 2 hosts keep the single program.
    const bool vst3 = isVst3Host();
    if (programs != nullptr && (isProgramChangeHost() || vst3)) {
        if (programList_ == nullptr) {
            programList_ = new ProgramList(u"default", kProgramListId);
            created = true;
        }
        programList_->clearPrograms();
        const int32 type = hostType();
        const uint32_t limit = type == 0 ? 2056 : vst3 ? 255 : 24;
        const int32 count = std::clamp(programs->getProgramCount(), 0, 1 << 16);
        std::string buffer(limit + 1, '\0');
        for (int32 m = 0; m < count; ++m) {
            uint32_t size = limit;
            std::fill(buffer.begin(), buffer.end(), '\0');
            if (programs->getProgramName(m, buffer.data(), &size)) {
                std::u16string name = utf8ToUtf16(cut(buffer.c_str(), limit));
                if (name.size() > 127) name.resize(127);
                programList_->addProgram(name.c_str());
            } else if (vst3) {
                // The list's places are the program numbers the
                // program-change parameter loads: none may be left out.
                programList_->addProgram(utf8ToUtf16(std::to_string(m + 1)).c_str());
            }
        }
    } else if (programList_ == nullptr) {
        programList_ = new RuxVstProgramList();
        programList_->addProgram(u"default");
        created = true;
    }
    if (created && !addProgramList(programList_)) programList_ = nullptr;
    if (processor_ != nullptr) processor_->setProgramSteps(vst3 ? programParameterInfo().stepCount : -1);
    if (isProgramChangeHost() || vst3) notifyProgramListChange(kProgramListId);
}

ParameterInfo RuxVstController::programParameterInfo() const {
    ParameterInfo info{};
    info.id = kProgramChangeParamId;
    copyUtf8ToString16(info.title, 128, "Program");
    copyUtf8ToString16(info.shortTitle, 128, "Program");
    info.stepCount = programList_ != nullptr ? std::max(programList_->getCount() - 1, 0) : 0;
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
    return info;
}

int32 RuxVstController::programOf(ParamValue value) const {
    const int32 steps = programParameterInfo().stepCount;
    const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    return static_cast<int32>(std::lround(v * steps));
}

bool RuxVstController::loadProgram(int32 program) {
    if (programList_ == nullptr || program < 0 || program >= programList_->getCount()) return false;
    auto* change = askPlugin<ruxPlugin::IProgramChangeInterface>(plugin(), ruxPlugin::kProgramChangeInterfaceId);
    return change != nullptr && change->programChange(program);
}

bool RuxVstController::loadChosenProgram() {
    // The host's own choice loads even when it is the program loaded last:
    // a preset chosen again sounds as saved.
    const float chosen = chosenValue_.exchange(-1.0f, std::memory_order_acq_rel);
    if (chosen < 0.0f) return false;
    if (!loadProgram(programOf(chosen))) return false;
    // What the host was told of the program before is outdated now.
    if (processor_ != nullptr) processor_->outdateToldValues();
    // A host without a run loop may make no call that runs the housekeeping
    // for a long time (Ardour headless makes none): the next process call
    // gives it the values. With one, the timer's announcement comes first.
    if (processor_ != nullptr && !processor_->usesRunLoop()) processor_->reportValuesToHost();
    return true;
}

void RuxVstController::takeProgramChanges() {
    if (hasProgramParameter_ && loadChosenProgram()) valuesToAnnounce_ = true;
}

bool RuxVstController::repeatsValueInForce(ParamID id, ParamValue value) const {
    ruxPlugin::IDSPInterface* router = getRouter();
    if (router == nullptr || id >= static_cast<ParamID>(publicCount_) || !std::isfinite(value)) return false;
    const float scale = getParameterScale(static_cast<int32>(id));
    const float dspValue = static_cast<float>(scale * std::clamp(value, 0.0, 1.0));
    return std::fabs(router->getParameter(static_cast<int32>(id)) - dspValue) <= 1e-6f;
}

void RuxVstController::announceOwnChanges() {
    ruxPlugin::IDSPInterface* router = getRouter();
    if (processor_ == nullptr || router == nullptr || getComponentHandler() == nullptr) return;
    // A report of a loaded program's values that no process call has taken
    // is withdrawn: the host learns them from here alone. One it has taken
    // may have gone to the host's copy of the values only (Ardour keeps it
    // there, apart from its controls), and a re-read of the values then
    // finds nothing new: those values are told one by one, as edits.
    // Any report taken since the last announcement counts, not only the
    // last program's: after two programs in a row the host's copy may hold
    // the first one's values where the second has the same, and a re-read
    // would leave its controls without them.
    processor_->withdrawValueReport();
    const uint32_t taken = processor_->valueReportsTaken();
    const bool reported = taken != reportsAnnounced_;
    reportsAnnounced_ = taken;
    bool reread = valuesToAnnounce_;
    valuesToAnnounce_ = false;
    // The VST 2 wrapper's hosts learn values from edits only: the display
    // update a re-read becomes there carries none.
    const bool oneByOne = reported || !isVst3Host();
    for (int32 i = 0; i < publicCount_; ++i) {
        // A parameter that is not automatable gets no edits; a re-read
        // covers it.
        if (processor_->hostHoldsDspValue(i) || !router->isParameterAutomatable(i)) continue;
        const float value = router->getParameter(i);
        if (oneByOne) {
            const float scale = getParameterScale(i);
            const ParamValue v = std::clamp(static_cast<double>(scale > 0.0f ? value / scale : value), 0.0, 1.0);
            beginEdit(static_cast<ParamID>(i));
            performEdit(static_cast<ParamID>(i), v);
            endEdit(static_cast<ParamID>(i));
        } else {
            reread = true;
        }
        processor_->noteToldValue(i, value);
    }
    if (reread) restartComponent(kParamValuesChanged);
}

void RuxVstController::reportCurrentProgram() {
    if (!isProgramChangeHost() || hostContext_ == nullptr) return;
    auto* change = askPlugin<ruxPlugin::IProgramChangeInterface>(plugin(), ruxPlugin::kProgramChangeInterfaceId);
    void* obj = nullptr;
    if (change == nullptr || hostContext_->queryInterface(IVstSetCurrentProgram::iid, &obj) != kResultOk ||
        obj == nullptr) {
        return;
    }
    static_cast<IVstSetCurrentProgram*>(obj)->setCurrentProgram(change->getCurrentProgram());
}

void RuxVstController::setProgramName(const char* name) {
    if (dynamic_cast<RuxVstProgramList*>(programList_) == nullptr || programList_->getCount() == 0) return;
    std::u16string text = utf8ToUtf16(cut(name, 255));
    if (text.size() > 127) text.resize(127);
    programList_->setProgramName(0, text.c_str());
}

bool RuxVstController::getParameterProperties(int32, void*) { return true; }

bool RuxVstController::setProgram(int32 index) {
    if (!isProgramChangeHost()) return false;
    auto* change = askPlugin<ruxPlugin::IProgramChangeInterface>(plugin(), ruxPlugin::kProgramChangeInterfaceId);
    if (change == nullptr) return false;
    change->programChange(index);
    return true;
}

bool RuxVstController::getProgramName(int32 index, char* buffer, int32* size, bool longLimit, bool path) {
    auto* programs = askPlugin<ruxPlugin::IProgramListInterface>(plugin(), ruxPlugin::kProgramListInterfaceId);
    if (programs == nullptr || buffer == nullptr || size == nullptr || *size <= 0) return false;
    uint32_t capacity = static_cast<uint32_t>(*size);
    bool ok = false;
    if (path) {
        ok = programs->getProgramPath(index, buffer, &capacity);
    } else {
        capacity = std::min<uint32_t>(capacity, longLimit ? 2056 : 24);
        ok = programs->getProgramName(index, buffer, &capacity) != 0;
    }
    *size = static_cast<int32>(capacity);
    return ok;
}

} // namespace Steinberg::Vst
