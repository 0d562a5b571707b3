/*
 * Provides the host-side objects a VST 3 plug-in asks its host for: attribute lists and messages,
 * a host application that builds them, a connection proxy, a component handler that logs every
 * call, parameter-change and event queues, a run loop driven by simulated time, a plug frame, and
 * a process block that owns one process call's buffers and queues. Each object adds a reference to
 * what it keeps and releases it in its destructor. VstModule opens a bundle's library and calls
 * its ModuleEntry. It hands out the plug-in factory and calls ModuleExit before closing the
 * library, so load must succeed before factory is used.
 */
#include "host/client/VstMiniHost.h"

#include "host/client/InstrumentClient.h"

#include <algorithm>
#include <cstring>

#include "sdk/vst3/VstStrings.h"

namespace rux::client::vst3 {

namespace {
template <class I, class T>
tresult answer(T* self, const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (queryAs<I>(self, iid, obj)) return kResultOk;
    if (iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<FUnknown*>(static_cast<I*>(self));
        self->addRef();
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
// A null attribute id is stored under the same key as an empty one rather than read.
std::string key(const char* id) { return id ? id : ""; }
} // namespace

// HostAttributeList

tresult HostAttributeList::queryInterface(const TUID iid, void** obj) { return answer<IAttributeList>(this, iid, obj); }
// Each value type has its own map, so an int and a float may share one id. Setting an id again
// replaces its value.
tresult HostAttributeList::setInt(AttrID id, int64 value) {
    ints_[key(id)] = value;
    return kResultOk;
}
tresult HostAttributeList::getInt(AttrID id, int64& value) {
    const auto it = ints_.find(key(id));
    // An unknown id leaves value untouched.
    if (it == ints_.end()) return kResultFalse;
    value = it->second;
    return kResultOk;
}
tresult HostAttributeList::setFloat(AttrID id, double value) {
    floats_[key(id)] = value;
    return kResultOk;
}
tresult HostAttributeList::getFloat(AttrID id, double& value) {
    const auto it = floats_.find(key(id));
    if (it == floats_.end()) return kResultFalse;
    value = it->second;
    return kResultOk;
}
tresult HostAttributeList::setString(AttrID id, const TChar* string) {
    // A null string is refused and nothing is stored.
    if (!string) return kInvalidArgument;
    strings_[key(id)] = string;
    return kResultOk;
}
tresult HostAttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) {
    const auto it = strings_.find(key(id));
    // A missing id, a null buffer or room for less than one character fails. The size is passed on
    // in characters: 64 bytes are 32 UTF-16 characters.
    if (it == strings_.end() || !string || sizeInBytes < sizeof(TChar)) return kResultFalse;
    copyString16(string, static_cast<int32>(sizeInBytes / sizeof(TChar)), it->second);
    return kResultOk;
}
tresult HostAttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    // Null data is accepted only with size 0, which stores an empty blob.
    if (!data && sizeInBytes) return kInvalidArgument;
    const auto* bytes = static_cast<const char*>(data);
    binaries_[key(id)].assign(bytes, bytes + sizeInBytes);
    return kResultOk;
}
tresult HostAttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
    const auto it = binaries_.find(key(id));
    if (it == binaries_.end()) return kResultFalse;
    // Points into the list's own copy, which stays valid until this id is set again or the list
    // goes.
    data = it->second.data();
    sizeInBytes = static_cast<uint32>(it->second.size());
    return kResultOk;
}

// HostMessage

HostMessage::HostMessage() : attributes_(new HostAttributeList) {}
// Each message owns one attribute list, released with it.
HostMessage::~HostMessage() { attributes_->release(); }
tresult HostMessage::queryInterface(const TUID iid, void** obj) { return answer<IMessage>(this, iid, obj); }

// HostApplication

HostApplication::HostApplication(RunLoop* runLoop, SimulatedClock* clock) : runLoop_(runLoop), clock_(clock) {
    if (runLoop_) runLoop_->addRef();
}

HostApplication::~HostApplication() {
    if (runLoop_) runLoop_->release();
}

