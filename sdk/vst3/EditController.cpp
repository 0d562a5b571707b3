/*
 * Implements the controller half. Parameter stores a ParameterInfo and a normalized value kept in
 * [0, 1], and converts between normalized, plain and text forms. ParameterContainer owns the
 * parameters and looks them up both by insertion index and by id. EditController answers the
 * host's parameter queries through that container and forwards edits to a counted
 * IComponentHandler. EditControllerEx1 adds owned units and program lists, found by id with a
 * linear scan. Each terminate clears its own collections before calling its base.
 */
#include "sdk/vst3/EditController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sdk/vst3/VstStrings.h"

namespace Steinberg::Vst {

// Parameter

Parameter::Parameter(const ParameterInfo& info) : info_(info) {
    // Only the current value is clamped; info_ keeps the default as given, so getInfo can report a
    // default outside [0, 1].
    valueNormalized_ = std::clamp(info.defaultNormalizedValue, 0.0, 1.0);
}

Parameter::Parameter(const char16* title, ParamID id, const char16* units, ParamValue defaultNormalized,
                     int32 stepCount, int32 flags, UnitID unitId, const char16* shortTitle) {
    info_ = ParameterInfo{};
    info_.id = id;
    copyString16(info_.title, 128, title ? title : u"");
    copyString16(info_.shortTitle, 128, shortTitle ? shortTitle : u"");
    copyString16(info_.units, 128, units ? units : u"");
    // Negative step counts become 0, which toPlain, toNormalized and toString treat as a
    // continuous parameter.
    info_.stepCount = stepCount < 0 ? 0 : stepCount;
    info_.defaultNormalizedValue = std::clamp(defaultNormalized, 0.0, 1.0);
    info_.unitId = unitId;
    info_.flags = flags;
    valueNormalized_ = info_.defaultNormalizedValue;
}

bool Parameter::setNormalized(ParamValue value) {
    // NaN is rejected before clamping because it cannot be ordered. The result tells whether the
    // value changed, so an equal value returns false.
    if (std::isnan(value)) return false;
    value = std::clamp(value, 0.0, 1.0);
    if (value == valueNormalized_) return false;
    valueNormalized_ = value;
    return true;
}

ParamValue Parameter::toPlain(ParamValue valueNormalized) const {
    if (info_.stepCount <= 0) return valueNormalized;
    // Stepped values fall into stepCount+1 equal bins. With stepCount 3, 0.5 gives floor(2.0)=2,
    // and 1.0 gives floor(4.0)=4, which min caps at 3.
    return std::min<ParamValue>(info_.stepCount, std::floor(valueNormalized * (info_.stepCount + 1)));
}

ParamValue Parameter::toNormalized(ParamValue plainValue) const {
    if (info_.stepCount <= 0) return std::clamp(plainValue, 0.0, 1.0);
    // With stepCount 4, plain 2 gives 0.5; plain values above stepCount clamp to 1.
    return std::clamp(plainValue / info_.stepCount, 0.0, 1.0);
}

void Parameter::toString(ParamValue valueNormalized, String128 string) const {
    char text[64];
    // Stepped values print as integers; continuous ones print the normalized value with precision_
    // digits, held to 0..16.
    if (info_.stepCount > 0)
        std::snprintf(text, sizeof(text), "%d", static_cast<int>(toPlain(valueNormalized)));
    else
        std::snprintf(text, sizeof(text), "%.*f", std::clamp(precision_, 0, 16), toPlain(valueNormalized));
    copyUtf8ToString16(string, 128, text);
}

bool Parameter::fromString(const TChar* string, ParamValue& valueNormalized) const {
    const std::string text = utf16ToUtf8(string);
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod reads only the leading number, so trailing text such as units is ignored; only text
    // with no leading number, or NaN, is rejected.
    const double plain = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || std::isnan(plain)) return false;
    // Out-of-range input is clamped by toNormalized rather than refused.
    valueNormalized = toNormalized(plain);
    return true;
}

// ParameterContainer

Parameter* ParameterContainer::addParameter(Parameter* p) {
    if (!p) return nullptr;
    // Ownership is taken at once, so a parameter refused for a duplicate id is deleted here;
    // callers must not use p after a null return.
    std::unique_ptr<Parameter> owned(p);
    // The first parameter with a given id stays, and later duplicates are refused.
    if (byId_.count(p->getInfo().id)) return nullptr;
    byId_.emplace(p->getInfo().id, p);
    // params_ owns the parameters in index order, while byId_ holds non-owning pointers for id
    // lookup; both must change together.
    params_.push_back(std::move(owned));
    return p;
}

Parameter* ParameterContainer::addParameter(const ParameterInfo& info) { return addParameter(new Parameter(info)); }

Parameter* ParameterContainer::addParameter(const char16* title, const char16* units, int32 stepCount,
                                            ParamValue defaultValue, int32 flags, ParamID id, UnitID unitId,
                                            const char16* shortTitle) {
    // The container's argument order differs from the Parameter constructor's, and this call
    // reorders them.
    return addParameter(new Parameter(title, id, units, defaultValue, stepCount, flags, unitId, shortTitle));
}

