/*
 * Implements the processor half. ComponentBase holds one counted reference each to a host context
 * and to a connected peer, and drops both on terminate or on destruction. Component keeps four bus
 * lists, chosen by media type and direction, and answers the host's bus queries by index through
 * getBusList. AudioEffect adds speaker arrangements and a stored ProcessSetup that accepts only
 * 32-bit samples. queryInterface runs from the most derived class down to ComponentBase, and each
 * level tries its own interfaces first.
 */
#include "sdk/vst3/AudioEffect.h"

#include <bit>

#include "sdk/vst3/VstStrings.h"

namespace Steinberg::Vst {

// The channel count is the number of set bits in the arrangement mask; a mask with two bits set
// gives 2.
int32 SpeakerArr::getChannelCount(SpeakerArrangement arrangement) { return std::popcount(arrangement); }

// ComponentBase

ComponentBase::~ComponentBase() {
    // Releases whatever terminate did not already drop; terminate nulls both pointers, so nothing
    // is released twice.
    if (peerConnection_) peerConnection_->release();
    if (hostContext_) hostContext_->release();
}

tresult ComponentBase::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (queryAs<IPluginBase>(this, iid, obj) || queryAs<IConnectionPoint>(this, iid, obj)) return kResultOk;
    // FUnknown is reached through IPluginBase so the cast picks one fixed path among the FUnknown
    // bases this class inherits through several interfaces.
    if (iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<FUnknown*>(static_cast<IPluginBase*>(this));
        addRef();
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult ComponentBase::initialize(FUnknown* context) {
    // A second initialize without terminate is refused, and the first context keeps its reference.
    if (hostContext_) return kResultFalse;
    hostContext_ = context;
    // A null context is accepted but leaves nothing held, so a later initialize can still succeed.
    if (hostContext_) hostContext_->addRef();
    return kResultOk;
}

tresult ComponentBase::terminate() {
    if (hostContext_) {
        hostContext_->release();
        hostContext_ = nullptr;
    }
    // Dropping the peer here also returns its reference when the host terminates without calling
    // disconnect.
    if (peerConnection_) {
        peerConnection_->release();
        peerConnection_ = nullptr;
    }
    return kResultOk;
}

tresult ComponentBase::connect(IConnectionPoint* other) {
    if (!other) return kInvalidArgument;
    // Only one peer is held; another connect fails until disconnect or terminate clears it.
    if (peerConnection_) return kResultFalse;
    peerConnection_ = other;
    peerConnection_->addRef();
    return kResultOk;
}

tresult ComponentBase::disconnect(IConnectionPoint* other) {
    // Only the exact peer that was connected can be disconnected; any other pointer leaves the
    // connection in place.
    if (!peerConnection_ || peerConnection_ != other) return kResultFalse;
    IConnectionPoint* peer = peerConnection_;
    // The member is cleared before release, so nothing after the release reads the old pointer.
    peerConnection_ = nullptr;
    peer->release();
    return kResultOk;
}

// Every incoming message is refused unless a subclass overrides notify.
tresult ComponentBase::notify(IMessage*) { return kResultFalse; }

IMessage* ComponentBase::allocateMessage() const {
    if (!hostContext_) return nullptr;
    IHostApplication* host = nullptr;
    // IHostApplication is obtained from the context, and that reference is released right after
    // createInstance.
    if (hostContext_->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&host)) != kResultOk || !host)
        return nullptr;
    TUID cid;
    TUID iid;
    // Both the class id and the interface id are IMessage's id.
    FUID::fromTUID(IMessage::iid).toTUID(cid);
    FUID::fromTUID(IMessage::iid).toTUID(iid);
    void* message = nullptr;
    const tresult result = host->createInstance(cid, iid, &message);
    host->release();
    // Any failure to query the host or create the object gives null.
    return result == kResultOk ? static_cast<IMessage*>(message) : nullptr;
}