tresult HostApplication::queryInterface(const TUID iid, void** obj) {
    // The run loop answers for itself, and the clock is handed out directly. Plug-in interface
    // support comes next, and everything else goes through the common answer.
    if (obj && runLoop_ && iidEqual(iid, Linux::IRunLoop::iid)) return runLoop_->queryInterface(iid, obj);
    if (obj && clock_ && iidEqual(iid, IRuxHostClock::iid)) {
        *obj = static_cast<IRuxHostClock*>(clock_);
        return kResultOk;
    }
    if (obj && queryAs<IPlugInterfaceSupport>(this, iid, obj)) return kResultOk;
    return answer<IHostApplication>(this, iid, obj);
}

tresult HostApplication::getName(String128 name) {
    copyString16(name, 128, u"Rux mini host");
    return kResultOk;
}

// Only messages and attribute lists are made, and only when the class id and the interface id both
// name the same one of them. The caller receives the new object.
tresult HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (iidEqual(cid, IMessage::iid) && iidEqual(iid, IMessage::iid)) {
        *obj = static_cast<IMessage*>(new HostMessage);
        return kResultOk;
    }
    if (iidEqual(cid, IAttributeList::iid) && iidEqual(iid, IAttributeList::iid)) {
        *obj = static_cast<IAttributeList*>(new HostAttributeList);
        return kResultOk;
    }
    return kResultFalse;
}

// Reports support for these six interfaces and no others.
tresult HostApplication::isPlugInterfaceSupported(const TUID iid) {
    const bool known = iidEqual(iid, IComponent::iid) || iidEqual(iid, IAudioProcessor::iid) ||
                       iidEqual(iid, IEditController::iid) || iidEqual(iid, IConnectionPoint::iid) ||
                       iidEqual(iid, IUnitInfo::iid) || iidEqual(iid, IMidiMapping::iid);
    return known ? kResultTrue : kResultFalse;
}

// HostMidiMapping

HostMidiMapping::HostMidiMapping(IEditController* controller) {
    void* obj = nullptr;
    // Keeps the reference queryInterface added until the destructor releases it.
    if (controller != nullptr && controller->queryInterface(IMidiMapping::iid, &obj) == kResultOk)
        mapping_ = static_cast<IMidiMapping*>(obj);
}

HostMidiMapping::~HostMidiMapping() {
    if (mapping_ != nullptr) mapping_->release();
}

// Every failure becomes kNoParamId, so callers test a single value. Only bus 0 is asked.
ParamID HostMidiMapping::parameterFor(int16 channel, int16 controller) const {
    ParamID id = kNoParamId;
    if (mapping_ == nullptr || mapping_->getMidiControllerAssignment(0, channel, controller, id) != kResultOk)
        return kNoParamId;
    return id;
}

// Reads three bytes for a controller or pitch bend and two for channel pressure. Other statuses
// give false.
bool HostMidiMapping::addPoint(ParameterChanges& changes, int32 offset, const uint8* message) const {
    if (message == nullptr) return false;
    const auto channel = static_cast<int16>(message[0] & 0x0F);
    int16 controller = 0;
    float value = 0.0f;
    switch (message[0] & 0xF0) {
    case 0xB0:
        controller = static_cast<int16>(message[1] & 0x7F);
        value = static_cast<float>(message[2] & 0x7F) / 127.0f;
        break;
    case 0xD0:
        controller = kAfterTouch;
        value = static_cast<float>(message[1] & 0x7F) / 127.0f;
        break;
    case 0xE0:
        controller = kPitchBend;
        // Bytes E0 00 40 give (64 << 7 | 0) = 8192, so 8192/16383 is about 0.50003.
        value = static_cast<float>((message[2] & 0x7F) << 7 | (message[1] & 0x7F)) / 16383.0f;
        break;
    default:
        return false;
    }
    const ParamID id = parameterFor(channel, controller);
    return id != kNoParamId && changes.addPoint(id, offset, value);
}

// ConnectionProxy

ConnectionProxy::ConnectionProxy(IConnectionPoint* source) : source_(source) {
    if (source_) source_->addRef();
}

ConnectionProxy::~ConnectionProxy() {
    disconnect();
    if (source_) source_->release();
}

tresult ConnectionProxy::queryInterface(const TUID iid, void** obj) { return answer<IConnectionPoint>(this, iid, obj); }

