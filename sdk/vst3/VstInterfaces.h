/*
 * Declares the COM-style interfaces through which a host and the plug-in talk. A caller asks any
 * object for an interface with FUnknown::queryInterface, passing the id that RUX_VST_INTERFACE_ID
 * attaches to each class, and manages the object's lifetime through addRef and release. Each
 * inheritance chain extends a single vtable: IPluginFactory3 carries the methods of
 * IPluginFactory2 and IPluginFactory first, and IComponent and IEditController both start with
 * IPluginBase's initialize and terminate. Interfaces that derive FUnknown directly, such as
 * IAudioProcessor or IUnitInfo, are separate faces of an object, reached only through
 * queryInterface. The Linux namespace adds the run loop that file-descriptor and timer callbacks
 * are registered with.
 */
#pragma once
// The VST 3 interfaces: pure virtual classes without data and without a
// virtual destructor, so that each method sits in the vtable slot hosts call.
// Slots 0-2 are FUnknown's; every interface appends its methods in the order
// declared here.

#include "sdk/vst3/VstStructs.h"

namespace Steinberg {

// Every class below starts with these three slots, so any interface pointer can also be used as an
// FUnknown. That is what lets a caller query an object without knowing its real type.
class FUnknown {
public:
    // Takes the id as a TUID array and hands the interface it finds back through obj; the tresult
    // says whether it was found.
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    // addRef and release return the reference count as a uint32, not a status.
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
    RUX_VST_INTERFACE_ID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

// initialize and terminate take slots 3 and 4 in IComponent and IEditController, so the methods
// those classes declare begin at slot 5.
class IPluginBase : public FUnknown {
public:
    // The context arrives as a bare FUnknown; the callee reaches the host's services by querying
    // it, for example for IHostApplication.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
    RUX_VST_INTERFACE_ID(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

// Fills slots 3 to 6: the factory record, the class count, the class record for an index, and
// instance creation.
class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // Class and interface ids come as FIDString here, while IHostApplication::createInstance below
    // takes TUID arrays.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
    RUX_VST_INTERFACE_ID(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

// Adds slot 7, a class record that extends PClassInfo with flags, subcategories, vendor and
// version fields.
class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
    RUX_VST_INTERFACE_ID(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

// Adds slots 8 and 9: the record with char16 name, vendor and version fields, and a call that
// gives the factory a host context.
class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
    RUX_VST_INTERFACE_ID(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

class IBStream : public FUnknown {
public:
    enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    // read and write report the number of bytes moved through their last argument, separately from
    // the tresult.
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    // mode is a plain int32, so the IStreamSeekMode values 0 to 2 travel as numbers; seek and tell
    // report 64-bit positions.
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
    RUX_VST_INTERFACE_ID(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

// The forward declaration lets IPlugView::setFrame name IPlugFrame, whose resizeView in turn takes
// an IPlugView.
class IPlugFrame;

// Has twelve methods in slots 3 to 14. getSize and onSize exchange the view's rectangle as a
// ViewRect.
class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    // The key calls receive the character as a char16 plus a key code and modifier bits as int16.
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    // canResize answers with a tresult, not a bool; checkSizeConstraint receives a rectangle it
    // can write to.
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
    RUX_VST_INTERFACE_ID(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

class IPlugFrame : public FUnknown {
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
    RUX_VST_INTERFACE_ID(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

// Not part of IPlugView's vtable; it is obtained by querying a view.
class IPlugViewContentScaleSupport : public FUnknown {
public:
    virtual tresult setContentScaleFactor(float factor) = 0;
    RUX_VST_INTERFACE_ID(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

// Ids hosts may ask for; answering kNoInterface is allowed.
namespace OtherInterfaceIds {
// Only ids are kept for these interfaces, with no class declarations, so a queryInterface can
// recognise a request for one by comparing ids.
constexpr TUID ISizeableStream = RUX_VST_IID(0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);
constexpr TUID IStreamAttributes = RUX_VST_IID(0xD6CE2FFC, 0xEFAF4B8C, 0x9E74F1BB, 0x12DA44B4);
constexpr TUID INoteExpressionController = RUX_VST_IID(0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3);
constexpr TUID IKeyswitchController = RUX_VST_IID(0x1F2F76D3, 0xBFFB4B96, 0xB99527A5, 0x5EBCCEF4);
constexpr TUID IAudioPresentationLatency = RUX_VST_IID(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);
constexpr TUID IComponentHandlerBusActivation = RUX_VST_IID(0x067D02C1, 0x5B4E274D, 0xA92D90FD, 0x6EAF7240);
constexpr TUID IProgress = RUX_VST_IID(0x00C9DC5B, 0x9D904254, 0x91A388C8, 0xB4E91B69);
constexpr TUID IEditControllerHostEditing = RUX_VST_IID(0xC1271208, 0x70594098, 0xB9DD34B3, 0x6BB0195E);
constexpr TUID IComponentHandlerSystemTime = RUX_VST_IID(0xF9E53056, 0xD1554CD5, 0xB7695E1B, 0x7B0F7745);
constexpr TUID IUnitHandler2 = RUX_VST_IID(0xF89F8CDF, 0x699E4BA5, 0x96AAC9A4, 0x81452B01);
constexpr TUID IVst2WrapperMarker = RUX_VST_IID(0x29633AEC, 0x1D1C47E2, 0xBB85B97B, 0xD36EAC61);
} // namespace OtherInterfaceIds

namespace Linux {

using TimerInterval = uint64;
using FileDescriptor = int;

// Called back with a descriptor that was registered for this handler through
// IRunLoop::registerEventHandler.
class IEventHandler : public FUnknown {
public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;
    RUX_VST_INTERFACE_ID(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;
    RUX_VST_INTERFACE_ID(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

// A handler is registered against a descriptor or against an interval in milliseconds. Both
// unregister calls take only the handler pointer, so that pointer is what identifies a
// registration.
class IRunLoop : public FUnknown {
public:
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
    RUX_VST_INTERFACE_ID(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

} // namespace Linux

namespace Vst {

// Its nine methods follow IPluginBase's and fill slots 5 to 13.
class IComponent : public IPluginBase {
public:
    // classId is a TUID array that decays to a pointer; the callee writes the id into the caller's
    // buffer.
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    // type and dir take MediaTypes and BusDirections values. getBusInfo fills the BusInfo
    // reference for one bus of that pair.
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    // setState and getState move the component's state through an IBStream that the caller passes
    // in.
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    RUX_VST_INTERFACE_ID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

// Derives FUnknown directly, so its eight methods fill slots 3 to 10 and it is obtained from a
// component by querying.
class IAudioProcessor : public FUnknown {
public:
    // Each arrangement array comes with its count, one SpeakerArrangement per bus.
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    // Takes kSample32 or kSample64 and answers through the tresult.
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    // setupProcessing receives a ProcessSetup by reference; process then receives one ProcessData
    // per block.
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    // kNoTail and kInfiniteTail in VstStructs.h are the two special return values.
    virtual uint32 getTailSamples() = 0;
    RUX_VST_INTERFACE_ID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

class IProcessContextRequirements : public FUnknown {
public:
    // Returns ProcessContextRequirementFlags bits combined with OR.
    virtual uint32 getProcessContextRequirements() = 0;
    RUX_VST_INTERFACE_ID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

// For each ParamID, performEdit calls are framed by beginEdit and endEdit. restartComponent takes
// RestartFlags bits combined with OR.
class IComponentHandler : public FUnknown {
public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
    RUX_VST_INTERFACE_ID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

// Separate from IComponentHandler and found by querying the handler; startGroupEdit and
// finishGroupEdit come as a pair.
class IComponentHandler2 : public FUnknown {
public:
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;
    RUX_VST_INTERFACE_ID(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
};

class IUnitHandler : public FUnknown {
public:
    virtual tresult notifyUnitSelection(UnitID unitId) = 0;
    virtual tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;
    RUX_VST_INTERFACE_ID(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);
};

// Thirteen methods follow IPluginBase's, filling slots 5 to 17.
class IEditController : public IPluginBase {
public:
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // A String128 parameter decays to a char16 pointer to 128 code units, which copyString16 with
    // destUnits 128 fills and terminates with a zero.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    // These two convert a single value between the normalized range of 0 to 1 and the parameter's
    // plain range.
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* createView(FIDString name) = 0;
    RUX_VST_INTERFACE_ID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

class IEditController2 : public FUnknown {
public:
    virtual tresult setKnobMode(KnobMode mode) = 0;
    virtual tresult openHelp(TBool onlyCheck) = 0;
    virtual tresult openAboutBox(TBool onlyCheck) = 0;
    RUX_VST_INTERFACE_ID(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

class IAttributeList : public FUnknown {
public:
    using AttrID = const char*;
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // sizeInBytes counts bytes, not code units, so a String128 buffer is 256 bytes.
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Hands back the data's address and size through the two reference parameters.
    virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
    RUX_VST_INTERFACE_ID(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

// A message is an id plus an attribute list, and is delivered through IConnectionPoint::notify.
class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;
    RUX_VST_INTERFACE_ID(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

class IConnectionPoint : public FUnknown {
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
    RUX_VST_INTERFACE_ID(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

// Twelve methods fill slots 3 to 14. Program lists are addressed by a ProgramListID plus a program
// index, and units by a UnitID.
class IUnitInfo : public FUnknown {
public:
    virtual int32 getUnitCount() = 0;
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, FIDString attributeId,
                                   String128 attributeValue) = 0;
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                        String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                 UnitID& unitId) = 0;
    // listOrUnitId is a plain int32 that can carry either kind of id.
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
    RUX_VST_INTERFACE_ID(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
};

class IProgramListData : public FUnknown {
public:
    virtual tresult programDataSupported(ProgramListID listId) = 0;
    virtual tresult getProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;
    virtual tresult setProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;
    RUX_VST_INTERFACE_ID(0x8683B01F, 0x7B354F70, 0xA2651DEC, 0x353AF4FF);
};

class IUnitData : public FUnknown {
public:
    virtual tresult unitDataSupported(UnitID unitId) = 0;
    virtual tresult getUnitData(UnitID unitId, IBStream* data) = 0;
    virtual tresult setUnitData(UnitID unitId, IBStream* data) = 0;
    RUX_VST_INTERFACE_ID(0x6C389611, 0xD391455D, 0xB870B833, 0x94A0EFDD);
};

class IMidiMapping : public FUnknown {
public:
    // midiControllerNumber also covers values above 127, such as kPitchBend (129); the mapped
    // parameter comes back through id.
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID& id) = 0;
    RUX_VST_INTERFACE_ID(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

class IMidiLearn : public FUnknown {
public:
    virtual tresult onLiveMIDIControllerInput(int32 busIndex, int16 channel, CtrlNumber midiCC) = 0;
    RUX_VST_INTERFACE_ID(0x6B2449CC, 0x419740B5, 0xAB3C79DA, 0xC5FE5C86);
};

// Each point pairs a sample offset within the block with a value; addPoint reports the new point's
// position through index.
class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
    RUX_VST_INTERFACE_ID(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // Returns the queue for id and reports its index through the reference.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
    RUX_VST_INTERFACE_ID(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    // getEvent copies into the caller's Event, whose type field tells which union member is
    // filled.
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;
    RUX_VST_INTERFACE_ID(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(String128 name) = 0;
    // Unlike IPluginFactory::createInstance, this takes non-const TUID arrays.
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
    RUX_VST_INTERFACE_ID(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

class IPlugInterfaceSupport : public FUnknown {
public:
    virtual tresult isPlugInterfaceSupported(const TUID iid) = 0;
    RUX_VST_INTERFACE_ID(0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA);
};

} // namespace Vst
} // namespace Steinberg
