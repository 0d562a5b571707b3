#pragma once
// A small VST 3 host (tests and the render tool drive the plug-in through
// it): loads a bundle the way hosts do, and offers the host-side objects a
// processor and controller talk to (host application with messages, component handler, parameter changes, event
// list, memory stream, plug-in frame with a run loop). Objects are made with
// `new` and carry one reference, released by the caller. Parameter changes and
// event lists allocate nothing in the calls a plug-in makes (parameter
// changes grow only as the host adds points, between process calls), so
// process calls can be checked for allocations.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "sdk/vst3/FObject.h"
#include "sdk/vst3/MemoryStream.h"
#include "sdk/vst3/ParameterChangesBuffer.h"
#include "sdk/vst3/RuxVstInterfaces.h"

namespace rux::client::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Calls the function in vtable slot `slot` of the interface pointer `self`,
// as a host compiled elsewhere would.
template <class R, class... Args>
R callSlot(void* self, int slot, Args... args) {
    using Fn = R (*)(void*, Args...);
    void** vtable = *static_cast<void***>(self);
    return reinterpret_cast<Fn>(vtable[slot])(self, args...);
}

class HostAttributeList : public FObject, public IAttributeList {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT
    tresult setInt(AttrID id, int64 value) override;
    tresult getInt(AttrID id, int64& value) override;
    tresult setFloat(AttrID id, double value) override;
    tresult getFloat(AttrID id, double& value) override;
    tresult setString(AttrID id, const TChar* string) override;
    tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) override;
    tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) override;
    tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override;

private:
    std::map<std::string, int64> ints_;
    std::map<std::string, double> floats_;
    std::map<std::string, std::u16string> strings_;
    std::map<std::string, std::vector<char>> binaries_;
};

class HostMessage : public FObject, public IMessage {
public:
    HostMessage();
    ~HostMessage() override;
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT
    FIDString getMessageID() override { return id_.c_str(); }
    void setMessageID(FIDString id) override { id_ = id ? id : ""; }
    IAttributeList* getAttributes() override { return attributes_; }

private:
    std::string id_;
    HostAttributeList* attributes_;
};

class RunLoop;

// A clock the host keeps itself: it moves only when the host moves it.
class SimulatedClock : public IRuxHostClock {
public:
    int64 getMilliseconds() override { return now_.load(); }
    void advance(int64 milliseconds) { now_ += milliseconds; }

private:
    std::atomic<int64> now_{0};
};

// The host context given to initialize. With a run loop it also answers
// IRunLoop (as hosts that drive their plug-ins' timers from the context do);
// with a clock, IRuxHostClock.
class HostApplication : public FObject, public IHostApplication, public IPlugInterfaceSupport {
public:
    HostApplication() = default;
    explicit HostApplication(RunLoop* runLoop, SimulatedClock* clock = nullptr); // takes a reference to the loop
    ~HostApplication() override;
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT
    tresult getName(String128 name) override;
    // Makes IMessage (class and interface id IMessage) and IAttributeList.
    tresult createInstance(TUID cid, TUID iid, void** obj) override;
    tresult isPlugInterfaceSupported(const TUID iid) override;

private:
    RunLoop* runLoop_ = nullptr;
    SimulatedClock* clock_ = nullptr;
};

// What hosts put between the two objects of an instance (Ardour and the
// SDK's hosting helpers do): made for a source object, connect(other) makes
// other the destination and connects the source to this proxy, so that the
// source's messages reach the destination through it. The proxy holds a
// reference to both until disconnect.
class ConnectionProxy : public FObject, public IConnectionPoint {
public:
    explicit ConnectionProxy(IConnectionPoint* source);
    ~ConnectionProxy() override;
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT
    // kResultFalse when connected already or the source refuses.
    tresult connect(IConnectionPoint* other) override;
    tresult disconnect(IConnectionPoint* other) override;
    // To the destination; kResultFalse when there is none.
    tresult notify(IMessage* message) override;

    // Disconnects from whatever destination there is.
    void disconnect();
    size_t messageCount() const { return messages_; }

private:
    IConnectionPoint* source_;
    IConnectionPoint* destination_ = nullptr;
    size_t messages_ = 0;
};

class ComponentHandler : public FObject, public IComponentHandler, public IComponentHandler2, public IUnitHandler {
public:
    enum class Kind { Begin, Perform, End, Restart, Dirty, ProgramListChange };
    struct Call {
        Kind kind;
        int64 id; // parameter id, restart flags or list id
        double value;
    };

    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT
    tresult beginEdit(ParamID id) override;
    tresult performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult endEdit(ParamID id) override;
    tresult restartComponent(int32 flags) override;
    tresult setDirty(TBool state) override;
    tresult requestOpenEditor(FIDString) override { return kResultFalse; }
    tresult startGroupEdit() override { return kResultOk; }
    tresult finishGroupEdit() override { return kResultOk; }
    tresult notifyUnitSelection(UnitID) override { return kResultOk; }
    tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) override;

    std::vector<Call> calls;
};

