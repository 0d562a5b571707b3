#include "host/vst3/RuxVstController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/zpParameterType.h"
#include "host/vst3/RuxVstProcess.h"
#include "host/vst3/RuxVstFactory.h"
#include "host/vst3/RuxVstView.h"
#include "host/vst3/VstContext.h"
#include "host/vst3/VstStateIO.h"
#include "sdk/vst3/VstStrings.h"

namespace Steinberg::Vst {

namespace {

template <class T>
T* askPlugin(rux::CInterfaceComponent* plugin, int id) {
    return plugin != nullptr ? dynamic_cast<T*>(plugin->getInterface(&id)) : nullptr;
}

std::string cut(const char* text, size_t bytes) {
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, bytes));
}

// True when the type's unit text is the same all along 0..1. Units change
// monotonically with the value (prefixes, ms/s), so a fine sweep finds every
// change.
bool unitIsFixed(const zpParameterType& type) {
    char first[zpParameterType::kTextBufferSize] = {};
    type.getUnitText(first, sizeof first, 0.0f);
    for (int i = 1; i <= 200; ++i) {
        char unit[zpParameterType::kTextBufferSize] = {};
        type.getUnitText(unit, sizeof unit, static_cast<float>(i) / 200.0f);
        if (std::strcmp(unit, first) != 0) return false;
    }
    return true;
}

} // namespace

// --- Parameters -----------------------------------------------------------------

ParameterInfo RuxVstParameter::makeInfo(int32 index, ruxPlugin::IDSPInterface* router, bool sibling, float* scale,
                                        bool* fixedUnit) {
    ParameterInfo info{};
    info.id = static_cast<ParamID>(index);
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kCanAutomate;
    float flagValue = 1.0f;
    bool fixed = true;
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
            fixed = unitIsFixed(*dsp->type);
            if (fixed) {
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
    if (fixedUnit != nullptr) *fixedUnit = fixed;
    return info;
}

RuxVstParameter::RuxVstParameter(int32 index, ruxPlugin::IDSPInterface* router, bool sibling) {
    info_ = makeInfo(index, router, sibling, &scale_, &fixedUnit_);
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

RuxVstController::~RuxVstController() = default;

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
    if (gui_ == nullptr || name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
    return new RuxVstView(this, gui_);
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
    return context_ != nullptr ? pluginContextRegistry().find(context_) : nullptr;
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
    if (context_ != nullptr || hostContext_ != nullptr) return kResultFalse;
    sibling_ = readVstIdsValue("Name").find("Ostrel") != std::string::npos;
    FUnknown* key = pluginContextRegistry().find(context) != nullptr ? context : lastProcessorContext();
    if (key == nullptr) return kResultFalse;
    context_ = key;
    controllerContextRegistry().add(key, this);
    auto* p = plugin();
    router_ = askPlugin<ruxPlugin::IDSPInterface>(p, ruxPlugin::kDSPInterfaceId);
    gui_ = askPlugin<ruxPlugin::IRTASGUIInterface>(p, ruxPlugin::kGUIInterfaceId);
    const tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk) {
        controllerContextRegistry().remove(key, this);
        context_ = nullptr;
        router_ = nullptr;
        gui_ = nullptr;
        return kResultFalse;
    }

    addUnit(new Unit(u"", kRootUnitId, kRootUnitId, kProgramListId));
    rebuildProgramList();
    // At start the host learns that no preset is loaded yet, rather than
    // taking its own first program for the one that sounds.
    reportCurrentProgram();

    publicCount_ = router_ != nullptr ? std::max(router_->getNumParameters(false), 0) : 0;
    parameters_.init(publicCount_ + kMidiChannels * kMidiControllers + 2);
    for (int32 j = 0; j < publicCount_; ++j) parameters_.addParameter(new RuxVstParameter(j, router_, sibling_));
    for (int32 c = 0; c < kMidiChannels; ++c) {
        for (int32 n = 0; n < kMidiControllers; ++n) {
            const int32 index = c * kMidiControllers + n;
            const ParamID id = kFirstMidiParamId + static_cast<ParamID>(index);
            hiddenIds_[index] = id;
            const std::u16string title = utf8ToUtf16(std::to_string(index));
            parameters_.addParameter(title.c_str(), u"", 0, 0.0, 0, id, kRootUnitId, u"");
        }
    }
    parameters_.addParameter(u"Program", u"", kProgramChangeSteps, 0.0,
                             ParameterInfo::kIsList | ParameterInfo::kIsProgramChange, kProgramChangeParamId,
                             kRootUnitId, u"");
    return kResultOk;
}

tresult RuxVstController::terminate() {
    assertMainThread();
    // The host context's reference is released below whichever of the two
    // objects the host terminates first.
    if (context_ != nullptr) controllerContextRegistry().remove(context_, this);
    context_ = nullptr;
    router_ = nullptr;
    gui_ = nullptr;
    programList_ = nullptr;
    return EditControllerEx1::terminate();
}

float RuxVstController::getParameterScale(int32 id) const {
    if (id < 0 || id >= publicCount_) return 1.0f;
    const auto* p = dynamic_cast<const RuxVstParameter*>(parameters_.getParameter(static_cast<ParamID>(id)));
    return p != nullptr ? p->getScale() : 1.0f;
}

tresult RuxVstController::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex >= parameters_.getParameterCount()) return kResultFalse;
    if (paramIndex >= publicCount_) {
        if (EditControllerEx1::getParameterInfo(paramIndex, info) != kResultOk) return kResultFalse;
        // 0x20 keeps the parameter out of the VST 2 list; hosts hide it too
        // (the VST 2 side passes program changes as MIDI and by its own calls).
        info.flags |= 0x20 | ParameterInfo::kIsHidden;
        return kResultOk;
    }
    if (router_ == nullptr || router_->getParameterInfo(paramIndex) == nullptr) return kResultFalse;
    const Parameter* stored = parameters_.getParameterByIndex(paramIndex);
    ParameterInfo fresh = RuxVstParameter::makeInfo(paramIndex, router_, sibling_, nullptr, nullptr);
    fresh.id = stored->getInfo().id;
    fresh.flags = stored->getInfo().flags;
    fresh.unitId = stored->getInfo().unitId;
    info = fresh;
    return kResultOk;
}

