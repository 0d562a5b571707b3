#pragma once
// Base classes of a VST 3 edit controller: Parameter and ParameterContainer,
// Unit, ProgramList, EditController (IEditController, IEditController2) and
// EditControllerEx1 (adds IUnitInfo with units and program lists).
//
// Threads: the host's main thread only.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/vst3/AudioEffect.h"

namespace Steinberg::Vst {

class Parameter {
public:
    Parameter() { info_ = ParameterInfo{}; }
    explicit Parameter(const ParameterInfo& info);
    Parameter(const char16* title, ParamID id, const char16* units = nullptr, ParamValue defaultNormalized = 0.0,
              int32 stepCount = 0, int32 flags = ParameterInfo::kCanAutomate, UnitID unitId = kRootUnitId,
              const char16* shortTitle = nullptr);
    virtual ~Parameter() = default;

    const ParameterInfo& getInfo() const { return info_; }
    ParameterInfo& getInfo() { return info_; }
    void setUnitID(UnitID id) { info_.unitId = id; }
    UnitID getUnitID() const { return info_.unitId; }

    ParamValue getNormalized() const { return valueNormalized_; }
    // Clamps to 0..1; true when the value changed.
    virtual bool setNormalized(ParamValue value);

    // Plain value shown as text (steps: the step number; otherwise the value
    // with `precision` decimals).
    virtual void toString(ParamValue valueNormalized, String128 string) const;
    // Reads a number in plain units; false when the text is not a number.
    virtual bool fromString(const TChar* string, ParamValue& valueNormalized) const;
    virtual ParamValue toPlain(ParamValue valueNormalized) const;
    virtual ParamValue toNormalized(ParamValue plainValue) const;

    int32 getPrecision() const { return precision_; }
    void setPrecision(int32 precision) { precision_ = precision; }

protected:
    ParameterInfo info_;
    ParamValue valueNormalized_ = 0.0;
    int32 precision_ = 4;
};

// Owns the parameters; ids are unique.
class ParameterContainer {
public:
    void init(int32 initialSize) { params_.reserve(static_cast<size_t>(initialSize > 0 ? initialSize : 0)); }
    // Takes ownership; null (the parameter deleted) when its id is taken.
    Parameter* addParameter(Parameter* p);
    Parameter* addParameter(const ParameterInfo& info);
    Parameter* addParameter(const char16* title, const char16* units, int32 stepCount, ParamValue defaultValue,
                            int32 flags, ParamID id, UnitID unitId = kRootUnitId, const char16* shortTitle = nullptr);
    Parameter* getParameter(ParamID id) const;
    Parameter* getParameterByIndex(int32 index) const;
    int32 getParameterCount() const { return static_cast<int32>(params_.size()); }
    void removeAll();

private:
    std::vector<std::unique_ptr<Parameter>> params_;
    std::unordered_map<ParamID, Parameter*> byId_;
};

class Unit {
public:
    Unit(const char16* name, UnitID unitId, UnitID parentUnitId = kNoParentUnitId,
         ProgramListID programListId = kNoProgramListId);
    explicit Unit(const UnitInfo& info) : info_(info) {}
    virtual ~Unit() = default;
    const UnitInfo& getInfo() const { return info_; }
    UnitID getID() const { return info_.id; }
    void setName(const char16* name);

protected:
    UnitInfo info_;
};

class ProgramList {
public:
    ProgramList(const char16* name, ProgramListID listId, UnitID unitId = kRootUnitId);
    virtual ~ProgramList() = default;

    ProgramListID getID() const { return id_; }
    const std::u16string& getName() const { return name_; }
    UnitID getUnitID() const { return unitId_; }
    void getInfo(ProgramListInfo& info) const;
    int32 getCount() const { return static_cast<int32>(programNames_.size()); }

    // Index of the new program.
    virtual int32 addProgram(const char16* name);
    virtual tresult getProgramName(int32 programIndex, String128 name) const;
    virtual tresult setProgramName(int32 programIndex, const char16* name);
    virtual tresult getProgramInfo(int32 programIndex, FIDString attributeId, String128 value) const;
    virtual tresult hasPitchNames(int32 programIndex) const;
    virtual tresult getPitchName(int32 programIndex, int16 midiPitch, String128 name) const;
    void clearPrograms() { programNames_.clear(); }

protected:
    std::u16string name_;
    ProgramListID id_;
    UnitID unitId_;
    std::vector<std::u16string> programNames_;
};

class EditController : public ComponentBase, public IEditController, public IEditController2 {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    tresult initialize(FUnknown* context) override { return ComponentBase::initialize(context); }
    // Removes the parameters, the component handler, host context and peer.
    tresult terminate() override;

    tresult setComponentState(IBStream* state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;
    int32 getParameterCount() override { return parameters_.getParameterCount(); }
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    tresult setComponentHandler(IComponentHandler* handler) override;
    IPlugView* createView(FIDString name) override;

    tresult setKnobMode(KnobMode mode) override;
    tresult openHelp(TBool onlyCheck) override;
    tresult openAboutBox(TBool onlyCheck) override;

    // The host's edit calls, through the component handler (kResultFalse
    // without one).
    tresult beginEdit(ParamID id);
    tresult performEdit(ParamID id, ParamValue valueNormalized);
    tresult endEdit(ParamID id);
    tresult restartComponent(int32 flags);

    // A view of this controller was attached to or removed from the host.
    virtual void editorAttached(IPlugView* view);
    virtual void editorRemoved(IPlugView* view);

    IComponentHandler* getComponentHandler() const { return componentHandler_; }
    KnobMode getKnobMode() const { return knobMode_; }
    ParameterContainer& parameters() { return parameters_; }

protected:
    EditController() = default;
    ~EditController() override;

    ParameterContainer parameters_;
    IComponentHandler* componentHandler_ = nullptr;
    KnobMode knobMode_ = kCircularMode;
};

class EditControllerEx1 : public EditController, public IUnitInfo {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    // Also removes units and program lists.
    tresult terminate() override;

    // Take ownership; false (the object deleted) for a null or taken id.
    bool addUnit(Unit* unit);
    bool addProgramList(ProgramList* list);
    ProgramList* getProgramList(ProgramListID listId) const;
    // Tells the host (IUnitHandler of the component handler) that a list
    // changed.
    tresult notifyProgramListChange(ProgramListID listId, int32 programIndex = kAllProgramInvalid);

    int32 getUnitCount() override { return static_cast<int32>(units_.size()); }
    tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 getProgramListCount() override { return static_cast<int32>(programLists_.size()); }
    tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
    tresult getProgramInfo(ProgramListID listId, int32 programIndex, FIDString attributeId,
                           String128 attributeValue) override;
    tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
    tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) override;
    UnitID getSelectedUnit() override { return selectedUnit_; }
    tresult selectUnit(UnitID unitId) override;
    tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) override;
    tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override;

protected:
    EditControllerEx1() = default;

    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<std::unique_ptr<ProgramList>> programLists_;
    UnitID selectedUnit_ = kRootUnitId;
};

} // namespace Steinberg::Vst
