#include "host/vst3/VstContext.h"

#include <atomic>
#include <cassert>
#include <cstring>
#include <thread>

#include "framework/ruxFactory.h"

namespace Steinberg::Vst {

namespace {

FUnknown* gLastProcessorContext = nullptr;
ruxPlugin::CInitObject* gSharedInitObject = nullptr;

} // namespace

namespace {
std::atomic<std::thread::id> gMainThread{};
} // namespace

void assertMainThread() {
    std::thread::id none{};
    const std::thread::id self = std::this_thread::get_id();
    gMainThread.compare_exchange_strong(none, self);
    assert(gMainThread.load() == self && "VST 3 context state used off the host's main thread");
    (void)self;
}

bool onHostMainThread() { return gMainThread.load() == std::this_thread::get_id(); }

ContextRegistry<ruxPlugin::CPlugin>& pluginContextRegistry() {
    static ContextRegistry<ruxPlugin::CPlugin> registry;
    return registry;
}

ContextRegistry<RuxVstController>& controllerContextRegistry() {
    static ContextRegistry<RuxVstController> registry;
    return registry;
}

std::map<uint32_t, RuxVstProcess*>& processorTimerMap() {
    assertMainThread();
    static std::map<uint32_t, RuxVstProcess*> map;
    return map;
}

FUnknown* lastProcessorContext() {
    assertMainThread();
    return gLastProcessorContext;
}

void setLastProcessorContext(FUnknown* context) {
    assertMainThread();
    gLastProcessorContext = context;
}

ruxPlugin::CInitObject* sharedInitObject() {
    assertMainThread();
    return gSharedInitObject;
}

ruxPlugin::CInitObject* ensureSharedInitObject() {
    assertMainThread();
    if (gSharedInitObject == nullptr) {
        gSharedInitObject = rux::CFactory<ruxPlugin::CInitObject>::instance().create("RUXInitObject");
    }
    return gSharedInitObject;
}

void deleteSharedInitObject() {
    assertMainThread();
    delete gSharedInitObject;
    gSharedInitObject = nullptr;
}

} // namespace Steinberg::Vst