tresult ConnectionProxy::connect(IConnectionPoint* other) {
    if (!other) return kInvalidArgument;
    // A proxy holds one destination at a time and needs a source.
    if (destination_ || !source_) return kResultFalse;
    destination_ = other;
    destination_->addRef();
    const tresult result = source_->connect(this);
    // If the source refuses, the destination is dropped again, so the proxy can be connected
    // later.
    if (result != kResultOk) {
        destination_->release();
        destination_ = nullptr;
    }
    return result;
}

tresult ConnectionProxy::disconnect(IConnectionPoint* other) {
    if (!other || other != destination_) return kResultFalse;
    disconnect();
    return kResultOk;
}

void ConnectionProxy::disconnect() {
    if (!destination_) return;
    // The source is told first. destination_ is cleared before the release, so a call made during
    // the release sees no destination.
    if (source_) source_->disconnect(this);
    IConnectionPoint* destination = destination_;
    destination_ = nullptr;
    destination->release();
}

tresult ConnectionProxy::notify(IMessage* message) {
    if (!destination_) return kResultFalse;
    // Counts only messages that have a destination to go to.
    ++messages_;
    return destination_->notify(message);
}

// ComponentHandler

tresult ComponentHandler::queryInterface(const TUID iid, void** obj) {
    // Also answers IComponentHandler2 and IUnitHandler.
    if (obj && (queryAs<IComponentHandler2>(this, iid, obj) || queryAs<IUnitHandler>(this, iid, obj)))
        return kResultOk;
    return answer<IComponentHandler>(this, iid, obj);
}
tresult ComponentHandler::beginEdit(ParamID id) {
    // Every handler call is appended to calls in arrival order.
    calls.push_back({Kind::Begin, id, 0});
    return kResultOk;
}
tresult ComponentHandler::performEdit(ParamID id, ParamValue value) {
    calls.push_back({Kind::Perform, id, value});
    return kResultOk;
}
tresult ComponentHandler::endEdit(ParamID id) {
    calls.push_back({Kind::End, id, 0});
    return kResultOk;
}
tresult ComponentHandler::restartComponent(int32 flags) {
    // Restart flags, dirty state and the program list id go in the id field. The program index
    // goes in the value.
    calls.push_back({Kind::Restart, flags, 0});
    return kResultOk;
}
tresult ComponentHandler::setDirty(TBool state) {
    calls.push_back({Kind::Dirty, state, 0});
    return kResultOk;
}
tresult ComponentHandler::notifyProgramListChange(ProgramListID listId, int32 programIndex) {
    calls.push_back({Kind::ProgramListChange, listId, double(programIndex)});
    return kResultOk;
}

// ParameterChanges

tresult ParameterChanges::queryInterface(const TUID iid, void** obj) {
    return answer<IParameterChanges>(this, iid, obj);
}

// When the fixed storage is full, it grows and retries. A known id doubles the points per queue,
// and a new id doubles the queue count, with 0 becoming 1. For example, 4 full queues and a new id
// reserve 8 queues with the same points each.
bool ParameterChanges::addPoint(ParamID id, int32 sampleOffset, ParamValue value) {
    while (!FixedParameterChanges::addPoint(id, sampleOffset, value)) {
        // Twice the room that ran out: a further queue, or a further point
        // in the queue of id.
        bool queued = false;
        for (int32 i = 0; i < getParameterCount() && !queued; ++i) queued = getParameterData(i)->getParameterId() == id;
        const int32 queues = queueCapacity(), points = pointCapacity();
        reserve(queued ? queues : std::max(2 * queues, 1), queued ? std::max(2 * points, 1) : points);
        // If reserve changed no capacity, the point is refused rather than looping forever.
        if (queueCapacity() == queues && pointCapacity() == points) return false;
    }
    return true;
}

// EventList

tresult EventList::queryInterface(const TUID iid, void** obj) { return answer<IEventList>(this, iid, obj); }

tresult EventList::getEvent(int32 index, Event& e) {
    // An out-of-range index leaves e untouched.
    if (index < 0 || index >= getEventCount()) return kResultFalse;
    e = events_[static_cast<size_t>(index)];
    return kResultOk;
}

tresult EventList::addEvent(Event& e) {
    if (events_.size() >= events_.capacity()) return kResultFalse; // never grows on the audio thread
    events_.push_back(e);
    return kResultOk;
}