tresult ComponentBase::sendMessage(IMessage* message) const {
    // With no connected peer the send fails with kResultFalse.
    if (!message || !peerConnection_) return kResultFalse;
    return peerConnection_->notify(message);
}

// Buses

Bus::Bus(const char16* name, BusType busType, int32 flags)
    : name_(name ? name : u""), busType_(busType), flags_(flags), active_((flags & BusInfo::kDefaultActive) != 0) {}

bool Bus::getInfo(BusInfo& info) const {
    // Only name, type and flags are written here; mediaType, direction and channelCount come from
    // the caller and the subclass.
    copyString16(info.name, 128, name_);
    info.busType = busType_;
    info.flags = static_cast<uint32>(flags_);
    return true;
}

AudioBus::AudioBus(const char16* name, BusType busType, int32 flags, SpeakerArrangement arrangement)
    : Bus(name, busType, flags), arrangement_(arrangement) {}

bool AudioBus::getInfo(BusInfo& info) const {
    // The count is derived from the current arrangement, so it follows changes made by
    // setBusArrangements.
    info.channelCount = SpeakerArr::getChannelCount(arrangement_);
    return Bus::getInfo(info);
}

EventBus::EventBus(const char16* name, BusType busType, int32 flags, int32 channelCount)
    : Bus(name, busType, flags), channelCount_(channelCount) {}

bool EventBus::getInfo(BusInfo& info) const {
    info.channelCount = channelCount_;
    return Bus::getInfo(info);
}

Bus* BusList::at(int32 index) const {
    // Negative or too-large indices give null, which callers turn into kInvalidArgument.
    if (index < 0 || index >= size()) return nullptr;
    return buses_[static_cast<size_t>(index)].get();
}

// Component

tresult Component::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (queryAs<IComponent>(this, iid, obj)) return kResultOk;
    return ComponentBase::queryInterface(iid, obj);
}

tresult Component::terminate() {
    // Buses are removed before the base drops the context, so a later initialize starts with empty
    // lists.
    removeAllBusses();
    return ComponentBase::terminate();
}

tresult Component::getControllerClassId(TUID classId) {
    // Fails when no valid controller class id was set with setControllerClass.
    if (!classId || !controllerClass_.isValid()) return kResultFalse;
    controllerClass_.toTUID(classId);
    return kResultOk;
}

tresult Component::setIoMode(IoMode) { return kNotImplemented; }

BusList* Component::getBusList(MediaType type, BusDirection dir) {
    // Any other direction or media type gives null, so the count is 0 and per-bus calls return
    // kInvalidArgument.
    if (type == kAudio) return dir == kInput ? &audioInputs_ : dir == kOutput ? &audioOutputs_ : nullptr;
    if (type == kEvent) return dir == kInput ? &eventInputs_ : dir == kOutput ? &eventOutputs_ : nullptr;
    return nullptr;
}

int32 Component::getBusCount(MediaType type, BusDirection dir) {
    BusList* list = getBusList(type, dir);
    return list ? list->size() : 0;
}

tresult Component::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) {
    BusList* list = getBusList(type, dir);
    Bus* bus = list ? list->at(index) : nullptr;
    if (!bus) return kInvalidArgument;
    // The info is reset first so the fields no bus writes stay zero.
    info = BusInfo{};
    info.mediaType = type;
    info.direction = dir;
    return bus->getInfo(info) ? kResultOk : kResultFalse;
}

tresult Component::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult Component::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    BusList* list = getBusList(type, dir);
    Bus* bus = list ? list->at(index) : nullptr;
    if (!bus) return kInvalidArgument;
    // Only the flag changes; the bus stays in its list and keeps its index.
    bus->setActive(state != 0);
    return kResultOk;
}

tresult Component::setActive(TBool) { return kResultOk; }
tresult Component::setState(IBStream*) { return kNotImplemented; }
tresult Component::getState(IBStream*) { return kNotImplemented; }