// Points are kept as added. The host's own addPoint makes room for a point
// that does not fit (more parameters or more points than there is room for:
// a dense stretch of a song), so that a block passes every change it holds;
// the room is made before the process call, never in it. What a plug-in adds
// through the interface (its output changes) only takes the room there is.
class ParameterChanges : public FObject, public FixedParameterChanges {
public:
    explicit ParameterChanges(int32 maxQueues = 64, int32 maxPoints = 64)
        : FixedParameterChanges(maxQueues, maxPoints, false) {}
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT
    bool addPoint(ParamID id, int32 sampleOffset, ParamValue value);
};

class EventList : public FObject, public IEventList {
public:
    explicit EventList(int32 capacity = 512) { events_.reserve(static_cast<size_t>(capacity)); }
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT
    int32 getEventCount() override { return static_cast<int32>(events_.size()); }
    tresult getEvent(int32 index, Event& e) override;
    tresult addEvent(Event& e) override;

    void clear() { events_.clear(); }
    const std::vector<Event>& events() const { return events_; }
    static Event noteOn(int32 offset, int16 channel, int16 pitch, float velocity);
    static Event noteOff(int32 offset, int16 channel, int16 pitch);

private:
    std::vector<Event> events_;
};

// A host's handling of MIDI controllers for a VST 3 plug-in, as Ardour does
// it: a control change, channel pressure or pitch bend becomes a point on
// the parameter the controller's MIDI mapping names, with the value n / 127
// (n / 16383) in float arithmetic; a controller the mapping does not name is
// dropped.
class HostMidiMapping {
public:
    // Takes the controller's IMidiMapping (the controller must outlive this
    // object).
    explicit HostMidiMapping(IEditController* controller);
    ~HostMidiMapping();
    HostMidiMapping(const HostMidiMapping&) = delete;
    HostMidiMapping& operator=(const HostMidiMapping&) = delete;

    // The parameter of (channel, controller 0..129), or kNoParamId.
    ParamID parameterFor(int16 channel, int16 controller) const;
    // The point of a 3-byte control change (0xBn), channel pressure (0xDn)
    // or pitch bend (0xEn) message; false when the host drops it.
    bool addPoint(ParameterChanges& changes, int32 offset, const uint8* message) const;

private:
    IMidiMapping* mapping_ = nullptr;
};

// IRunLoop whose timers fire when the test advances the clock.
class RunLoop : public FObject, public Linux::IRunLoop {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT
    tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override;
    tresult unregisterEventHandler(Linux::IEventHandler* handler) override;
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override;
    tresult unregisterTimer(Linux::ITimerHandler* handler) override;

    // Moves the clock on, firing every timer that falls due, in time order.
    void advance(uint64 milliseconds);
    size_t timerCount() const { return timers_.size(); }
    size_t eventHandlerCount() const { return handlers_.size(); }
    ~RunLoop() override;

private:
    struct Timer {
        Linux::ITimerHandler* handler;
        uint64 interval;
        uint64 due;
    };
    std::vector<Timer> timers_;
    std::vector<std::pair<Linux::IEventHandler*, int>> handlers_;
    uint64 now_ = 0;
};

// The frame of an editor view; it also answers IRunLoop (as on Linux).
class PlugFrame : public FObject, public IPlugFrame {
public:
    PlugFrame();
    ~PlugFrame() override;
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT
    tresult resizeView(IPlugView* view, ViewRect* newSize) override;

    RunLoop& runLoop() { return *runLoop_; }
    std::vector<ViewRect> resizes;

private:
    RunLoop* runLoop_;
};

// Float buffers and the ProcessData of one call: audio buses of given
// channel counts, sized once for the largest block.
class ProcessBlock {
public:
    ProcessBlock(std::vector<int32> inputChannels, std::vector<int32> outputChannels, int32 maxFrames);
    // Fills data for numSamples frames (inputs keep their content).
    ProcessData& prepare(int32 numSamples);
    float* input(int32 bus, int32 channel);
    float* output(int32 bus, int32 channel);

    ProcessData data{};
    ProcessContext context{};
    ParameterChanges* inputChanges; // owned by the block
    // What the plug-in passes back; emptied by prepare.
    ParameterChanges* outputChanges;
    EventList* inputEvents;
    EventList* outputEvents;
    ~ProcessBlock();

private:
    int32 maxFrames_;
    std::vector<std::vector<float>> inStorage_, outStorage_;
    std::vector<std::vector<float*>> inPointers_, outPointers_;
    std::vector<AudioBusBuffers> inBuses_, outBuses_;
};

// A bundle loaded as hosts load it: the library at
// <bundle>/Contents/x86_64-linux/<stem>.so, ModuleEntry called with its handle;
// ModuleExit is called and the library closed on destruction.
class VstModule {
public:
    ~VstModule();
    bool load(const std::string& bundlePath);
    const std::string& error() const { return error_; }
    // A new reference to the module's factory, or null.
    IPluginFactory* factory();
    void* symbol(const char* name) const { return library_.symbol(name); }

private:
    platform::DynamicLibrary library_;
    bool entered_ = false;
    std::string error_;
};

} // namespace rux::client::vst3