// Tuning 0, length 0 and note id -1 go with the given pitch and velocity.
Event EventList::noteOn(int32 offset, int16 channel, int16 pitch, float velocity) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
    return e;
}

Event EventList::noteOff(int32 offset, int16 channel, int16 pitch) {
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOffEvent;
    // Release velocity 0, note id -1 and tuning 0.
    e.noteOff = {channel, pitch, 0.0f, -1, 0.0f};
    return e;
}

// RunLoop and PlugFrame

RunLoop::~RunLoop() {
    // Releases the reference taken for each registered handler and timer.
    for (auto& t : timers_) t.handler->release();
    for (auto& h : handlers_) h.first->release();
}

tresult RunLoop::queryInterface(const TUID iid, void** obj) { return answer<Linux::IRunLoop>(this, iid, obj); }

// The descriptor is stored, but nothing here watches it, and duplicate registrations are kept.
tresult RunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
    if (!handler) return kInvalidArgument;
    handler->addRef();
    handlers_.emplace_back(handler, fd);
    return kResultOk;
}

tresult RunLoop::unregisterEventHandler(Linux::IEventHandler* handler) {
    auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](auto& h) { return h.first == handler; });
    if (it == handlers_.end()) return kResultFalse;
    it->first->release();
    handlers_.erase(it);
    return kResultOk;
}

tresult RunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
    // An interval of 0 is refused. Its due time would never move, and advance would fire it
    // without end. The first firing is one interval from now.
    if (!handler || milliseconds == 0) return kInvalidArgument;
    handler->addRef();
    timers_.push_back({handler, milliseconds, now_ + milliseconds});
    return kResultOk;
}

// Removes every registration of the handler, not only the first.
tresult RunLoop::unregisterTimer(Linux::ITimerHandler* handler) {
    bool found = false;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->handler == handler) {
            it->handler->release();
            it = timers_.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found ? kResultOk : kResultFalse;
}

// Fires due timers in order of due time, with now_ set to each one's due time. A timer behind the
// target catches up. For example, an interval of 10 due at 10, advanced by 25 from 0, fires at 10
// and 20, leaving it due at 30 and now_ at 25.
void RunLoop::advance(uint64 milliseconds) {
    const uint64 end = now_ + milliseconds;
    for (;;) {
        // The next due timer; a handler may register or unregister timers.
        auto next = std::min_element(timers_.begin(), timers_.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
        if (next == timers_.end() || next->due > end) break;
        now_ = next->due;
        next->due += next->interval;
        Linux::ITimerHandler* handler = next->handler;
        // The extra reference keeps the handler alive if it unregisters itself inside onTimer.
        handler->addRef();
        handler->onTimer();
        handler->release();
    }
    now_ = end;
}

// The frame has a run loop of its own, separate from the host's.
PlugFrame::PlugFrame() : runLoop_(new RunLoop) {}
PlugFrame::~PlugFrame() { runLoop_->release(); }

tresult PlugFrame::queryInterface(const TUID iid, void** obj) {
    if (obj && iidEqual(iid, Linux::IRunLoop::iid)) return runLoop_->queryInterface(iid, obj);
    return answer<IPlugFrame>(this, iid, obj);
}

tresult PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    // Each requested size is recorded, then passed to the view.
    resizes.push_back(*newSize);
    if (view) view->onSize(newSize);
    return kResultOk;
}

// ProcessBlock

ProcessBlock::ProcessBlock(std::vector<int32> inputChannels, std::vector<int32> outputChannels, int32 maxFrames)
    : inputChanges(new ParameterChanges), outputChanges(new ParameterChanges(256, 4)), inputEvents(new EventList),
      outputEvents(new EventList),
      maxFrames_(maxFrames) {
    // Each channel gets its own zeroed buffer of maxFrames samples. Each bus's AudioBusBuffers
    // points at that bus's pointer list.
    auto build = [&](const std::vector<int32>& channels, std::vector<std::vector<float>>& storage,
                     std::vector<std::vector<float*>>& pointers, std::vector<AudioBusBuffers>& buses) {
        for (int32 count : channels) {
            std::vector<float*> ptrs;
            for (int32 c = 0; c < count; ++c) {
                storage.emplace_back(static_cast<size_t>(maxFrames), 0.0f);
                ptrs.push_back(storage.back().data());
            }
            pointers.push_back(std::move(ptrs));
        }
        for (auto& ptrs : pointers) {
            AudioBusBuffers bus{};
            bus.numChannels = static_cast<int32>(ptrs.size());
            bus.channelBuffers32 = ptrs.data();
            buses.push_back(bus);
        }
    };
    inStorage_.reserve(64);
    outStorage_.reserve(64);
    build(inputChannels, inStorage_, inPointers_, inBuses_);
    build(outputChannels, outStorage_, outPointers_, outBuses_);
    // Defaults the plug-in sees until a caller fills in the context.
    context.sampleRate = 44100.0;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
}

