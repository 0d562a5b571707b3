#pragma once
// Process-wide state shared by the VST 3 processors and controllers of one
// loaded library: the tables that pair a host context with its plug-in object
// and with its controller, the context of the most recently initialised
// processor, the shared init object, and the timer map of the 40 ms
// housekeeping.
//
// Threads: everything here belongs to the host's main thread (asserted in
// debug builds), except that the processor's process reads nothing of it.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "framework/ruxPluginInterfaces.h"
#include "sdk/vst3/VstTypes.h"

namespace Steinberg {
class FUnknown;
}

namespace Steinberg::Vst {

class RuxVstController;
class RuxVstProcess;

// The plug-in object's interface of the given id, or null.
template <class T>
T* askPlugin(rux::CInterfaceComponent* plugin, int id) {
    return plugin != nullptr ? dynamic_cast<T*>(plugin->getInterface(&id)) : nullptr;
}

// Records the thread that first calls it as the host's main thread; in debug
// builds later calls from another thread fail an assertion.
void assertMainThread();
// Whether the calling thread is that main thread (false before any thread
// was recorded).
bool onHostMainThread();

// A table keyed by host context: the first match wins, adding replaces the
// value of an existing key, removing moves the last entry into the gap.
template <class T>
class ContextRegistry {
public:
    void add(FUnknown* context, T* value) {
        assertMainThread();
        for (auto& entry : entries_) {
            if (entry.first == context) {
                entry.second = value;
                return;
            }
        }
        entries_.emplace_back(context, value);
    }
    T* find(FUnknown* context) const {
        assertMainThread();
        for (const auto& entry : entries_) {
            if (entry.first == context) return entry.second;
        }
        return nullptr;
    }
    // Removes the entry of context that holds value (null: any value).
    void remove(FUnknown* context, T* value = nullptr) {
        assertMainThread();
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].first == context && (value == nullptr || entries_[i].second == value)) {
                entries_[i] = entries_.back();
                entries_.pop_back();
                return;
            }
        }
    }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }

private:
    std::vector<std::pair<FUnknown*, T*>> entries_;
};

ContextRegistry<ruxPlugin::CPlugin>& pluginContextRegistry();
ContextRegistry<RuxVstController>& controllerContextRegistry();
// The processors that run the 40 ms housekeeping, by timer id.
std::map<uint32_t, RuxVstProcess*>& processorTimerMap();

FUnknown* lastProcessorContext();
void setLastProcessorContext(FUnknown* context);

// The init object "RUXInitObject" shared by all instances, or null.
ruxPlugin::CInitObject* sharedInitObject();
// Creates it when there is none; the result may still be null.
ruxPlugin::CInitObject* ensureSharedInitObject();
void deleteSharedInitObject();

} // namespace Steinberg::Vst