// Buses are appended, so the host sees them in the order they were added; the returned pointer
// belongs to the list and is freed when the list is cleared.
AudioBus* Component::addAudioInput(const char16* name, SpeakerArrangement arrangement, BusType busType,
                                   int32 flags) {
    auto bus = std::make_unique<AudioBus>(name, busType, flags, arrangement);
    AudioBus* result = bus.get();
    audioInputs_.append(std::move(bus));
    return result;
}

AudioBus* Component::addAudioOutput(const char16* name, SpeakerArrangement arrangement, BusType busType,
                                    int32 flags) {
    auto bus = std::make_unique<AudioBus>(name, busType, flags, arrangement);
    AudioBus* result = bus.get();
    audioOutputs_.append(std::move(bus));
    return result;
}

EventBus* Component::addEventInput(const char16* name, int32 channels, BusType busType, int32 flags) {
    auto bus = std::make_unique<EventBus>(name, busType, flags, channels);
    EventBus* result = bus.get();
    eventInputs_.append(std::move(bus));
    return result;
}

EventBus* Component::addEventOutput(const char16* name, int32 channels, BusType busType, int32 flags) {
    auto bus = std::make_unique<EventBus>(name, busType, flags, channels);
    EventBus* result = bus.get();
    eventOutputs_.append(std::move(bus));
    return result;
}

void Component::removeAudioBusses() {
    audioInputs_.clear();
    audioOutputs_.clear();
}

void Component::removeEventBusses() {
    eventInputs_.clear();
    eventOutputs_.clear();
}

void Component::removeAllBusses() {
    removeAudioBusses();
    removeEventBusses();
}

// AudioEffect

AudioEffect::AudioEffect() {
    // Defaults until the host calls setupProcessing: realtime mode, 32-bit samples, 1024-sample
    // blocks at 44100 Hz.
    processSetup_.processMode = kRealtime;
    processSetup_.symbolicSampleSize = kSample32;
    processSetup_.maxSamplesPerBlock = 1024;
    processSetup_.sampleRate = 44100.0;
}

tresult AudioEffect::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (queryAs<IAudioProcessor>(this, iid, obj) || queryAs<IProcessContextRequirements>(this, iid, obj))
        return kResultOk;
    return Component::queryInterface(iid, obj);
}

tresult AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                        int32 numOuts) {
    // More arrangements than buses are refused. Fewer are accepted and change only the leading
    // buses; numIns 1 with two input buses rewrites bus 0 only.
    if (numIns < 0 || numOuts < 0 || numIns > audioInputs_.size() || numOuts > audioOutputs_.size())
        return kResultFalse;
    if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs)) return kInvalidArgument;
    // The cast relies on the audio lists being filled by addAudioInput and addAudioOutput, which
    // create AudioBus objects.
    for (int32 i = 0; i < numIns; ++i) static_cast<AudioBus*>(audioInputs_.at(i))->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i) static_cast<AudioBus*>(audioOutputs_.at(i))->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    BusList* list = getBusList(kAudio, dir);
    Bus* bus = list ? list->at(index) : nullptr;
    if (!bus) return kInvalidArgument;
    arr = static_cast<AudioBus*>(bus)->getArrangement();
    return kResultOk;
}

tresult AudioEffect::canProcessSampleSize(int32 symbolicSampleSize) {
    // A host asking for 64-bit samples gets kResultFalse.
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult AudioEffect::setupProcessing(ProcessSetup& setup) {
    // The check goes through canProcessSampleSize, so an override there also changes what
    // setupProcessing accepts.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
    processSetup_ = setup;
    return kResultOk;
}

tresult AudioEffect::setProcessing(TBool) { return kResultOk; }
// process returns kNotImplemented unless a subclass overrides it.
tresult AudioEffect::process(ProcessData&) { return kNotImplemented; }

} // namespace Steinberg::Vst
