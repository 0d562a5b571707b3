/*
 * Keeps process-wide state shared by the VST 3 instances of this library. The first thread to call
 * assertMainThread becomes the main thread, and most accessors check it in debug builds. The
 * id-to-processor registry is mutex-guarded and may be used from any thread. The shared init
 * object is created lazily and deleted when the count of live instance parts drops to zero.
 */
#include "host/vst3/VstContext.h"

#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "framework/ruxFactory.h"

namespace Steinberg::Vst {

namespace {

ruxPlugin::CInitObject* gSharedInitObject = nullptr;
int gLiveInstanceParts = 0;
std::atomic<std::thread::id> gMainThread{};

std::mutex& processorsByIdMutex() {
    static std::mutex m;
    return m;
}

std::unordered_map<int64_t, RuxVstProcess*>& processorsById() {
    static std::unordered_map<int64_t, RuxVstProcess*> map;
    return map;
}

} // namespace

void assertMainThread() {
    std::thread::id none{};
    const std::thread::id self = std::this_thread::get_id();
    // The exchange succeeds only while no thread is recorded, so the first caller becomes the main
    // thread; without asserts nothing is checked.
    gMainThread.compare_exchange_strong(none, self);
    assert(gMainThread.load() == self && "VST 3 context state used off the host's main thread");
    (void)self;
}

// False on every thread until assertMainThread has run once, since the empty id matches no running
// thread.
bool onHostMainThread() { return gMainThread.load() == std::this_thread::get_id(); }

std::vector<RuxVstProcess*>& initializedProcessors() {
    assertMainThread();
    static std::vector<RuxVstProcess*> processors;
    return processors;
}

void registerProcessor(int64_t id, RuxVstProcess* processor) {
    std::lock_guard<std::mutex> lock(processorsByIdMutex());
    // A second registration under the same id replaces the first pointer.
    processorsById()[id] = processor;
}

void unregisterProcessor(int64_t id) {
    std::lock_guard<std::mutex> lock(processorsByIdMutex());
    processorsById().erase(id);
}

RuxVstProcess* findProcessor(int64_t id) {
    std::lock_guard<std::mutex> lock(processorsByIdMutex());
    const auto it = processorsById().find(id);
    return it != processorsById().end() ? it->second : nullptr;
}

int64_t libraryToken() {
    // The address of a variable of this copy of the code.
    static const char anchor = 0;
    // Separately loaded copies of the library in one process each get a different value; within
    // one copy it never changes.
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(&anchor));
}

std::map<uint32_t, RuxVstProcess*>& processorTimerMap() {
    assertMainThread();
    static std::map<uint32_t, RuxVstProcess*> map;
    return map;
}

ruxPlugin::CInitObject* sharedInitObject() {
    assertMainThread();
    return gSharedInitObject;
}

ruxPlugin::CInitObject* ensureSharedInitObject() {
    assertMainThread();
    if (gSharedInitObject == nullptr) {
        // The object is made by factory name; a null result is retried at the next call.
        gSharedInitObject = rux::CFactory<ruxPlugin::CInitObject>::instance().create("RUXInitObject");
    }
    return gSharedInitObject;
}

void deleteSharedInitObject() {
    assertMainThread();
    delete gSharedInitObject;
    gSharedInitObject = nullptr;
}

void instancePartStarted() {
    assertMainThread();
    ++gLiveInstanceParts;
}

void instancePartEnded() {
    assertMainThread();
    if (gLiveInstanceParts > 0) --gLiveInstanceParts;
    // Extra calls at zero keep the count at zero and delete again, which is harmless because the
    // pointer is already null.
    if (gLiveInstanceParts == 0) deleteSharedInitObject();
}

int liveInstanceParts() {
    assertMainThread();
    return gLiveInstanceParts;
}

} // namespace Steinberg::Vst