Parameter* ParameterContainer::getParameter(ParamID id) const {
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

Parameter* ParameterContainer::getParameterByIndex(int32 index) const {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return params_[static_cast<size_t>(index)].get();
}

void ParameterContainer::removeAll() {
    // The map's non-owning pointers are dropped before the vector destroys the parameters.
    byId_.clear();
    params_.clear();
}

// Unit

Unit::Unit(const char16* name, UnitID unitId, UnitID parentUnitId, ProgramListID programListId) {
    info_ = UnitInfo{};
    info_.id = unitId;
    info_.parentUnitId = parentUnitId;
    info_.programListId = programListId;
    setName(name);
}

void Unit::setName(const char16* name) { copyString16(info_.name, 128, name ? name : u""); }

// ProgramList

ProgramList::ProgramList(const char16* name, ProgramListID listId, UnitID unitId)
    : name_(name ? name : u""), id_(listId), unitId_(unitId) {}

void ProgramList::getInfo(ProgramListInfo& info) const {
    info.id = id_;
    copyString16(info.name, 128, name_);
    info.programCount = getCount();
}

int32 ProgramList::addProgram(const char16* name) {
    // Programs are numbered in the order they are added; the returned index is the one
    // getProgramName and setProgramName take.
    programNames_.emplace_back(name ? name : u"");
    return getCount() - 1;
}

tresult ProgramList::getProgramName(int32 programIndex, String128 name) const {
    // A null buffer or an index outside 0..count-1 fails with kResultFalse.
    if (!name || programIndex < 0 || programIndex >= getCount()) return kResultFalse;
    copyString16(name, 128, programNames_[static_cast<size_t>(programIndex)]);
    return kResultOk;
}

tresult ProgramList::setProgramName(int32 programIndex, const char16* name) {
    if (programIndex < 0 || programIndex >= getCount()) return kResultFalse;
    programNames_[static_cast<size_t>(programIndex)] = name ? name : u"";
    return kResultOk;
}

// Program attributes and pitch names are not supported here, and each query returns kResultFalse.
tresult ProgramList::getProgramInfo(int32, FIDString, String128) const { return kResultFalse; }
tresult ProgramList::hasPitchNames(int32) const { return kResultFalse; }
tresult ProgramList::getPitchName(int32, int16, String128) const { return kResultFalse; }

// EditController

EditController::~EditController() {
    // Releases a handler that terminate did not already clear.
    if (componentHandler_) componentHandler_->release();
}

tresult EditController::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (queryAs<IEditController>(this, iid, obj) || queryAs<IEditController2>(this, iid, obj)) return kResultOk;
    return ComponentBase::queryInterface(iid, obj);
}

tresult EditController::terminate() {
    // Parameters are removed and the handler released before the base drops the context and peer.
    parameters_.removeAll();
    setComponentHandler(nullptr);
    return ComponentBase::terminate();
}

tresult EditController::setComponentState(IBStream*) { return kNotImplemented; }
tresult EditController::setState(IBStream*) { return kNotImplemented; }
tresult EditController::getState(IBStream*) { return kNotImplemented; }

tresult EditController::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    Parameter* p = parameters_.getParameterByIndex(paramIndex);
    if (!p) return kResultFalse;
    info = p->getInfo();
    return kResultOk;
}

// Unknown ids and null buffers fail; otherwise the parameter's toString formats the value.
tresult EditController::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
    Parameter* p = parameters_.getParameter(id);
    if (!p || !string) return kResultFalse;
    p->toString(valueNormalized, string);
    return kResultOk;
}

tresult EditController::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    Parameter* p = parameters_.getParameter(id);
    if (!p || !string) return kResultFalse;
    return p->fromString(string, valueNormalized) ? kResultOk : kResultFalse;
}

// Unknown ids pass values through unchanged, while getParamNormalized reports 0.0 for them.
ParamValue EditController::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    Parameter* p = parameters_.getParameter(id);
    return p ? p->toPlain(valueNormalized) : valueNormalized;
}

ParamValue EditController::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    Parameter* p = parameters_.getParameter(id);
    return p ? p->toNormalized(plainValue) : plainValue;
}

ParamValue EditController::getParamNormalized(ParamID id) {
    Parameter* p = parameters_.getParameter(id);
    return p ? p->getNormalized() : 0.0;
}

tresult EditController::setParamNormalized(ParamID id, ParamValue value) {
    Parameter* p = parameters_.getParameter(id);
    if (!p) return kResultFalse;
    // The change flag is ignored, so an equal or NaN value still returns kResultOk.
    p->setNormalized(value);
    return kResultOk;
}

tresult EditController::setComponentHandler(IComponentHandler* handler) {
    // Setting the same handler again returns early, so it is never released before being
    // referenced again.
    if (handler == componentHandler_) return kResultTrue;
    // The old handler is released before the new one is referenced; null just clears it.
    if (componentHandler_) componentHandler_->release();
    componentHandler_ = handler;
    if (componentHandler_) componentHandler_->addRef();
    return kResultTrue;
}

IPlugView* EditController::createView(FIDString) { return nullptr; }

