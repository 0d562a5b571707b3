#pragma once
// Process-wide state shared by the VST 3 processors and controllers of one
// loaded library: the initialised processors, the processors by id (for the
// pairing of a processor with its controller), the shared init object with
// the count of the instance parts that keep it, and the timer map of the
// 40 ms housekeeping.
//
// Hosts may hand one host context to every processor and controller they
// make (Ardour does), so nothing here is keyed by host context.
//
// Threads: everything here belongs to the host's main thread (asserted in
// debug builds), except the processors by id, which any thread may use; the
// processor's process reads nothing of it.

#include <cstdint>
#include <map>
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

// The processors of this library that are initialised, oldest first. A
// controller that is initialised looks here for the processor it most likely
// belongs to until the host connects the two (see RuxVstController).
std::vector<RuxVstProcess*>& initializedProcessors();

// Every processor of this library from construction to destruction, by its
// process-unique id: the pairing message names a processor by that id.
// Any thread.
void registerProcessor(int64_t id, RuxVstProcess* processor);
void unregisterProcessor(int64_t id);
RuxVstProcess* findProcessor(int64_t id);
// A value that differs between two copies of this code loaded into one
// process (the VST 2 library and the VST 3 bundle): pairing messages carry
// it so that a message of the other copy is never taken for one of ours.
int64_t libraryToken();

// The processors that run the 40 ms housekeeping, by timer id.
std::map<uint32_t, RuxVstProcess*>& processorTimerMap();

// The init object "RUXInitObject" shared by all instances, or null.
ruxPlugin::CInitObject* sharedInitObject();
// Creates it when there is none; the result may still be null.
ruxPlugin::CInitObject* ensureSharedInitObject();
void deleteSharedInitObject();

// Initialised processors and controllers count as live instance parts; the
// shared init object (and with it the application object) stays while any
// part lives and goes when the last one ends.
void instancePartStarted();
void instancePartEnded();
int liveInstanceParts();

} // namespace Steinberg::Vst