ProcessBlock::~ProcessBlock() {
    inputChanges->release();
    outputChanges->release();
    inputEvents->release();
    outputEvents->release();
}

ProcessData& ProcessBlock::prepare(int32 numSamples) {
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    // A larger request is cut to maxFrames_. Only the output changes are cleared here; the caller
    // clears the input queues and output events.
    data.numSamples = std::min(numSamples, maxFrames_);
    data.numInputs = static_cast<int32>(inBuses_.size());
    data.numOutputs = static_cast<int32>(outBuses_.size());
    data.inputs = inBuses_.empty() ? nullptr : inBuses_.data();
    data.outputs = outBuses_.empty() ? nullptr : outBuses_.data();
    data.inputParameterChanges = inputChanges;
    outputChanges->clear();
    data.outputParameterChanges = outputChanges;
    data.inputEvents = inputEvents;
    data.outputEvents = outputEvents;
    data.processContext = &context;
    return data;
}

float* ProcessBlock::input(int32 bus, int32 channel) {
    // at() throws std::out_of_range for a bus or channel that was not built.
    return inPointers_.at(static_cast<size_t>(bus)).at(static_cast<size_t>(channel));
}

float* ProcessBlock::output(int32 bus, int32 channel) {
    return outPointers_.at(static_cast<size_t>(bus)).at(static_cast<size_t>(channel));
}

} // namespace rux::client::vst3

namespace rux::client {

// Trailing slashes are dropped, and the stem loses ".vst3". For example, "/x/Synth.vst3/" gives
// "/x/Synth.vst3/Contents/x86_64-linux/Synth.so". A path without a slash uses the whole string as
// the stem.
std::string vst3BundleLibrary(const std::string& bundlePath) {
    std::string bundle = bundlePath;
    while (!bundle.empty() && bundle.back() == '/') bundle.pop_back();
    std::string stem = bundle.substr(bundle.find_last_of('/') + 1);
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".vst3") == 0) stem.resize(stem.size() - 5);
    return bundle + "/Contents/x86_64-linux/" + stem + ".so";
}

} // namespace rux::client

namespace rux::client::vst3 {

// VstModule

VstModule::~VstModule() {
    // ModuleExit runs only when ModuleEntry had succeeded.
    if (entered_) {
        auto exitFn = reinterpret_cast<bool (*)()>(library_.symbol("ModuleExit"));
        if (exitFn) exitFn();
    }
    library_.close();
}

bool VstModule::load(const std::string& bundlePath) {
    const std::string path = vst3BundleLibrary(bundlePath);
    if (!library_.open(path.c_str())) {
        error_ = library_.errorText();
        return false;
    }
    // All three entry points must exist before ModuleEntry is called with the library's native
    // handle.
    for (const char* name : {"GetPluginFactory", "ModuleEntry", "ModuleExit"}) {
        if (!library_.symbol(name)) {
            error_ = std::string("missing entry point ") + name;
            return false;
        }
    }
    auto entry = reinterpret_cast<bool (*)(void*)>(library_.symbol("ModuleEntry"));
    if (!entry(library_.nativeHandle())) {
        error_ = "ModuleEntry failed";
        return false;
    }
    entered_ = true;
    return true;
}

IPluginFactory* VstModule::factory() {
    // The factory comes straight from GetPluginFactory. Vst3Client releases it after use, and a
    // missing symbol gives null.
    auto get = reinterpret_cast<IPluginFactory* (*)()>(library_.symbol("GetPluginFactory"));
    return get ? get() : nullptr;
}

} // namespace rux::client::vst3