tresult EditController::setKnobMode(KnobMode mode) {
    // Modes outside kCircularMode..kLinearMode are refused and the current mode is kept.
    if (mode < kCircularMode || mode > kLinearMode) return kResultFalse;
    knobMode_ = mode;
    return kResultTrue;
}

tresult EditController::openHelp(TBool) { return kResultFalse; }
tresult EditController::openAboutBox(TBool) { return kResultFalse; }

// Edits are forwarded only while a handler is set; without one each call fails with kResultFalse.
tresult EditController::beginEdit(ParamID id) {
    return componentHandler_ ? componentHandler_->beginEdit(id) : kResultFalse;
}

tresult EditController::performEdit(ParamID id, ParamValue valueNormalized) {
    return componentHandler_ ? componentHandler_->performEdit(id, valueNormalized) : kResultFalse;
}

tresult EditController::endEdit(ParamID id) { return componentHandler_ ? componentHandler_->endEdit(id) : kResultFalse; }

tresult EditController::restartComponent(int32 flags) {
    return componentHandler_ ? componentHandler_->restartComponent(flags) : kResultFalse;
}

void EditController::editorAttached(IPlugView*) {}
void EditController::editorRemoved(IPlugView*) {}

// EditControllerEx1

tresult EditControllerEx1::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (queryAs<IUnitInfo>(this, iid, obj)) return kResultOk;
    return EditController::queryInterface(iid, obj);
}

tresult EditControllerEx1::terminate() {
    // Units and program lists go first, then the base clears parameters, handler, context and
    // peer.
    units_.clear();
    programLists_.clear();
    return EditController::terminate();
}

bool EditControllerEx1::addUnit(Unit* unit) {
    // Ownership is taken before any check, so a unit refused as null-free duplicate is deleted
    // here; callers must not keep the pointer after false.
    std::unique_ptr<Unit> owned(unit);
    if (!unit) return false;
    for (const auto& u : units_)
        if (u->getID() == unit->getID()) return false;
    units_.push_back(std::move(owned));
    return true;
}

bool EditControllerEx1::addProgramList(ProgramList* list) {
    std::unique_ptr<ProgramList> owned(list);
    // A list whose id is already present is refused and deleted along with owned.
    if (!list || getProgramList(list->getID())) return false;
    programLists_.push_back(std::move(owned));
    return true;
}

ProgramList* EditControllerEx1::getProgramList(ProgramListID listId) const {
    // Linear scan; the first list with the id wins.
    for (const auto& list : programLists_)
        if (list->getID() == listId) return list.get();
    return nullptr;
}

tresult EditControllerEx1::notifyProgramListChange(ProgramListID listId, int32 programIndex) {
    if (!componentHandler_) return kResultFalse;
    IUnitHandler* unitHandler = nullptr;
    // The change goes through IUnitHandler taken from the component handler; without that
    // interface the call fails with kResultFalse.
    if (componentHandler_->queryInterface(IUnitHandler::iid, reinterpret_cast<void**>(&unitHandler)) != kResultOk ||
        !unitHandler)
        return kResultFalse;
    const tresult result = unitHandler->notifyProgramListChange(listId, programIndex);
    // Releases the reference that queryInterface added.
    unitHandler->release();
    return result;
}

tresult EditControllerEx1::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    if (unitIndex < 0 || unitIndex >= getUnitCount()) return kResultFalse;
    info = units_[static_cast<size_t>(unitIndex)]->getInfo();
    return kResultOk;
}

tresult EditControllerEx1::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
    if (listIndex < 0 || listIndex >= getProgramListCount()) return kResultFalse;
    programLists_[static_cast<size_t>(listIndex)]->getInfo(info);
    return kResultOk;
}

tresult EditControllerEx1::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
    // Program queries look lists up by id, not by index, and an unknown id fails with
    // kResultFalse.
    ProgramList* list = getProgramList(listId);
    return list ? list->getProgramName(programIndex, name) : kResultFalse;
}

tresult EditControllerEx1::getProgramInfo(ProgramListID listId, int32 programIndex, FIDString attributeId,
                                          String128 attributeValue) {
    ProgramList* list = getProgramList(listId);
    return list ? list->getProgramInfo(programIndex, attributeId, attributeValue) : kResultFalse;
}

tresult EditControllerEx1::hasProgramPitchNames(ProgramListID listId, int32 programIndex) {
    ProgramList* list = getProgramList(listId);
    return list ? list->hasPitchNames(programIndex) : kResultFalse;
}

tresult EditControllerEx1::getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                               String128 name) {
    ProgramList* list = getProgramList(listId);
    return list ? list->getPitchName(programIndex, midiPitch, name) : kResultFalse;
}

tresult EditControllerEx1::selectUnit(UnitID unitId) {
    // Any id is accepted, including one never added with addUnit.
    selectedUnit_ = unitId;
    return kResultTrue;
}

// Bus-to-unit mapping and program data are not supported and return kResultFalse.
tresult EditControllerEx1::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) { return kResultFalse; }
tresult EditControllerEx1::setUnitProgramData(int32, int32, IBStream*) { return kResultFalse; }

} // namespace Steinberg::Vst
