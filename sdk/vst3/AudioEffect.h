#pragma once
// Base classes of a VST 3 processor: ComponentBase (host context and peer
// connection), the bus lists, Component (IComponent) and AudioEffect
// (IAudioProcessor, IProcessContextRequirements).
//
// Threads: everything but process runs on the host's main thread.

#include <memory>
#include <string>
#include <vector>

#include "sdk/vst3/FObject.h"

namespace Steinberg::Vst {

class ComponentBase : public FObject, public IPluginBase, public IConnectionPoint {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    // Takes the host context (one reference held); kResultFalse when a
    // context is held already.
    tresult initialize(FUnknown* context) override;
    // Drops the context and the peer connection.
    tresult terminate() override;

    tresult connect(IConnectionPoint* other) override;
    tresult disconnect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;

    FUnknown* getHostContext() const { return hostContext_; }
    IConnectionPoint* getPeer() const { return peerConnection_; }
    // Forgets the host context without releasing it (for a context whose
    // owner is known to be gone).
    void forgetHostContext() { hostContext_ = nullptr; }

    // A new message from the host (IHostApplication::createInstance), or null.
    IMessage* allocateMessage() const;
    tresult sendMessage(IMessage* message) const;

protected:
    ComponentBase() = default;
    ~ComponentBase() override;

    FUnknown* hostContext_ = nullptr;
    IConnectionPoint* peerConnection_ = nullptr;
};

class Bus {
public:
    Bus(const char16* name, BusType busType, int32 flags);
    virtual ~Bus() = default;
    const std::u16string& getName() const { return name_; }
    void setName(std::u16string name) { name_ = std::move(name); }
    BusType getBusType() const { return busType_; }
    int32 getFlags() const { return flags_; }
    bool isActive() const { return active_; }
    void setActive(bool state) { active_ = state; }
    // Fills name, bus type and flags; the list fills the rest.
    virtual bool getInfo(BusInfo& info) const;

protected:
    std::u16string name_;
    BusType busType_;
    int32 flags_;
    bool active_ = false;
};

class AudioBus : public Bus {
public:
    AudioBus(const char16* name, BusType busType, int32 flags, SpeakerArrangement arrangement);
    SpeakerArrangement getArrangement() const { return arrangement_; }
    void setArrangement(SpeakerArrangement arrangement) { arrangement_ = arrangement; }
    bool getInfo(BusInfo& info) const override;

private:
    SpeakerArrangement arrangement_;
};

class EventBus : public Bus {
public:
    EventBus(const char16* name, BusType busType, int32 flags, int32 channelCount);
    bool getInfo(BusInfo& info) const override;

private:
    int32 channelCount_;
};

class BusList {
public:
    BusList(MediaType type, BusDirection direction) : type_(type), direction_(direction) {}
    MediaType getType() const { return type_; }
    BusDirection getDirection() const { return direction_; }
    int32 size() const { return static_cast<int32>(buses_.size()); }
    Bus* at(int32 index) const;
    void append(std::unique_ptr<Bus> bus) { buses_.push_back(std::move(bus)); }
    void clear() { buses_.clear(); }

private:
    MediaType type_;
    BusDirection direction_;
    std::vector<std::unique_ptr<Bus>> buses_;
};

class Component : public ComponentBase, public IComponent {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    tresult initialize(FUnknown* context) override { return ComponentBase::initialize(context); }
    // Removes the buses, then drops the host context and the peer.
    tresult terminate() override;

    tresult getControllerClassId(TUID classId) override;
    tresult setIoMode(IoMode mode) override;
    int32 getBusCount(MediaType type, BusDirection dir) override;
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
    tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    void setControllerClass(const FUID& cid) { controllerClass_ = cid; }
    const FUID& getControllerClass() const { return controllerClass_; }

    AudioBus* addAudioInput(const char16* name, SpeakerArrangement arrangement, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const char16* name, SpeakerArrangement arrangement, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const char16* name, int32 channels = 16, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const char16* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    void removeAudioBusses();
    void removeEventBusses();
    void removeAllBusses();

    BusList* getBusList(MediaType type, BusDirection dir);

protected:
    Component() = default;

    FUID controllerClass_;
    BusList audioInputs_{kAudio, kInput};
    BusList audioOutputs_{kAudio, kOutput};
    BusList eventInputs_{kEvent, kInput};
    BusList eventOutputs_{kEvent, kOutput};
};

class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    RUX_VST_REFCOUNT

    // Accepted when the counts fit the buses; each audio bus takes its
    // arrangement.
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    // 32-bit float only.
    tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override { return 0; }
    // Stores the setup; kResultFalse for a sample size that cannot be
    // processed.
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(ProcessData& data) override;
    uint32 getTailSamples() override { return kNoTail; }

    uint32 getProcessContextRequirements() override { return processContextRequirements_; }

    const ProcessSetup& getProcessSetup() const { return processSetup_; }

protected:
    AudioEffect();

    ProcessSetup processSetup_{};
    uint32 processContextRequirements_ = 0;
};

} // namespace Steinberg::Vst