tresult RuxVstController::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
    if (string == nullptr) return kInvalidArgument;
    if (id >= static_cast<ParamID>(publicCount_)) return kResultFalse;
    string[0] = 0;
    const ::ParameterInfo* dsp = router_ != nullptr ? router_->getParameterInfo(static_cast<int32>(id)) : nullptr;
    if (dsp == nullptr || dsp->type == nullptr) return kResultOk;
    const float x = std::clamp(static_cast<float>(getParameterScale(static_cast<int32>(id)) * valueNormalized), 0.0f, 1.0f);
    char text[zpParameterType::kTextBufferSize * 2] = {};
    const auto* p = dynamic_cast<const RuxVstParameter*>(parameters_.getParameter(id));
    // A unit that changes with the value goes with the value, so that the two
    // always agree.
    if (p != nullptr && !p->hasFixedUnit()) dsp->type->getValueWithUnitText(text, sizeof text, x);
    else dsp->type->getValueText(text, sizeof text, x);
    std::string value(text);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    copyUtf8ToString16(string, 128, value);
    return kResultOk;
}

tresult RuxVstController::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    if (string == nullptr || id >= static_cast<ParamID>(publicCount_)) return kResultFalse;
    const ::ParameterInfo* dsp = router_ != nullptr ? router_->getParameterInfo(static_cast<int32>(id)) : nullptr;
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
        if (router_ == nullptr) return 0.0;
        const double value = router_->getParameter(static_cast<int32>(id));
        const float scale = getParameterScale(static_cast<int32>(id));
        return scale > 0.0f ? value / scale : value;
    }
    const Parameter* p = parameters_.getParameter(id);
    return p != nullptr ? p->getNormalized() : 0.0;
}

tresult RuxVstController::setParamNormalized(ParamID id, ParamValue value) {
    RuxVstProcess::runDueHousekeeping();
    Parameter* p = parameters_.getParameter(id);
    if (p == nullptr) return kResultFalse;
    p->setNormalized(value);
    if (id < static_cast<ParamID>(publicCount_)) {
        const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
        const float dspValue = static_cast<float>(getParameterScale(static_cast<int32>(id)) * v);
        if (router_ != nullptr) router_->setParameter(static_cast<int32>(id), dspValue);
        if (gui_ != nullptr) gui_->setParameter(static_cast<int32>(id), dspValue);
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
    assertMainThread();
    RuxVstProcess::runDueHousekeeping();
    auto* p = dynamic_cast<ruxPlugin::CPlugin*>(plugin());
    std::string bytes;
    rux::vst3::VstStateStream::write(collectState(p, router_, gui_), bytes);
    return writeStream(state, bytes) ? kResultOk : kResultFalse;
}

tresult RuxVstController::setState(IBStream* state) {
    assertMainThread();
    RuxVstProcess::runDueHousekeeping();
    std::string bytes;
    if (!readStream(state, bytes)) return kResultFalse;
    const std::vector<int32_t> ids = persistedIds(router_);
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
    if (router_ != nullptr) {
        const size_t count = std::min(data.values.size(), static_cast<size_t>(publicCount_));
        for (size_t i = 0; i < count; ++i) {
            const float v = data.values[i];
            router_->setParameter(static_cast<int32_t>(i), std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f);
        }
    }
    if (p != nullptr) p->setChunk(fourCC("plfi"), nullptr, 0);
    return kResultOk;
}

// --- Programs and the wrapper's extensions --------------------------------------------------

void RuxVstController::rebuildProgramList() {
    auto* programs = askPlugin<ruxPlugin::IProgramListInterface>(plugin(), ruxPlugin::kProgramListInterfaceId);
    bool created = false;
    if (programs != nullptr && isProgramChangeHost()) {
        if (programList_ == nullptr) {
            programList_ = new ProgramList(u"default", kProgramListId);
            created = true;
        }
        programList_->clearPrograms();
        const uint32_t limit = hostType() == 0 ? 2056 : 24;
        const int32 count = std::clamp(programs->getProgramCount(), 0, 1 << 16);
        std::string buffer(limit + 1, '\0');
        for (int32 m = 0; m < count; ++m) {
            uint32_t size = limit;
            std::fill(buffer.begin(), buffer.end(), '\0');
            if (programs->getProgramName(m, buffer.data(), &size)) {
                std::u16string name = utf8ToUtf16(cut(buffer.c_str(), limit));
                if (name.size() > 127) name.resize(127);
                programList_->addProgram(name.c_str());
            }
        }
    } else if (programList_ == nullptr) {
        programList_ = new RuxVstProgramList();
        programList_->addProgram(u"default");
        created = true;
    }
    if (created && !addProgramList(programList_)) programList_ = nullptr;
    if (isProgramChangeHost()) notifyProgramListChange(kProgramListId);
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
