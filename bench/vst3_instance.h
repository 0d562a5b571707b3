/*
 * Two types share the work: Vst3Bundle loads the module once, takes the first class its factory
 * lists as the processor and creates the host context. Vst3Instance keeps a reference to that
 * bundle, so the bundle must outlive every instance built from it. open() must succeed before
 * processOneBlock() is called. close() undoes open() in reverse order and can be called more than
 * once, including by the destructor.
 */
#pragma once
// The instance benchmarks' VST 3 host side: a bundle loaded once as hosts
// load it, and instances made through its factory the way a host makes them
// (processor and controller initialised with the one shared host context and
// connected, the processor's state handed to the controller, setupProcessing
// and setActive; then blocks of processing).

#include <cstring>
#include <string>

#include "host/client/VstMiniHost.h"

namespace rux::bench {

using namespace Steinberg;
using namespace Steinberg::Vst;
using client::vst3::HostApplication;
using client::vst3::MemoryStream;
using client::vst3::ProcessBlock;
using client::vst3::VstModule;

constexpr int32 kInstanceBlock = 512;
constexpr double kInstanceRate = 48000.0;

// The loaded bundle and its factory (hosts keep a module loaded for the
// whole session).
struct Vst3Bundle {
    VstModule module;
    IPluginFactory* factory = nullptr;
    HostApplication* host = nullptr;
    TUID processorId{};
    // Becomes true only after every step above has succeeded; open() refuses to start without it.
    bool ok = false;
    explicit Vst3Bundle(const std::string& path) {
        if (!module.load(path)) return;
        factory = module.factory();
        if (factory == nullptr) return;
        host = new HostApplication();
        PClassInfo info{};
        // Class index 0 is taken as the audio component that instances are created from.
        if (factory->getClassInfo(0, &info) != kResultOk) return;
        std::memcpy(processorId, info.cid, sizeof(TUID));
        ok = true;
    }
};

// Returns the interface obtained through queryInterface, or null when the object is null or does
// not offer it; the returned pointer holds its own reference, which close() releases.
template <class T>
T* ask(FUnknown* object) {
    void* obj = nullptr;
    if (object == nullptr || object->queryInterface(T::iid, &obj) != kResultOk) return nullptr;
    return static_cast<T*>(obj);
}

class Vst3Instance {
public:
    explicit Vst3Instance(Vst3Bundle& bundle) : bundle_(bundle) {}
    // Copying is deleted because the destructor releases the interfaces, so a copy would release
    // them a second time.
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;
    ~Vst3Instance() { close(); }

    // Made, initialised, connected, set up and activated.
    bool open() {
        Vst3Bundle& b = bundle_;
        if (!b.ok) return false;
        FUnknown* context = static_cast<IHostApplication*>(b.host);
        void* obj = nullptr;
        // If a later step fails, the objects already created stay held in the members, and close()
        // or the destructor releases them.
        if (b.factory->createInstance(b.processorId, IComponent::iid, &obj) != kResultOk) return false;
        component_ = static_cast<IComponent*>(obj);
        if (component_->initialize(context) != kResultOk) return false;
        TUID controllerId{};
        if (component_->getControllerClassId(controllerId) != kResultOk) return false;
        if (b.factory->createInstance(controllerId, IEditController::iid, &obj) != kResultOk) return false;
        controller_ = static_cast<IEditController*>(obj);
        if (controller_->initialize(context) != kResultOk) return false;
        componentPoint_ = ask<IConnectionPoint>(component_);
        controllerPoint_ = ask<IConnectionPoint>(controller_);
        if (componentPoint_ == nullptr || controllerPoint_ == nullptr) return false;
        // The connection is made in both directions so that each side can message the other.
        componentPoint_->connect(controllerPoint_);
        controllerPoint_->connect(componentPoint_);
        auto* state = new MemoryStream();
        if (component_->getState(state) == kResultOk) {
            // The stream is rewound so that the controller reads the state from its start.
            state->seek(0, IBStream::kIBSeekSet, nullptr);
            controller_->setComponentState(state);
        }
        // Only this function's reference to the stream is dropped here, after the controller has
        // read it.
        state->release();
        processor_ = ask<IAudioProcessor>(component_);
        if (processor_ == nullptr) return false;
        // Realtime processing with 32-bit float samples, at most 512 frames per block, at 48 kHz.
        ProcessSetup setup{kRealtime, kSample32, kInstanceBlock, kInstanceRate};
        return processor_->setupProcessing(setup) == kResultOk && component_->setActive(true) == kResultOk;
    }
    // One block of kInstanceBlock frames, between setProcessing on and off.
    bool processOneBlock(ProcessBlock& block) {
        ProcessData& data = block.prepare(kInstanceBlock);
        // No transport context is passed, so the plugin processes with no tempo or position
        // information.
        data.processContext = nullptr;
        return processor_->setProcessing(true) == kResultOk && processor_->process(data) == kResultOk &&
               processor_->setProcessing(false) == kResultOk;
    }
    void close() {
        // The component is deactivated first, before the disconnect and terminate steps, which
        // reverses the order of open().
        if (component_ != nullptr) component_->setActive(false);
        if (componentPoint_ != nullptr && controllerPoint_ != nullptr) {
            componentPoint_->disconnect(controllerPoint_);
            controllerPoint_->disconnect(componentPoint_);
        }
        for (FUnknown* p : {static_cast<FUnknown*>(componentPoint_), static_cast<FUnknown*>(controllerPoint_),
                            static_cast<FUnknown*>(processor_)})
            if (p != nullptr) p->release();
        // Clearing the pointers makes a second call to close() skip the work that has already been
        // done.
        componentPoint_ = controllerPoint_ = nullptr;
        processor_ = nullptr;
        if (controller_ != nullptr) {
            controller_->terminate();
            controller_->release();
            controller_ = nullptr;
        }
        if (component_ != nullptr) {
            component_->terminate();
            component_->release();
            component_ = nullptr;
        }
    }
    IEditController* controller() const { return controller_; }

private:
    Vst3Bundle& bundle_;
    IComponent* component_ = nullptr;
    IEditController* controller_ = nullptr;
    IAudioProcessor* processor_ = nullptr;
    IConnectionPoint* componentPoint_ = nullptr;
    IConnectionPoint* controllerPoint_ = nullptr;
};

} // namespace rux::bench
